#pragma once

#include <limits.h>

namespace kestrolin
{
// The server's configuration record, built once at start-up from a parameters file or the
// environment, printed, and handed to CreateSolver at every BuildSolver.
template <class T>
class SolverParameters
{
public:
  // The restart length of GMRES when none is given.
  static constexpr int defaultRestart = 30;
  // The iterative solvers' early stops when none is given: the window of steps over which the
  // true residual must fall by half (stagnation; -1: the method's own window, see
  // KrylovSolver::StagnationWindow), and the factor of its start it must not exceed (divergence).
  static constexpr int defaultStagnationSteps = -1;
  static constexpr double defaultDivergenceFactor = 1e5;

  // From values; reorder is derived and the substructuring fields are 0, 0.0 and false.
  SolverParameters(int type, int threads, T tolerance, int maxSteps, int preconditionerType,
                   int level, T threshold, int restart = defaultRestart, int blockSize = 1);
  // From a parameters file ("{Solver}" and "{Substructuring}" sections, ';' comments, then the
  // optional restart length and after it the optional block size; a file that ends before them
  // gives defaultRestart and 1; for the PETSc solver, in a build with it, the optional path of a
  // PETSc options file may follow the block size).
  explicit SolverParameters(const char* path);

  // Writes the listing to the log at level 1; a corrected value is listed with the one requested.
  void Print() const;

  // The PETSc options file (none: null or ""); longer paths than PATH_MAX are cut.
  void SetOptionsFile(const char* path);

  // Refuses a value the configured solver cannot run with: a tolerance that is NaN or infinite, a
  // step limit below 1 (the iterative solvers), a restart length below 1 (GMRES), a NaN threshold
  // (sparse approximate inverse), a block size below 1 (algebraic multigrid). Logs one "[Error] Parameters: …" line, traces and raises File::ExceptionFormat.
  // Values a solver does not use are not checked, as the listing does not show them.
  void Check() const;

  // The largest thread count used; a larger count is used as this one.
  static constexpr int maximumThreads = 1024;

  int type;
  int threads;
  T tolerance;
  int maxSteps;
  int preconditionerType;
  int level;
  T threshold;
  bool reorder; // true exactly for the direct solvers (types 2, 3 and 5)
  int restart;  // GMRES: inner steps between restarts
  int blockSize; // algebraic multigrid: unknowns per node, aggregated together
  // The iterative solvers: the convergence test is ‖b − A·x‖ ≤ max(tolerance,
  // relativeTolerance·‖b‖) on the free equations of the eliminated system.
  T relativeTolerance = 0;
  // The iterative solvers stop early when the true residual has not fallen by half over this
  // many steps (0: never; -1: the method's own window).
  int stagnationSteps = defaultStagnationSteps;
  // … or when it has grown beyond this factor of its start (0: never).
  T divergenceFactor = defaultDivergenceFactor;
  // The PETSc solver: a file of PETSc options, or "" for none.
  char optionsFile[PATH_MAX];
  int substructuringInteger;
  T substructuringReal;
  bool substructuringFlag;
  // The values as configured, where Derive corrects them: `threads` is the count limited to
  // 1..maximumThreads; `tolerance` is the size of a negative one (the steps compare squares, so
  // both act alike); `level` is 0 for a level below -1 (-1 asks for complete fill; below that,
  // every preconditioner acts as with 0).
  int requestedThreads;
  T requestedTolerance;
  int requestedLevel;

private:
  void Derive();
};
}
