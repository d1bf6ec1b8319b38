/*
 * Holds one process's view of an MPI run in a few file-level variables, and reaches MPI and PETSc
 * through the single `runtime` pointer. Under a launcher Initialize does the whole start and keeps
 * any failure as text in `startFailure`, which StartFailed and ServeAsWorker report later; without
 * one, StartPetsc does the same steps on demand. The flags `mpiStarted` and `petscStarted` record
 * how far the start got, so later calls skip finished steps and Finalize ends only an MPI that
 * runs.
 */
#include "Solver/Petsc/Ranks.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "File/NamedPipe.h"

#ifdef KESTROLIN_WITH_PETSC
#include <stdio.h>

#include "Basic/Log.h"
#include "Solver/Petsc/PetscModule.h"
#include "Solver/Petsc/PetscOptions.h"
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
PetscRuntime* runtime = nullptr;
std::string startFailure; // under a launcher: why the ranks did not start
#endif
timeval startTime;

// Whether an MPI launcher started this process (Open MPI, PMIx or MPICH's Hydra).
bool UnderLauncher()
{
  // Only the presence of a variable counts, not its value.
  static const char* const variables[] = {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK"};
  for (const char* variable : variables)
    if (getenv(variable) != nullptr)
      return true;
  return false;
}

// Writes `value` in decimal, right-aligned in `width` characters, at `text`; returns the end.
char* Decimal(char* text, unsigned long value, int width, char pad)
{
  // Room for the 20 digits of the largest 64-bit value. The digits come out lowest first, so they
  // are copied backwards: 42 with width 3 and pad '0' gives "042". A value wider than `width` is
  // written in full.
  char digits[24];
  int count = 0;
  // The test comes last so that 0 still yields one digit.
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
  // The microsecond difference may be negative: from 10.9 s to 12.1 s it is 2000 − 800 = 1200 ms,
  // printed as 1.200 after padding.
  const long elapsed = (now.tv_sec - startTime.tv_sec) * 1000L +
                       (now.tv_usec - startTime.tv_usec) / 1000L;
  char line[sizeof message + 32];
  char* end = line;
  *end++ = '[';
  // A wall clock set back during the run would make `elapsed` negative; it then prints as 0.000.
  end = Decimal(end, static_cast<unsigned long>(elapsed < 0 ? 0 : elapsed / 1000), 8, ' ');
  *end++ = '.';
  end = Decimal(end, static_cast<unsigned long>(elapsed < 0 ? 0 : elapsed % 1000), 3, '0');
  *end++ = ']';
  *end++ = ' ';
  // The terminating zero stays out, as write takes a length.
  memcpy(end, message, sizeof message - 1);
  end += sizeof message - 1;
  const ssize_t written = write(STDOUT_FILENO, line, static_cast<size_t>(end - line));
  (void)written;
  RemoveNamedPipes();
  // _exit runs no atexit handlers and flushes no stdio buffers, neither of which is allowed in a
  // signal handler.
  _exit(2);
}

#ifdef KESTROLIN_WITH_PETSC
// The rank the launcher gave this process, for the time before MPI tells it (0 when none is set).
int LauncherRank()
{
  static const char* const variables[] = {"OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK"};
  for (const char* variable : variables)
    if (getenv(variable) != nullptr)
      return atoi(getenv(variable));
  return 0;
}

// PETSC_OPTIONS with every options file it names read by the server: what PETSc gets instead.
bool CheckedOptions(std::string& options, std::string& failure)
{
  const char* given = getenv("PETSC_OPTIONS");
  options.clear();
  // An unset variable is no failure: `options` stays empty.
  return given == nullptr || PetscOptions::Expand(given, "PETSC_OPTIONS", options, failure);
}

bool StartMpi(int* argc, char*** argv, std::string& failure)
{
  // Both pointers are null when StartPetsc calls this without a launcher.
  if (!runtime->StartMpi(argc, argv))
  {
    failure = "MPI cannot be started (MPI_Init failed); check the MPI installation";
    return false;
  }
  // Set only after success, since Finalize relies on it.
  mpiStarted = true;
  rank = runtime->Rank();
  size = runtime->Size();
  return true;
}

// Under a launcher: the module, MPI, rank 0's check of PETSC_OPTIONS (every rank learns its
// outcome) and PETSc on every rank.
void StartRanks(int* argc, char*** argv)
{
  // A provisional rank, so that a failure before MPI runs is still reported by the right process;
  // StartMpi replaces it with MPI's own.
  rank = LauncherRank();
  runtime = PetscModule::Load(startFailure);
  if (runtime == nullptr || !StartMpi(argc, argv, startFailure))
    return;
  std::string options;
  // Workers skip the check and count as passed; their `options` stays empty.
  const bool checked = rank != 0 || CheckedOptions(options, startFailure);
  // Rank 0 must reach this broadcast even when its check failed, or the workers would wait for it
  // in vain.
  if (runtime->Broadcast(checked ? 1 : 0) == 0)
  {
    if (rank != 0)
      startFailure = "rank 0 refused PETSC_OPTIONS (its log says why)";
    return;
  }
  petscStarted = runtime->StartPetsc(options.c_str());
  if (!petscStarted)
    startFailure = "PETSc cannot be started on every rank (PetscInitialize failed); check the "
                   "PETSc installation and PETSC_OPTIONS";
}
#endif
}

