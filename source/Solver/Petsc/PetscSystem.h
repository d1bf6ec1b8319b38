#pragma once

#include <limits.h>

#include <vector>

#include "Container/CSRMatrix.h"

namespace kestrolin
{
// What every rank must know to build its part of the distributed system.
struct PetscBuildSettings
{
  long long rows = 0;     // n, the whole system's equations
  int symmetric = 0;      // chooses the default method: CG + GAMG, else GMRES + BoomerAMG
  double tolerance = 0.0; // on ‖b − A·x‖₂, absolute (each solve sets its own: PetscSolveLimits)
  int maxSteps = 0;
  double divergenceFactor = 0.0; // PETSc's dtol; 0: never stop for divergence
  // The options file's options as one line ("-name value …"), inserted on every rank before
  // KSPSetFromOptions; rank 0 reads the file, so only its host needs it.
  char options[8192] = {0};
};

// PETSc's codes that the server's side of the module boundary tells apart (the module checks them
// against PETSc's headers): PETSC_ERR_MEM and KSP_DIVERGED_ITS.
constexpr int kPetscOutOfMemory = 55;
constexpr int kPetscDivergedSteps = -3;

// A PETSc failure, agreed by every rank at the end of a phase: the failing rank's error code
// (none: 0), its rank, the phase and PETSc's message.
struct PetscFailure
{
  int code = 0;
  int rank = 0;
  char phase[64] = {0};
  char message[768] = {0};

  bool Failed() const { return code != 0; }
  // A want of memory: PETSc's own code, or a rank's refusal by the memory limit (INT_MAX).
  bool OutOfMemory() const { return code == kPetscOutOfMemory || code == INT_MAX; }
};

// Wall seconds of a build's phases, as rank 0 saw them.
struct PetscBuildTimes
{
  double distribution = 0.0; // the rows sent to (on a worker: received from) rank 0
  double assembly = 0.0;     // the local rows into the parallel matrix, and its assembly
  double setUp = 0.0;        // KSPSetFromOptions and KSPSetUp (the preconditioner's set-up)
};

// What one solve may take: rank 0's figures, which every rank receives.
struct PetscSolveLimits
{
  double tolerance = 0.0; // on ‖b − A·x‖₂, absolute
  int maxSteps = 0;
};

// How the last solve ended, in PETSc's words.
struct PetscSolveFigures
{
  int reason = 0;              // KSPConvergedReason
  char reasonName[40] = {0};   // its name without "KSP_", e.g. CONVERGED_ATOL
  int steps = 0;               // KSPGetIterationNumber
  double residualNorm = 0.0;   // KSPGetResidualNorm (the norm the KSP tests)
  bool direct = false;         // the KSP is preonly: the preconditioner (LU, …) solves alone
  double scatter = 0.0, solve = 0.0, gather = 0.0; // wall seconds
};

// One rank's part of the distributed system: a contiguous block of rows of a MATMPIAIJ matrix
// and the KSP on it. Build, Solve and Release are collective: rank 0 calls them for the server
// (they send the workers their command first) and every worker calls the same in its loop. Each
// phase ends with the ranks agreeing on a failure, so that none waits for a rank that failed.
// The PETSc module implements it (Solver/Petsc/DistributedSystem.h); the server reaches it only
// through this interface, from Ranks::NewPetscSystem.
class PetscSystem
{
public:
  virtual ~PetscSystem() = default;

  // Rank 0 passes the matrix (1-based CSR, every row sorted) and the settings; workers pass none
  // and receive both. Rank 0 alone may fail before the workers hear of the build (its own
  // allocations); such a failure has rank 0 and no phase of the others.
  virtual PetscFailure Build(const CSRMatrix<double>* matrix, PetscBuildSettings& settings,
                             PetscBuildTimes& times) = 0;

  // Rank 0 passes b and x (x₀ in, the answer out; n values each, 0-based) and the limits of this
  // solve; workers pass none and receive the limits.
  virtual PetscFailure Solve(const double* rightHandSide, double* solution,
                             PetscSolveLimits limits, PetscSolveFigures& figures) = 0;

  // Drops the matrix, the vectors and the KSP (rank 0 first tells the workers).
  virtual void Release() = 0;

  // After a build: the row blocks of the ranks (Size() + 1 offsets) and the KSP's and PC's types.
  virtual const std::vector<int>& Offsets() const = 0;
  virtual const char* KspType() const = 0;
  virtual const char* PcType() const = 0;
  virtual long long LocalNonzeros() const = 0;
};
}
