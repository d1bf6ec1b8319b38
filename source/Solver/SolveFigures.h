#pragma once

#include <string>
#include <vector>

#include "Solver/Multifrontal/MultifrontalFactorization.h"

namespace kestrolin
{
// Time and memory of one phase of a build or a solve, as far as they were measured.
struct PhaseFigures
{
  double seconds = -1.0;  // wall seconds; negative: not measured
  long long heldBytes = -1; // tracked bytes held when the phase ended; negative: not measured
  bool reused = false;    // the phase was skipped: its result came from the last build

  bool Measured() const { return seconds >= 0.0; }
};

// What a solver tells about its last build and solve, for the report of that solve. A solver
// fills what it knows (Solver::Describe); the server adds its own measurements. Figures left at
// their defaults are unknown, and the report leaves them out.
struct SolveFigures
{
  // Krylov methods.
  bool iterative = false;
  double tolerance = 0.0;            // on ‖b − A·x‖₂, absolute
  int maxSteps = 0;
  std::vector<double> squaredResiduals; // r·r after each step the log prints, in order
  PhaseFigures preconditioner;       // the preconditioner's set-up
  long long preconditionerEntries = -1; // entries (or values) the preconditioner stores
  // How the last Krylov solve ended, as its log tells it.
  enum class KrylovEnd
  {
    Unknown,
    Converged,
    StepLimit,  // the step limit came first
    Stagnated,  // the true residual did not fall by half within the stagnation window
    StoppedFalling, // the recurrence met the tolerance, and runs from the true residual no
                    // longer halved it
    Diverged,   // the true residual grew beyond the divergence factor times its start
    Breakdown   // a NaN, a breakdown of the recurrence or an answer that is not finite
  };
  KrylovEnd end = KrylovEnd::Unknown;
  int stagnationWindow = -1;         // the window in force, in steps (0: never); negative: unknown

  // Direct methods: the factorization by fronts (Cholesky, LDLT, the pivoting solvers) copies its
  // statistics here as they are; `hasFronts` says that it did.
  bool hasFronts = false;
  FrontalStatistics fronts;
  // Entries of each column of L, diagonal included, in elimination order (optional).
  std::vector<int> columnCounts;
  PhaseFigures ordering, analysis, factorization, solve;
  // The fill-reducing ordering, in words ("METIS nested dissection on the pattern of A + Aᵀ");
  // empty: unknown.
  std::string orderingMethod;
  // The whole BuildSolver (elimination of fixed equations, ordering, analysis, factorization or
  // the preconditioner's set-up).
  PhaseFigures build;
};
}
