#pragma once

#include <string>

namespace kestrolin
{
class PetscSystem;

// The processes of one server run. Started by an MPI launcher (mpirun -np K Kestrolin …), the
// server is K ranks: rank 0 is the server (pipes, log, parameters, command loop) and the others
// are workers that wait for the distributed solver's work (Solver/Petsc/Mpi/Worker.h). Started
// without a launcher it is one rank, and MPI starts only when a distributed solver is built
// (a singleton). A build without PETSc is always one rank and never starts MPI. PETSc and MPI
// live in the PETSc module (Solver/Petsc/PetscModule.h), loaded when they are first needed.
namespace Ranks
{
// Under a launcher: loads the PETSc module and starts MPI and PETSc on every rank, PETSC_OPTIONS
// checked first by rank 0 (Solver/Petsc/PetscOptions.h). Otherwise does nothing. A failure is kept
// for StartFailed (rank 0) and ServeAsWorker (the other ranks).
void Initialize(int* argc, char*** argv);

// Rank 0 under a launcher: when Initialize failed, writes its "[Error]" line and returns true (the
// run ends with exit status 2).
bool StartFailed();

// This process's rank and the number of ranks (0 and 1 without a launcher).
int Rank();
int Size();

// Whether MPI runs (launched, or started on demand for a distributed solver).
bool Started();

// Starts MPI and PETSc as a single rank when no launcher did (loading the PETSc module and
// checking PETSC_OPTIONS); true when PETSc runs, else false with `failure` set to one sentence
// that says why and what to do. Rank 0 only; PETSc's allocations on rank 0 go through the tracked
// heap (Basic/Memory.h).
bool StartPetsc(std::string& failure);

// A new system of the distributed solver on rank 0, once PETSc runs; none when memory is short.
PetscSystem* NewPetscSystem();

// Under a launcher, on rank 0: SIGTERM, which mpirun sends to the surviving ranks when one dies
// (SIGKILL follows a second later), writes one "[Error]" line, removes the FIFOs and ends the run
// with exit status 2. Call after InstallPipeSignalHandlers.
void HandleLauncherSignals();

// A worker's whole life: serves rank 0 until it says Quit; returns the exit status (2, with a
// line on standard error, when the ranks could not start).
int ServeAsWorker();

// Rank 0 tells the workers to end; every rank then ends PETSc and MPI. Nothing without MPI.
void Finalize();
}
}
