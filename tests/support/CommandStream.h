#pragma once

// The bytes of a command stream of the wire protocol, built in memory: for driving the command
// loop without FIFOs, and for writing whole conversations at once.

#include <string>
#include <vector>

class CommandStream
{
public:
  CommandStream& Command(signed char code);
  CommandStream& Integer(int value);
  CommandStream& Real(double value);
  CommandStream& SetSize(int n);
  CommandStream& SetRow(int row, const std::vector<int>& columns,
                        const std::vector<double>& values);
  CommandStream& SetSolution(const std::vector<double>& x);
  CommandStream& SetRightHandSide(const std::vector<double>& b);
  CommandStream& SetFixedEquations(const std::vector<bool>& fixed);
  CommandStream& BuildSolver() { return Command(6); }
  CommandStream& Solve() { return Command(7); }
  CommandStream& Stop() { return Command(0); }
  const std::string& Bytes() const { return bytes; }

private:
  std::string bytes;
};
