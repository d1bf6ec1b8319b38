#pragma once

// A solve that takes long: for the tests of a client that gives up while the server works.

#include <map>
#include <string>
#include <vector>

#include "ServerProcess.h"

// The settings of a server whose conjugate gradients run for ever: a tolerance of 0, no early
// stop, a step limit out of reach.
inline std::map<std::string, std::string> EndlessSolverEnvironment()
{
  return {{"SOLVER_TYPE", "1"},
          {"PRECONDITIONER_TYPE", "0"},
          {"SOLVER_TOLERANCE", "0"},
          {"SOLVER_STAGNATION_STEPS", "0"},
          {"SOLVER_MAX_STEPS", "100000000"}};
}

// Sends a 20,000-equation system, BuildSolver and Solve, and hands them to the server.
inline void SendLongSolve(WireClient& client)
{
  const int n = 20000;
  Tridiagonal(n).Send(client);
  client.SetSolution(std::vector<double>(n, 0.0));
  client.SetRightHandSide(std::vector<double>(n, 1.0));
  client.SetFixedEquations(std::vector<bool>(n, false));
  client.BuildSolver();
  client.Command(Wire::Command::Solve);
  client.Flush();
}
