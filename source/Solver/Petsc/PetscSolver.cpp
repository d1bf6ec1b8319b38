/*
 * Solves a linear system through PETSc. Build starts PETSc, tests the matrix for symmetry, gathers
 * the tolerance, step limit and options text into one settings record and hands it over with the
 * matrix; Calculate then passes in the right-hand side and solution arrays and turns the stop
 * reason into a valid or invalid result. Errors come back from the system object as values, which
 * Fail converts into exceptions. Calculate relies on the system that Build set up, so Build has to
 * succeed first.
 */
#include "Solver/Petsc/PetscSolver.h"

#include <errno.h>
#include <petscksp.h>
#include <stdio.h>
#include <string.h>

#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "Distributed/Ranks.h"
#include "Solver/Direct/Symmetry.h"

namespace kestrolin
{
namespace
{
// PETSc's name of a converged reason without its "KSP_" prefix, e.g. CONVERGED_ATOL.
const char* ReasonName(int reason)
{
  const char* name = KSPConvergedReasons[reason];
  return name != nullptr ? name : "UNKNOWN";
}

// The options of a PETSc options file (one option and its value per line, '#' starts a comment)
// as one line. A file that cannot be read, or whose options exceed `room`, ends the build with
// an "[Error]" line.
void ReadOptionsFile(const char* path, char* options, size_t room)
{
  FILE* file = fopen(path, "r");
  if (file == nullptr)
  {
    Log(1, "[Error] BuildSolver: the PETSc options file %s cannot be read: %s", path,
        strerror(errno));
    TRACE("Throw: Exception", "PetscSolver::Build");
    throw Exception();
  }
  size_t used = 0;
  bool fits = true;
  char line[4096];
  while (fits && fgets(line, sizeof line, file) != nullptr)
  {
    // Cuts at the first '#' or line end, so a line holding only a comment becomes empty and adds
    // nothing.
    line[strcspn(line, "#\r\n")] = '\0';
    const size_t length = strlen(line);
    // The 2 covers the joining blank and the final zero: with room 100, used 90 and length 8 the
    // line just fits, used becomes 99 and the zero takes the last byte.
    fits = used + length + 2 <= room;
    if (fits && length > 0)
    {
      memcpy(options + used, line, length);
      used += length;
      options[used++] = ' ';
    }
  }
  // fgets returns null both at the end of the file and on a read error; only the stream's error
  // flag tells them apart, and it has to be read before fclose.
  const bool failed = ferror(file) != 0;
  fclose(file);
  options[used] = '\0';
  if (failed || !fits)
  {
    Log(1, "[Error] BuildSolver: the PETSc options file %s %s", path,
        failed ? "cannot be read" : "holds more options than fit in 8 KB");
    TRACE("Throw: Exception", "PetscSolver::Build");
    throw Exception();
  }
}

// A reason that says the method broke down or met a NaN, as against one that ran out of steps.
bool BrokeDown(int reason)
{
  // PETSc's divergence reasons are negative, and so is the step limit, which is why that one is
  // excluded by name.
  return reason < 0 && reason != KSP_DIVERGED_ITS;
}
}

PetscSolver::PetscSolver(CSRMatrix<double>& matrix, Vector<double>& solution,
                         Vector<double>& rightHandSide, Vector<bool>& fixedEquations,
                         int threads, double tolerance, int maxSteps, const char* optionsFile)
  : Solver<double>(matrix, solution, rightHandSide, fixedEquations, threads),
    tolerance(tolerance), maxSteps(maxSteps), optionsFile(optionsFile)
{
}

PetscSolver::~PetscSolver()
{
  system.Release();
}

// Throws on both paths, so the code after a call to it runs only when PETSc reported no failure.
// Running out of memory keeps its own exception type and logs nothing here.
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
  // Has to come before system.Build, as PETSc objects can be created only once PETSc is
  // initialised.
  if (!Ranks::StartPetsc())
  {
    Log(1, "[Error] BuildSolver: PETSc cannot be started (MPI_Init or PetscInitialize failed); "
           "run the server under mpirun or check the MPI installation");
    TRACE("Throw: Exception", "PetscSolver::Build");
    throw Exception();
  }
  Asymmetry asymmetry;
  bool symmetric;
  try
  {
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
  if (optionsFile != nullptr && optionsFile[0] != '\0')
    ReadOptionsFile(optionsFile, settings.options, sizeof settings.options);
  PetscBuildTimes times;
  const PetscFailure failure = system.Build(&matrix, settings, times);
  if (failure.Failed())
    Fail(failure, "BuildSolver");
  const std::vector<int>& offsets = system.Offsets();
  // The offsets hold one entry more than there are ranks: {0, 40, 100} means two ranks, with rows
  // 1..40 on rank 0.
  const int ranks = static_cast<int>(offsets.size()) - 1;
  Log(1, "PETSc:");
  Log(1, "-Ranks:        %i, rows by blocks balanced by nonzeros (rank 0: rows 1..%i)", ranks,
      offsets.size() > 1 ? offsets[1] : 0);
  Log(1, "-Matrix:       %s, %lli nonzeros on rank 0", symmetric ? "symmetric" : "unsymmetric",
      system.LocalNonzeros());
  Log(1, "-KSP:          %s, PC %s", system.KspType(), system.PcType());
  Log(1, "-Distribution: %.3f s", times.distribution);
  Log(1, "-Assembly:     %.3f s", times.assembly);
  Log(1, "-Set-up:       %.3f s", times.setUp);
}

bool PetscSolver::Calculate()
{
  PetscSolveFigures figures;
  const PetscFailure failure = system.Solve(rightHandSide.Data(), solution.Data(), figures);
  // Only a PETSc error ends here; a solve that merely stopped without converging carries on and is
  // judged by its reason below.
  if (failure.Failed())
    Fail(failure, "Solve");
  Log(1, "-KSP:          %s, PC %s: %s (%i), %i steps, residual norm %.5e", system.KspType(),
      system.PcType(), ReasonName(figures.reason), figures.reason, figures.steps,
      figures.residualNorm);
  Log(1, "-Times:        scatter %.3f s, solve %.3f s, gather %.3f s", figures.scatter,
      figures.solve, figures.gather);
  bool valid;
  if (figures.direct)
    valid = DirectOutcome();
  else
    valid = KrylovOutcome(-1, tolerance, figures.steps, BrokeDown(figures.reason));
  // Set after the outcome call, so PETSc's own step count and reason stand in the report whatever
  // that call stored there.
  report.steps = figures.steps;
  report.reason = figures.reason;
  return valid;
}
}
