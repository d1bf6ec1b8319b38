#pragma once

// The bytes of a command stream of the wire protocol (Wire/Protocol.h), built in memory: for
// driving the command loop without FIFOs, and for writing whole conversations at once.

#include <string>
#include <vector>

#include "Wire/Protocol.h"

using namespace kestrolin;

class CommandStream
{
public:
  // Any code byte, valid or not.
  CommandStream& Command(signed char code);
  CommandStream& Command(Wire::Command command);
  CommandStream& Integer(int value);
  CommandStream& Real(double value);
  CommandStream& SetSize(int n);
  CommandStream& SetRow(int row, const std::vector<int>& columns,
                        const std::vector<double>& values);
  CommandStream& SetSolution(const std::vector<double>& x);
  CommandStream& SetRightHandSide(const std::vector<double>& b);
  CommandStream& SetFixedEquations(const std::vector<bool>& fixed);
  CommandStream& BuildSolver() { return Command(Wire::Command::BuildSolver); }
  CommandStream& Solve() { return Command(Wire::Command::Solve); }
  CommandStream& Stop() { return Command(Wire::Command::Stop); }
  const std::string& Bytes() const { return bytes; }

private:
  std::string bytes;
};
