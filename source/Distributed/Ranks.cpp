#include "Distributed/Ranks.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "File/NamedPipe.h"

#ifdef KESTROLIN_WITH_PETSC
#include <malloc.h>

#include <atomic>
#include <mpi.h>
#include <petscsys.h>

#include "Basic/Memory.h"
#include "Distributed/Mpi/Commands.h"
#include "Distributed/Mpi/Worker.h"
#endif

namespace kestrolin
{
namespace Ranks
{
namespace
{
int rank = 0;
int size = 1;
bool launched = false;
bool mpiStarted = false;
#ifdef KESTROLIN_WITH_PETSC
bool petscStarted = false;
#endif
timeval startTime;

// Whether an MPI launcher started this process (Open MPI, PMIx or MPICH's Hydra).
bool UnderLauncher()
{
  static const char* const variables[] = {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK"};
  for (const char* variable : variables)
    if (getenv(variable) != nullptr)
      return true;
  return false;
}

// Writes `value` in decimal, right-aligned in `width` characters, at `text`; returns the end.
char* Decimal(char* text, unsigned long value, int width, char pad)
{
  char digits[24];
  int count = 0;
  do
  {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int k = count; k < width; ++k)
    *text++ = pad;
  while (count > 0)
    *text++ = digits[--count];
  return text;
}

// SIGTERM under a launcher: the log's "[Error]" line (written with write, as a handler may), the
// FIFOs removed, exit status 2.
void EndByLauncher(int)
{
  static const char message[] =
    "[Error] mpirun ended the run (SIGTERM): another rank has died or mpirun was interrupted; "
    "mpirun's message on standard error names the rank, check its host and memory (or run with "
    "fewer ranks) and start the server again\n";
  timeval now;
  gettimeofday(&now, nullptr);
  const long elapsed = (now.tv_sec - startTime.tv_sec) * 1000L +
                       (now.tv_usec - startTime.tv_usec) / 1000L;
  char line[sizeof message + 32];
  char* end = line;
  *end++ = '[';
  end = Decimal(end, static_cast<unsigned long>(elapsed < 0 ? 0 : elapsed / 1000), 8, ' ');
  *end++ = '.';
  end = Decimal(end, static_cast<unsigned long>(elapsed < 0 ? 0 : elapsed % 1000), 3, '0');
  *end++ = ']';
  *end++ = ' ';
  memcpy(end, message, sizeof message - 1);
  end += sizeof message - 1;
  const ssize_t written = write(STDOUT_FILENO, line, static_cast<size_t>(end - line));
  (void)written;
  RemoveNamedPipes();
  _exit(2);
}

#ifdef KESTROLIN_WITH_PETSC
// PETSc's heap on rank 0 is counted with the tracked heap (Memory::allocated and Memory::peak),
// so the memory limit and the peak include it. A block is never refused for the limit here: a
// rank that failed inside one of PETSc's collective operations would leave the others waiting
// in it. The distributed solver checks the limit at the end of each phase instead, where the
// ranks agree on failures. The bytes PETSc holds are counted apart too: what it still holds after
// PetscFinalize (blocks it keeps to the end of the process) is no leak of the server's.
std::atomic<uint64_t> petscHeld{0};

void Count(void* block)
{
  const uint64_t bytes = malloc_usable_size(block);
  petscHeld.fetch_add(bytes);
  const uint64_t held = Memory::allocated.fetch_add(bytes) + bytes;
  uint64_t seen = Memory::peak.load();
  while (seen < held && !Memory::peak.compare_exchange_weak(seen, held))
    ;
}

void Uncount(void* block)
{
  const uint64_t bytes = malloc_usable_size(block);
  petscHeld.fetch_sub(bytes);
  Memory::allocated.fetch_sub(bytes);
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

// PETSc on the ranks MPI runs: its own signal handlers stay off (the server's handle SIGINT and
// SIGTERM), and on rank 0 its heap is the tracked one.
bool InitializePetsc()
{
  if (rank == 0 && PetscMallocSet(TrackedMalloc, TrackedFree, TrackedRealloc) != 0)
    return false;
  if (PetscOptionsSetValue(nullptr, "-no_signal_handler", nullptr) != 0)
    return false;
  if (PetscInitialize(nullptr, nullptr, nullptr, nullptr) != 0)
    return false;
  petscStarted = true;
  PetscPushErrorHandler(HandleError, nullptr);
  return true;
}

bool StartMpi(int* argc, char*** argv)
{
  int provided = 0;
  if (MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS)
    return false;
  mpiStarted = true;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return true;
}
#endif
}

void Initialize(int* argc, char*** argv)
{
  gettimeofday(&startTime, nullptr);
  launched = UnderLauncher();
#ifdef KESTROLIN_WITH_PETSC
  if (launched && StartMpi(argc, argv))
    InitializePetsc();
#else
  (void)argc;
  (void)argv;
#endif
}

int Rank()
{
  return rank;
}

int Size()
{
  return size;
}

bool Started()
{
  return mpiStarted;
}

bool StartPetsc()
{
#ifdef KESTROLIN_WITH_PETSC
  if (petscStarted)
    return true;
  if (!mpiStarted && !StartMpi(nullptr, nullptr))
    return false;
  return InitializePetsc();
#else
  return false;
#endif
}

void HandleLauncherSignals()
{
  if (!launched || rank != 0)
    return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = EndByLauncher;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

int ServeAsWorker()
{
#ifdef KESTROLIN_WITH_PETSC
  return Distributed::ServeAsWorker();
#else
  return 0;
#endif
}

void Finalize()
{
#ifdef KESTROLIN_WITH_PETSC
  if (!mpiStarted)
    return;
  if (rank == 0 && size > 1)
    Distributed::SendCommand(Distributed::Command::Quit);
  if (petscStarted)
  {
    PetscFinalize();
    Memory::allocated.fetch_sub(petscHeld.exchange(0));
  }
  petscStarted = false;
  MPI_Finalize();
  mpiStarted = false;
#endif
}
}
}
