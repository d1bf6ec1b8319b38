#pragma once

#include <stdexcept>
#include <string>

// A failure the bridge reports with a message and a non-zero exit: bad FEM input, a pipe that
// cannot be made or opened, or a Kestrolin that went away.
class BridgeError : public std::runtime_error
{
public:
  explicit BridgeError(const std::string& message) : std::runtime_error(message) {}
};
