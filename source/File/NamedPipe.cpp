#include "File/NamedPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include <omp.h>

#include "Basic/Log.h"
#include "Basic/ParallelRegion.h"
#include "File/File.h"
#include "Wire/Fifo.h"

namespace kestrolin
{
namespace
{
// Paths to remove on the way out, in the order registered (lock file, then its FIFO). Fixed
// storage, so the signal handler needs no allocation. A slot counts only while it is armed.
const int registrySlots = 8;
char registry[registrySlots][PATH_MAX];
std::atomic<bool> armed[registrySlots];
std::atomic<int> registered{0};
std::mutex registering; // the two pipe sections register at the same time

// Registers path for removal; returns its slot, or -1 when the registry is full.
int Register(const char* path)
{
  std::lock_guard<std::mutex> guard(registering);
  int slot = registered.load();
  if (slot >= registrySlots)
    return -1;
  strcpy(registry[slot], path);
  armed[slot] = true;
  registered.store(slot + 1);
  return slot;
}

void Disarm(int slot)
{
  if (slot >= 0)
    armed[slot] = false;
}

// Takes the lock "<path>.lock" for the life of the process. False when another live server
// holds it.
bool TakeLock(const char* path, char* lockPath)
{
  if (snprintf(lockPath, PATH_MAX, "%s%s", path, Wire::lockSuffix) >= PATH_MAX)
  {
    errno = ENAMETOOLONG;
    return false;
  }
  return Wire::TakeLock(lockPath) >= 0; // kept open, and so held, until the process ends
}

// Removes a connected FIFO from the directory: the open ends keep working, and nobody can open
// the pipe any more. It is no longer removed at the end, since the path may be someone else's by
// then. Unlinked before it is disarmed, so a signal in between cannot leave it behind.
void RemoveConnectedFifo(const char* path)
{
  std::lock_guard<std::mutex> guard(registering);
  for (int slot = 0; slot < registered.load(); ++slot)
    if (armed[slot] && strcmp(registry[slot], path) == 0)
    {
      unlink(path);
      Disarm(slot);
    }
}

void EndBySignal(int signal)
{
  RemoveNamedPipes();
  struct sigaction defaultAction;
  memset(&defaultAction, 0, sizeof defaultAction);
  defaultAction.sa_handler = SIG_DFL;
  sigaction(signal, &defaultAction, nullptr);
  raise(signal);
}
}

bool CreateFifo(const char* path)
{
  char lockPath[PATH_MAX];
  if (!TakeLock(path, lockPath))
    return false;
  Register(lockPath);
  if (!Wire::ClearStaleFifo(path))
    return false;
  // Registered before it exists, so a signal never leaves it behind.
  int slot = Register(path);
  bool created;
  const bool made = Wire::MakeFifo(path, created);
  if (!created)
    Disarm(slot); // whatever is there now is not ours
  return made;
}

void RemoveNamedPipes()
{
  int count = registered.exchange(0);
  for (int slot = count - 1; slot >= 0; --slot)
    if (armed[slot])
      unlink(registry[slot]);
}

void InstallPipeSignalHandlers()
{
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = EndBySignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void PipeSetUp::ReleaseOther(int section)
{
  const int other = 1 - section;
  int poke = -1;
  // Opening the other FIFO for reading and writing completes the other section's open whichever
  // end it waits on; the descriptor stays open until that section has seen it.
  while (!finished[other])
  {
    if (poke < 0 && created[other])
      poke = open(paths[other], O_RDWR | O_NONBLOCK | O_CLOEXEC);
    usleep(1000);
  }
  if (poke >= 0)
    close(poke);
}

bool PipeSetUp::AwaitBothCreated(int section)
{
  const int other = 1 - section;
  while (together && !created[other] && !abandoned)
    usleep(200);
  return !abandoned;
}

void ConnectPipes(File& dataPipe, const char* dataName, File& resultPipe, const char* resultName)
{
  PipeSetUp setUp;
  ParallelExceptionCarrier carrier;
  File* files[2] = {&dataPipe, &resultPipe};
  const char* names[2] = {dataName, resultName};
  auto connect = [&](int section) {
    if (omp_get_num_threads() < 2)
      setUp.together = false; // the other section has not started and will not until this ends
    carrier.Run([&] {
      try
      {
        files[section]->NamedPipe(names[section], section + 1, &setUp, section);
        if (files[section]->IsOpen())
          RemoveConnectedFifo(setUp.paths[section]);
      }
      catch (...)
      {
        setUp.abandoned = true;
        setUp.finished[section] = true;
        setUp.ReleaseOther(section);
        throw;
      }
      setUp.finished[section] = true;
    });
  };
#pragma omp parallel sections num_threads(2)
  {
#pragma omp section
    connect(0);
#pragma omp section
    connect(1);
  }
  for (const char* failure : setUp.failures)
    if (failure[0] != '\0')
      Log(1, "%s", failure);
  carrier.Rethrow();
}
}
