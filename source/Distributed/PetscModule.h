#pragma once

#include <string>

#include "Distributed/PetscRuntime.h"

namespace kestrolin
{
// The PETSc module, loaded once when the server first needs PETSc (a type 9 build, or the start of
// a run under mpirun), so that a server that never uses it maps none of PETSc, MPI or BLAS.
//
// Where: next to the executable (the build tree), else in the installed layout's module directory
// relative to it (bin/../lib/kestrolin); the executable's own path comes from /proc/self/exe.
// Nothing a user sets (no library search path, no current directory) chooses the module.
//
// Under an address-space or data limit (ulimit -v, ulimit -d) loading PETSc's libraries can take
// more than the limit leaves, and OpenBLAS, PETSc's BLAS on many systems, then loops for ever in
// its allocator while the library loads. So under such a limit a child process (a fork, with the
// same address space and limits) loads the module first, within kProbeSeconds; only when it
// succeeds does the server load it itself. Without a limit the server loads it directly.
namespace PetscModule
{
constexpr int kProbeSeconds = 20;

// The module's runtime, or none with `failure` set to one sentence: what is missing or in the way
// and what to do. A failure is remembered: later calls return it again.
PetscRuntime* Load(std::string& failure);
}
}
