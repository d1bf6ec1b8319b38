#pragma once

#include <stdexcept>
#include <string>

namespace kestrolin
{
namespace Wire
{
// The one failure of the client tools and the FEM bridge: a message that says what went wrong
// and what to do. Thrown where the failure is found; the program's main prints it after the
// program's name on standard error and exits with status 1.
class ToolError : public std::runtime_error
{
public:
  explicit ToolError(const std::string& message) : std::runtime_error(message) {}
};
}
}
