#pragma once

// One system solved by a real server over its FIFOs, with fixed equations, and the figures the
// end-to-end tests check: the answer against the true b, the status record and the log.

#include <map>
#include <string>
#include <vector>

#include "SparseSystem.h"
#include "Wire/Status.h"

// A right-hand side b = A·x_true, x_true(i) = 1 + 0.5·sin(0.37·i), with every 20th equation (the
// 8th, 28th, …) fixed at its true value. With `onMatchedDiagonal`, only equations that a
// maximum-product matching keeps on the diagonal are fixed: fixing an equation removes its row
// and column, and on a matrix with zero diagonal entries that could leave the rest singular.
struct FixedEquationProblem
{
  std::vector<double> truth, b;
  std::vector<bool> fixed;
  FixedEquationProblem(const SparseSystem& system, bool onMatchedDiagonal = false);
  // The given right-hand side and fixed equations (held at truth).
  FixedEquationProblem(std::vector<double> truth, std::vector<double> b, std::vector<bool> fixed)
    : truth(std::move(truth)), b(std::move(b)), fixed(std::move(fixed))
  {
  }
};

struct FixedEquationRun
{
  int status = -1;                // the server's exit status
  bool answered = false;          // n values and the status record arrived
  kestrolin::Wire::Status record; // the status of the solve
  bool fixedExact = true;         // the fixed equations hold their values
  bool finite = true;             // every value finite
  double relativeResidual = 0.0;  // ‖b − A·x‖ over the free equations / ‖b‖, computed here
  int steps = -1;                 // the log's last "-Total steps: ", or −1
  double seconds = 0.0;           // BuildSolver and Solve as the client sees them
  std::vector<double> x;
  std::string log;
};

// Starts a server with `parameters` plus SOLVER_TOLERANCE = relativeTolerance·‖b‖ (unless the
// parameters give one), sends the system, the problem's guess (0 where free), b and flags,
// builds, solves, asks the status and stops it.
FixedEquationRun SolveWithFixedEquations(const SparseSystem& system,
                                         const FixedEquationProblem& problem,
                                         const std::map<std::string, std::string>& parameters,
                                         double relativeTolerance);
