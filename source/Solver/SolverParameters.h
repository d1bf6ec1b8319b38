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
  // optional numbers in this order: the restart length, the block size, the relative tolerance,
  // the stagnation steps and the divergence factor; a file that ends before one gives its default;
  // for the PETSc solver, in a build with it, the optional path of a PETSc options file may follow
  // the block size or any later number). Every item is read strictly (Solver/SettingText.h): a
  // value that is not of its kind logs one "[Error] Parameters: …" line naming the file and the
  // item and raises File::ExceptionFormat; so does a trailing item that starts like a number but
  // is not one ("30x"). A trailing word that is not a number ends the items and is ignored (or is
  // the options file).
  explicit SolverParameters(const char* path);

  // Writes the listing to the log at level 1; a corrected value is listed with the one requested.
  void Print() const;

  // The PETSc options file (none: null or ""); longer paths than PATH_MAX are cut.
  void SetOptionsFile(const char* path);

  // The thread count of SOLVER_THREADS=auto: `cpus`, the CPUs of the process's affinity mask,
  // limited to 1..maximumThreads as any count is; the listing says where it came from.
  void UseAffinityThreads(int cpus);

  // These settings with another solver type and preconditioner (reorder derived anew): the
  // method the automatic type runs.
  SolverParameters WithMethod(int solverType, int preconditioner) const;

  // Refuses what the server cannot run: a type without a solver in this build, or a type and
  // preconditioner without one, naming the preconditioners the type takes; and a value the
  // configured solver cannot run with: (the iterative solvers) a tolerance that is NaN or
  // infinite, a step limit below 1, a relative tolerance outside [0, 1), stagnation steps below
  // 0, a divergence factor that is neither 0 nor a finite number above 1; a restart length below
  // 1 (GMRES); a NaN threshold (sparse approximate inverse, algebraic multigrid); a block size
  // below 1 or a level above maximumMultigridLevel (algebraic multigrid). Logs one
  // "[Error] Parameters: …" line, traces and raises File::ExceptionFormat. Values a solver does
  // not use are not checked, as the listing does not show them.
  void Check() const;

  // The largest thread count used; a larger count is used as this one.
  static constexpr int maximumThreads = 1024;
  // Algebraic multigrid smooths with a Chebyshev polynomial of degree level + 1 (or as many
  // Gauss–Seidel sweeps), each degree one product with A per level, before and after the coarse
  // correction: a level above this one is refused.
  static constexpr int maximumMultigridLevel = 99;

  int type;
  int threads;
  T tolerance;
  int maxSteps;
  int preconditionerType;
  int level;
  T threshold;
  bool reorder; // true exactly for the direct solvers that the server orders (types 2, 3 and 5)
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
  // The PETSc solver: PETSc options a session gave (Configure's PETSC_OPTIONS), inserted after
  // the options file's; "" for none. The server's own PETSC_OPTIONS are PETSc's start.
  char sessionOptions[1024] = "";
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
  // SOLVER_THREADS=auto: requestedThreads is the CPU count of the affinity mask.
  bool threadsFromAffinity = false;

private:
  void Derive();
};
}
