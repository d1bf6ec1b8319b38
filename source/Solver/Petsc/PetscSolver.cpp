/*
 * Solves a linear system through PETSc from rank 0 and judges the answer itself. Build starts
 * PETSc, takes the distributed system once, tests the matrix for symmetry, joins the options of
 * the file and the session, and hands all this to the system. Calculate then passes b and x
 * through that same system, again from the x reached if the true residual warrants it, so Build
 * must have succeeded first. Failures leave as exceptions, while a poor answer comes back as
 * Calculate's false.
 */
#include "Solver/Petsc/PetscSolver.h"

#include <string.h>

#include <algorithm>

#include <string>

#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "Solver/Direct/Symmetry.h"
#include "Solver/Petsc/PetscOptions.h"
#include "Solver/Petsc/Ranks.h"

namespace kestrolin
{
namespace
{
// The options of a PETSc options file (Solver/Petsc/PetscOptions.h: a regular file, read with a
// bound, its nested options files expanded) as one line. A file that is refused or cannot be
// read, or whose options exceed `room`, ends the build with an "[Error]" line.
void ReadOptionsFile(const char* path, char* options, size_t room)
{
  std::string text, failure;
  if (!PetscOptions::ReadFile(path, text, failure))
  {
    Log(1, "[Error] BuildSolver: %s", failure.c_str());
    TRACE("Throw: Exception", "PetscSolver::Build");
    throw Exception();
  }
  // The extra byte is the terminating NUL: a room of 8192 takes at most 8191 bytes of options.
  if (text.size() + 1 > room)
  {
    Log(1, "[Error] BuildSolver: the PETSc options file %s holds more options than fit in 8 KB",
        path);
    TRACE("Throw: Exception", "PetscSolver::Build");
    throw Exception();
  }
  memcpy(options, text.c_str(), text.size() + 1);
}

// A reason that says the method broke down or met a NaN, as against one that ran out of steps.
bool BrokeDown(int reason)
{
  // Step exhaustion is -3, so -3 gives false and -4 gives true; zero and positive reasons give
  // false.
  return reason < 0 && reason != kPetscDivergedSteps;
}
}

// The options file's path is kept as a pointer, not copied, so the caller's string must stay alive
// until the last Build.
PetscSolver::PetscSolver(CSRMatrix<double>& matrix, Vector<double>& solution,
                         Vector<double>& rightHandSide, Vector<bool>& fixedEquations,
                         int threads, double tolerance, int maxSteps, const char* optionsFile)
  : Solver<double>(matrix, solution, rightHandSide, fixedEquations, threads),
    tolerance(tolerance), maxSteps(maxSteps), optionsFile(optionsFile)
{
}

PetscSolver::~PetscSolver() = default;

void PetscSolver::Fail(const PetscFailure& failure, const char* command)
{
  if (failure.OutOfMemory())
  {
    TRACE("Throw: Memory::exception", "PetscSolver");
    throw Memory::Exception();
  }
  Log(1,
      "[Error] %s: PETSc failed on rank %i in the %s (error %i: %s); check PETSC_OPTIONS and "
      "the options file, PETSc's own message is on standard error",
      command, failure.rank, failure.phase, failure.code, failure.message);
  TRACE("Throw: Exception", "PetscSolver");
  throw Exception();
}

void PetscSolver::Build()
{
  std::string failure;
  if (!Ranks::StartPetsc(failure))
  {
    Log(1, "[Error] BuildSolver: %s", failure.c_str());
    TRACE("Throw: Exception", "PetscSolver::Build");
    throw Exception();
  }
  // A rebuild reuses the system of the first build; none after this call means memory ran short.
  if (system == nullptr)
    system.reset(Ranks::NewPetscSystem());
  if (system == nullptr)
  {
    TRACE("Throw: Memory::exception", "PetscSolver::Build");
    throw Memory::Exception();
  }
  Asymmetry asymmetry;
  bool symmetric;
  try
  {
    // The outcome only picks the default method, which PETSc's options may still replace.
    symmetric = IsSymmetric(matrix, kSymmetryTolerance, threads, asymmetry);
  }
  catch (Exception&)
  {
    RETHROW();
  }
  PetscBuildSettings settings;
  settings.rows = matrix.Rows();
  settings.symmetric = symmetric ? 1 : 0;
  settings.tolerance = tolerance;
  settings.maxSteps = maxSteps;
  settings.divergenceFactor = divergenceFactor;
  // Without a file the options stay the empty string they were initialised to, so the length taken
  // below is 0.
  if (optionsFile != nullptr && optionsFile[0] != '\0')
    ReadOptionsFile(optionsFile, settings.options, sizeof settings.options);
  if (sessionOptions != nullptr && sessionOptions[0] != '\0')
  {
    // A session's options after the file's, their own files read as the file's are.
    std::string expanded, failure;
    if (!PetscOptions::Expand(sessionOptions, "the session's PETSC_OPTIONS", expanded, failure))
    {
      Log(1, "[Error] BuildSolver: %s", failure.c_str());
      TRACE("Throw: Exception", "PetscSolver::Build");
      throw Exception();
    }
    const size_t used = strlen(settings.options);
    // Counts a separating blank and the NUL: after 5000 bytes from the file, the session may add
    // 3190 (5000 + 1 + 3190 + 1 = 8192).
    if (used + 1 + expanded.size() + 1 > sizeof settings.options)
    {
      Log(1, "[Error] BuildSolver: the PETSc options of the file and the session exceed 8 KB");
      TRACE("Throw: Exception", "PetscSolver::Build");
      throw Exception();
    }
    // The session's options come last because PETSc lets a later setting of an option override an
    // earlier one.
    snprintf(settings.options + used, sizeof settings.options - used, "%s%s",
             used > 0 ? " " : "", expanded.c_str());
  }
  PetscBuildTimes times;
  const PetscFailure built = system->Build(&matrix, settings, times);
  if (built.Failed())
    Fail(built, "BuildSolver");
  const std::vector<int>& offsets = system->Offsets();
  // There is one more offset than ranks: offsets 0, 500, 1000 mean two ranks, with rows 1..500 on
  // rank 0.
  const int ranks = static_cast<int>(offsets.size()) - 1;
  Log(1, "PETSc:");
  Log(1, "-Ranks:        %i, rows by blocks balanced by nonzeros (rank 0: rows 1..%i)", ranks,
      offsets.size() > 1 ? offsets[1] : 0);
  Log(1, "-Matrix:       %s, %lli nonzeros on rank 0", symmetric ? "symmetric" : "unsymmetric",
      system->LocalNonzeros());
  Log(1, "-KSP:          %s, PC %s", system->KspType(), system->PcType());
  Log(1, "-Distribution: %.3f s", times.distribution);
  Log(1, "-Assembly:     %.3f s", times.assembly);
  Log(1, "-Set-up:       %.3f s", times.setUp);
}

// Calculate reads the relative tolerance at each solve, but the divergence factor travels only in
// Build's settings, so a new one takes effect at the next build.
void PetscSolver::SetStops(double relativeTolerance, double divergenceFactor)
{
  this->relativeTolerance = relativeTolerance;
  this->divergenceFactor = divergenceFactor;
}

bool PetscSolver::Calculate()
{
  // The looser bound wins: tolerance 1e-6, relative tolerance 1e-8 and a norm of 1e3 give 1e-5. A
  // relative tolerance of 0 leaves the absolute one.
  const double inForce =
    std::max(tolerance, relativeTolerance * FreeNorm(rightHandSide, fixedEquations, threads));
  PetscSolveFigures figures;
  ResidualFigures measured;
  bool haveMeasured = false, stagnated = false;
  int steps = 0;
  double continuedFrom = 0.0;
  for (bool continued = false;; continued = true)
  {
    // All runs share one step budget: if the first used 400 of 1000, the next gets 600. The
    // solution is both start and result, so a further run resumes from the last x.
    const PetscFailure failure = system->Solve(rightHandSide.Data(), solution.Data(),
                                               {inForce, maxSteps - steps}, figures);
    if (failure.Failed())
      Fail(failure, "Solve");
    steps += figures.steps;
    Log(1, "-KSP:          %s, PC %s: %s (%i), %i steps, residual norm %.5e", system->KspType(),
        system->PcType(), figures.reasonName, figures.reason, figures.steps,
        figures.residualNorm);
    Log(1, "-Times:        scatter %.3f s, solve %.3f s, gather %.3f s", figures.scatter,
        figures.solve, figures.gather);
    if (figures.direct || figures.reason <= 0)
      break;
    // PETSc says converged: the true residual decides, and a run from x may mend its drift.
    measured = MeasureResidual();
    haveMeasured = true;
    const double r = measured.residualNorm;
    // A further run is pointless when the residual meets the tolerance, when the measurement's own
    // floor lies above the tolerance, or when the residual is NaN (r == r is then false).
    if (r <= inForce || measured.productFloor > inForce || !(r == r))
      break;
    // A continued run must at least halve the residual it started from: from 8e-6, reaching 3e-6
    // allows another run, 5e-6 ends the loop. The first run has nothing to compare with, so only
    // spent steps stop it here.
    if ((continued && !(r <= 0.5 * continuedFrom)) || steps >= maxSteps)
    {
      stagnated = true;
      break;
    }
    Log(1,
        "-[Warning] PETSc's KSP met its tolerance after %i steps, but the true residual "
        "||b-A*x|| = %.5e does not: it goes on from the true residual",
        steps, r);
    continuedFrom = r;
  }
  bool valid;
  if (figures.direct)
    valid = DirectOutcome();
  else
  {
    if (stagnated)
      Log(1,
          "-[Warning] The true residual stagnated above the tolerance %.5e at ||b-A*x|| = %.5e",
          inForce, measured.residualNorm);
    valid = KrylovOutcome(-1, inForce, steps, BrokeDown(figures.reason),
                          haveMeasured ? &measured : nullptr);
  }
  // Steps are summed over all runs, while the reason is the last run's.
  report.steps = steps;
  report.reason = figures.reason;
  return valid;
}
}
