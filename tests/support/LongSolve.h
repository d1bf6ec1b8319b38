#pragma once

// A solve that takes long: for the tests of a client that gives up while the server works.

#include <map>
#include <string>
#include <vector>

#include "ServerProcess.h"

// The settings of a server whose GMRES(30) runs for ever on LongSolve's system: no early stop, a
// step limit out of reach.
inline std::map<std::string, std::string> EndlessSolverEnvironment()
{
  return {{"SOLVER_TYPE", "8"},
          {"PRECONDITIONER_TYPE", "0"},
          {"SOLVER_STAGNATION_STEPS", "0"},
          {"SOLVER_DIVERGENCE_FACTOR", "0"},
          {"SOLVER_MAX_STEPS", "2000000000"}};
}

// Sends the cyclic shift e_i → e_{i+1} of 20,000 equations with b = e_1, on which restarted
// GMRES makes no progress at all, then BuildSolver and Solve, and hands them to the server.
inline void SendLongSolve(WireClient& client)
{
  const int n = 20000;
  const SparseSystem shift = CyclicShift(n);
  shift.Send(client);
  std::vector<double> b(n, 0.0);
  b[0] = 1.0;
  client.SetSolution(std::vector<double>(n, 0.0));
  client.SetRightHandSide(b);
  client.SetFixedEquations(std::vector<bool>(n, false));
  client.BuildSolver();
  client.Command(Wire::Command::Solve);
  client.Flush();
}
