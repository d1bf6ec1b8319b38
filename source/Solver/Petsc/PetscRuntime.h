#pragma once

#include <stdint.h>

#include <atomic>

#include "Solver/Petsc/PetscSystem.h"

namespace kestrolin
{
// The boundary between the server and the PETSc module (libkestrolin_petsc.so, which alone links
// PETSc and MPI): the server loads the module (Solver/Petsc/PetscModule.h) and calls its entry,
// which returns the module's runtime. Both sides are built from this header in one build; the
// version guards against a module of another build.
constexpr int kPetscModuleVersion = 2;
constexpr const char* kPetscModuleFile = "libkestrolin_petsc.so";
constexpr const char* kPetscModuleEntry = "kestrolin_petsc_runtime";

// What the server lends the module: its tracked heap (Basic/Memory.h), which counts PETSc's heap
// on rank 0, and the cap in force.
struct PetscHost
{
  std::atomic<uint64_t>* allocated;
  std::atomic<uint64_t>* peak;
  uint64_t (*limit)();
};

// MPI and PETSc in this process, as the module runs them.
class PetscRuntime
{
public:
  // MPI_Init_thread (argc, argv: main's under a launcher, else none); false when it failed.
  virtual bool StartMpi(int* argc, char*** argv) = 0;
  // This process's rank and the number of ranks, once MPI runs.
  virtual int Rank() const = 0;
  virtual int Size() const = 0;
  // Every rank learns rank 0's `value`.
  virtual int Broadcast(int value) = 0;
  // PetscInitialize on every rank (collective): rank 0's heap is the tracked one, PETSc's signal
  // handlers stay off, PETSc reads no petscrc files, and `options` (rank 0's checked
  // PETSC_OPTIONS, with no options file left in them) stand for PETSC_OPTIONS.
  virtual bool StartPetsc(const char* options) = 0;
  // A worker's life: serves rank 0 until it says Quit; returns the exit status.
  virtual int ServeAsWorker() = 0;
  // A new system on this rank (rank 0's, for the solver), or none when memory is short.
  virtual PetscSystem* NewSystem() = 0;
  // Rank 0 tells the workers to end; every rank then ends PETSc (when it started) and MPI.
  virtual void Finalize() = 0;

protected:
  ~PetscRuntime() = default;
};

// The module's entry: its runtime, or none for a server of another version.
using PetscModuleEntry = PetscRuntime* (*)(const PetscHost* host, int version);
}
