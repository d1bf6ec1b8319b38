#pragma once

#include <string>

#include "Solver/ResidualFigures.h"
#include "Solver/SolveFigures.h"
#include "Wire/Status.h"

namespace kestrolin
{
namespace ReportPage
{
// What the page of a solve that is not valid says about it: which of the known ends it was, and
// what to do.
struct Hint
{
  // "singular", "rounding", "step-limit", "stagnation", "divergence", "not-converged" (none of
  // these could be told), "breakdown", "inaccurate", "refused", "stale"; empty for a valid solve.
  std::string reason;
  std::string text; // plain text, not escaped
};

// What a hint is judged on: the status record, the solver's figures, the server's measure of
// the answer's residual (null when none was taken) and the method as configured.
struct HintFacts
{
  const Wire::Status* status = nullptr;
  const SolveFigures* figures = nullptr;
  const ResidualFigures* residual = nullptr;
  int solverType = 0;
  int preconditionerType = 0;
  double tolerance = 0.0;        // the configured tolerance, when the figures have none
  double divergenceFactor = 0.0; // as configured
  bool symmetric = true;         // the client's matrix, as the page's system figures tell it
};

// For "not converged", in this order: a divergence (whose growing x also lifts the rounding
// floor), a singular system (the rounding floor ε·‖A‖∞·‖x‖∞ of the answer above ‖b‖), a tolerance
// below what the arithmetic reaches (the floor above the tolerance, or the residual within
// nearRoundingFloor of it), then the end the solver tells (stagnation, the step limit); PETSc's
// converged reason tells the PETSc solver's divergence and step limit. For the other outcomes
// other than valid, the advice that matches the method.
Hint HintOf(const HintFacts& facts);

// A true residual within this factor of the rounding floor of A·x stays there because of the
// arithmetic: the Krylov solvers warn at the same margin.
const double nearRoundingFloor = 1e3;
}
}
