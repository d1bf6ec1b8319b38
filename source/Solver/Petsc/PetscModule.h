#pragma once

#include <string>

#include "Solver/Petsc/PetscRuntime.h"

namespace kestrolin
{
// The PETSc module, loaded once when the server first needs PETSc (a type 9 build, or the start of
// a run under mpirun), so that a server that never uses it maps none of PETSc, MPI or BLAS.
//
// Where: next to the executable (the build tree), else in the installed layout's module directory
// relative to it (bin/../lib/kestrolin); the executable's own path comes from /proc/self/exe.
// Nothing a user sets (no library search path, no current directory) chooses the module.
//
// Under an address-space or data limit (ulimit -v, ulimit -d) PETSc's libraries can take more than
// the limit leaves: OpenBLAS, PETSc's BLAS on many systems, takes address space for each of its
// threads as it loads, and short of it loops in its allocator or starts fewer threads and later
// hangs when MPI forks. How much it takes depends on the machine (its cores, OPENBLAS_NUM_THREADS,
// the BLAS installed), so no fixed figure can tell; instead, under such a limit a child process (a
// fork, with the server's address space and limits) loads the module first and reports what it
// then takes, within kProbeSeconds (a child that has not ended by then is killed). The server
// loads the module itself only when that leaves kStartHeadroom under every limit, for MPI_Init and
// PetscInitialize. Without a limit the server loads it directly.
namespace PetscModule
{
constexpr int kProbeSeconds = 10;
constexpr unsigned long long kStartHeadroom = 384ull << 20;

// The module's runtime, or none with `failure` set to one sentence: what is missing or in the way
// and what to do. A failure is remembered: later calls return it again.
PetscRuntime* Load(std::string& failure);
}
}
