#pragma once

#include <atomic>

#include <limits.h>

namespace kestrolin
{
class File;

// The FIFO layer under File::NamedPipe.
//
// Exclusivity: beside every FIFO lies "<path>.lock", held with flock while the server lives. A
// second server fails to take it; a killed server's lock dies with it, so its stale FIFO is
// replaced. The FIFO and its lock file are registered for removal on every way out: the normal
// end and the fatal path call RemoveNamedPipes, and SIGINT and SIGTERM run a handler that
// removes them before the signal ends the process.
//
// One client per session: ConnectPipes removes each FIFO from the directory as soon as the
// server's end of it is open, so nobody else can open the pipes of a session that has begun. The
// lock files stay until the end and keep a second server off those names.

// Takes the lock of `path` and creates the FIFO there with mode 0600, replacing a stale FIFO.
// False, with errno set, when another server holds the lock, something other than a FIFO is in
// the way, or the FIFO cannot be made.
bool CreateFifo(const char* path);

// Removes every registered FIFO and lock file (each once). Async-signal-safe.
void RemoveNamedPipes();

// SIGINT and SIGTERM remove the FIFOs and then end the process by the signal; SIGPIPE is
// ignored, so a write to a closed pipe fails with an error instead of killing the server.
void InstallPipeSignalHandlers();

// Links the two sections of the server's pipe set-up, which create and connect the data and the
// result pipe at the same time. When one section fails, the other must not wait for a client
// forever: the failing one opens the other's FIFO itself, which completes the other's open.
struct PipeSetUp
{
  std::atomic<bool> abandoned{false};
  std::atomic<bool> created[2] = {{false}, {false}};
  std::atomic<bool> finished[2] = {{false}, {false}};
  char paths[2][PATH_MAX] = {{0}, {0}};
  // False when the two sections run one after the other on a single thread.
  std::atomic<bool> together{true};
  // Why a section failed, logged on the calling thread once the region has ended.
  char failures[2][PATH_MAX + 128] = {{0}, {0}};

  // Called by a failing section: releases the other section's wait and returns once it ended.
  void ReleaseOther(int section);

  // Called by a section once its FIFO is created: waits until the other section has created its
  // FIFO too, so a client never finds a new FIFO beside a stale one. False when the other
  // section failed.
  bool AwaitBothCreated(int section);
};

// Creates and connects the data pipe (mode 1) and the result pipe (mode 2) in a parallel region
// of exactly two threads, one pipe per section: both FIFOs are created before either is opened,
// and each is removed from the directory once connected. Returns when both are connected. An
// exception of either section is carried out of the region and raised here.
void ConnectPipes(File& dataPipe, const char* dataName, File& resultPipe, const char* resultName);
}
