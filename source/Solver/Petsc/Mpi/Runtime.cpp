#include <malloc.h>
#include <mpi.h>
#include <petscsys.h>
#include <stdlib.h>

#include <atomic>
#include <new>

#include "Solver/Petsc/DistributedSystem.h"
#include "Solver/Petsc/Mpi/Commands.h"
#include "Solver/Petsc/Mpi/HostMemory.h"
#include "Solver/Petsc/Mpi/Worker.h"
#include "Solver/Petsc/PetscRuntime.h"

namespace kestrolin
{
namespace
{
int rank = 0;
int size = 1;
bool mpiStarted = false;
bool petscStarted = false;

// PETSc's heap on rank 0 is counted with the server's tracked heap (its allocated bytes and
// peak), so the memory limit and the peak include it. A block is never refused for the limit
// here: a rank that failed inside one of PETSc's collective operations would leave the others
// waiting in it. The distributed solver checks the limit at the end of each phase instead, where
// the ranks agree on failures. The bytes PETSc holds are counted apart too: what it still holds
// after PetscFinalize (blocks it keeps to the end of the process) is no leak of the server's.
std::atomic<uint64_t> petscHeld{0};

void Count(void* block)
{
  const uint64_t bytes = malloc_usable_size(block);
  petscHeld.fetch_add(bytes);
  HostMemory::Count(bytes);
}

void Uncount(void* block)
{
  const uint64_t bytes = malloc_usable_size(block);
  petscHeld.fetch_sub(bytes);
  HostMemory::Uncount(bytes);
}

PetscErrorCode TrackedMalloc(size_t bytes, PetscBool clear, int, const char[], const char[],
                             void** result)
{
  void* block = clear ? calloc(1, bytes == 0 ? 1 : bytes) : malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr)
    return PETSC_ERR_MEM;
  Count(block);
  *result = block;
  return 0;
}

PetscErrorCode TrackedFree(void* block, int, const char[], const char[])
{
  if (block == nullptr)
    return 0;
  Uncount(block);
  free(block);
  return 0;
}

PetscErrorCode TrackedRealloc(size_t bytes, int, const char[], const char[], void** result)
{
  void* old = *result;
  if (bytes == 0)
  {
    TrackedFree(old, 0, nullptr, nullptr);
    *result = nullptr;
    return 0;
  }
  if (old != nullptr)
    Uncount(old);
  void* block = realloc(old, bytes);
  if (block == nullptr)
  {
    if (old != nullptr)
      Count(old);
    return PETSC_ERR_MEM;
  }
  Count(block);
  *result = block;
  return 0;
}

// PETSc's errors: rank 0 prints PETSc's traceback on standard error; the other ranks only return
// the error code (PETSc's own handler would have them sleep and abort), which the ranks agree on
// at the end of the phase, so that rank 0 names it in the log.
PetscErrorCode HandleError(MPI_Comm comm, int line, const char* function, const char* file,
                           PetscErrorCode code, PetscErrorType type, const char* message,
                           void* context)
{
  if (rank != 0)
    return code;
  return PetscTraceBackErrorHandler(comm, line, function, file, code, type, message, context);
}

class Runtime final : public PetscRuntime
{
public:
  bool StartMpi(int* argc, char*** argv) override
  {
    int provided = 0;
    if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS)
      return false;
    mpiStarted = true;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    return true;
  }

  int Rank() const override { return rank; }
  int Size() const override { return size; }

  int Broadcast(int value) override
  {
    MPI_Bcast(&value, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return value;
  }

  // PETSc reads PETSC_OPTIONS on rank 0 alone and hands them to the other ranks; the checked
  // options take their place there.
  bool StartPetsc(const char* options) override
  {
    if (rank == 0)
    {
      if (PetscMallocSet(TrackedMalloc, TrackedFree, TrackedRealloc) != 0)
        return false;
      if (options[0] != '\0')
        setenv("PETSC_OPTIONS", options, 1);
      else
        unsetenv("PETSC_OPTIONS");
    }
    // PETSc takes -skip_petscrc only from its arguments (or a file it is given), so these are
    // its arguments; PETSc keeps the pointer, hence static storage.
    static char program[] = "Kestrolin", skip[] = "-skip_petscrc", quiet[] = "-no_signal_handler";
    static char* arguments[] = {program, skip, quiet, nullptr};
    static char** argv = arguments;
    static int argc = 3;
    if (PetscInitialize(&argc, &argv, nullptr, nullptr) != 0)
      return false;
    petscStarted = true;
    PetscPushErrorHandler(HandleError, nullptr);
    return true;
  }

  int ServeAsWorker() override { return Distributed::ServeAsWorker(); }

  PetscSystem* NewSystem() override { return new (std::nothrow) DistributedSystem; }

  void Finalize() override
  {
    if (!mpiStarted)
      return;
    // Workers serve commands only once PETSc runs.
    if (rank == 0 && size > 1 && petscStarted)
      Distributed::SendCommand(Distributed::Command::Quit);
    if (petscStarted)
    {
      PetscFinalize();
      HostMemory::Uncount(petscHeld.exchange(0));
    }
    petscStarted = false;
    MPI_Finalize();
    mpiStarted = false;
  }
};

Runtime runtime;
}
}

extern "C" __attribute__((visibility("default"))) kestrolin::PetscRuntime*
kestrolin_petsc_runtime(const kestrolin::PetscHost* host, int version)
{
  if (version != kestrolin::kPetscModuleVersion)
    return nullptr;
  kestrolin::HostMemory::Set(host);
  return &kestrolin::runtime;
}