void Initialize(int* argc, char*** argv)
{
  // Taken on every run, before the slow start, as the zero of the elapsed time that EndByLauncher
  // prints.
  gettimeofday(&startTime, nullptr);
  launched = UnderLauncher();
#ifdef KESTROLIN_WITH_PETSC
  if (launched)
    StartRanks(argc, argv);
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

bool StartFailed()
{
#ifdef KESTROLIN_WITH_PETSC
  // An empty text means success, so each failing path of StartRanks has to leave a sentence in
  // `startFailure`.
  if (!launched || startFailure.empty())
    return false;
  Log(1, "[Error] Start under mpirun: %s", startFailure.c_str());
  return true;
#else
  return false;
#endif
}

bool StartPetsc(std::string& failure)
{
#ifdef KESTROLIN_WITH_PETSC
  if (petscStarted)
    return true;
  std::string options;
  // The options are checked before the module is loaded, so a refused value leaves MPI unstarted.
  if (!CheckedOptions(options, failure))
    return false;
  // A module or MPI left from an earlier failed attempt is used again, not started twice.
  if (runtime == nullptr)
    runtime = PetscModule::Load(failure);
  if (runtime == nullptr || (!mpiStarted && !StartMpi(nullptr, nullptr, failure)))
    return false;
  petscStarted = runtime->StartPetsc(options.c_str());
  if (!petscStarted)
    failure = "PETSc cannot be started (MPI_Init or PetscInitialize failed); run the server "
              "under mpirun or check the MPI installation";
  return petscStarted;
#else
  failure = "this build has no PETSc";
  return false;
#endif
}

PetscSystem* NewPetscSystem()
{
#ifdef KESTROLIN_WITH_PETSC
  if (petscStarted)
    return runtime->NewSystem();
#endif
  return nullptr;
}

void HandleLauncherSignals()
{
  // Workers keep the signal handling they already have.
  if (!launched || rank != 0)
    return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  // The handler never returns to the interrupted code, so no restart flag is set.
  action.sa_handler = EndByLauncher;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

int ServeAsWorker()
{
#ifdef KESTROLIN_WITH_PETSC
  if (!petscStarted)
  {
    fprintf(stderr, "Kestrolin rank %i: %s\n", rank, startFailure.c_str());
    return 2;
  }
  return runtime->ServeAsWorker();
#else
  return 0;
#endif
}

void Finalize()
{
#ifdef KESTROLIN_WITH_PETSC
  // Clearing the flags below makes a second call do nothing.
  if (runtime != nullptr && mpiStarted)
    runtime->Finalize();
  petscStarted = false;
  mpiStarted = false;
#endif
}
}
}
