#pragma once

// The FIFO rules shared by the servers (Kestrolin, fem_bridge) and the clients (header-only).
//
// A server takes the lock "<fifo>.lock" (flock, held while it lives), replaces a FIFO left behind
// by a server that no longer runs, creates its FIFOs with mode 0600 and, once its end of a FIFO is
// open, removes that FIFO from the directory. A client never creates anything: it takes the
// client lock of the server's session (Wire/ClientLock.h, Wire/ClientConnection.h), waits a
// bounded time for the FIFOs to appear and to be served, and bounds every later wait: each answer
// by a deadline for the whole answer, each write by the time the server may take no data.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace kestrolin
{
namespace Wire
{
// ---- Server side --------------------------------------------------------------------------------

// The lock file of a FIFO is its path with this suffix.
const char* const lockSuffix = ".lock";

// Takes the exclusive lock of `lockPath` for the life of the process (the descriptor stays open).
// Returns the descriptor, or -1 with errno set: EBUSY when another live process holds the lock.
// A process that ends removes its lock file, so the lock only counts when the file locked is
// still the one at the path.
inline int TakeLock(const char* lockPath)
{
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    int descriptor = open(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
      return -1;
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0)
    {
      int reason = errno;
      close(descriptor);
      errno = reason == EWOULDBLOCK ? EBUSY : reason;
      return -1;
    }
    struct stat locked, current;
    if (fstat(descriptor, &locked) == 0 && lstat(lockPath, &current) == 0 &&
        locked.st_dev == current.st_dev && locked.st_ino == current.st_ino)
      return descriptor;
    close(descriptor); // removed by the process that held it: take the new one
  }
  errno = EBUSY;
  return -1;
}

// Removes a FIFO left behind by a server that no longer runs (call with its lock held). False
// with errno EEXIST when something other than a FIFO is at the path.
inline bool ClearStaleFifo(const char* path)
{
  struct stat info;
  if (lstat(path, &info) != 0)
    return errno == ENOENT;
  if (!S_ISFIFO(info.st_mode))
  {
    errno = EEXIST;
    return false;
  }
  return unlink(path) == 0 || errno == ENOENT;
}

// Creates the FIFO with mode 0600 whatever the umask. False with errno set on failure; `created`
// tells whether the FIFO was made (then it is the caller's to remove, even on failure).
inline bool MakeFifo(const char* path, bool& created)
{
  created = mkfifo(path, 0600) == 0;
  return created && chmod(path, 0600) == 0;
}

// Opens the server's end of a FIFO, blocking until a client opens the other end; -1 on failure.
inline int ConnectFifo(const char* path, int flags)
{
  int descriptor;
  do
    descriptor = open(path, flags | O_CLOEXEC);
  while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

// ---- Client side --------------------------------------------------------------------------------

// Seconds as the messages give them ("2", "0.5").
inline std::string SecondsText(double seconds)
{
  char text[32];
  snprintf(text, sizeof text, "%g", seconds);
  return text;
}

inline double Now()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// Pause between looks at a FIFO a client waits for, in microseconds.
const useconds_t fifoPollPause = 10000;

// The longest wait a client accepts, in seconds (11.6 days): a wait or time-out beyond it, or one
// that is not a finite number, is refused where it is set.
const double longestWait = 1e6;

// Polls the requests until the deadline: the poll result, 0 on time-out. One poll waits at most
// a day, so the milliseconds always fit an int whatever the deadline.
inline int WaitFor(pollfd* requests, nfds_t count, double deadline)
{
  while (true)
  {
    double left = deadline - Now();
    if (!(left > 0))
      return 0;
    const double milliseconds = left < 86400 ? left * 1000 : 86400e3;
    int ready = poll(requests, count, static_cast<int>(milliseconds) + 1);
    if (ready != 0 && !(ready < 0 && errno == EINTR))
      return ready;
  }
}

enum class FifoStatus
{
  Opened,
  Missing,  // nothing at the path until the deadline, or the path cannot be looked at
  NotFifo,  // something other than a FIFO is there
  NoReader, // the FIFO is there, but nobody reads it (until the deadline)
  Failed    // the open failed otherwise; see `error`
};

struct FifoOpening
{
  int descriptor; // -1 unless Opened
  FifoStatus status;
  int error; // errno of the failure (Missing, Failed, NoReader)
};

// Waits until the deadline for a FIFO at `path`.
inline FifoOpening AwaitFifo(const char* path, double deadline)
{
  struct stat info;
  while (lstat(path, &info) != 0)
  {
    if (errno != ENOENT || Now() > deadline)
      return {-1, FifoStatus::Missing, errno};
    usleep(fifoPollPause);
  }
  if (!S_ISFIFO(info.st_mode))
    return {-1, FifoStatus::NotFifo, 0};
  return {-1, FifoStatus::Opened, 0};
}

// A descriptor just opened must be a FIFO; closes it otherwise.
inline FifoOpening RequireFifoDescriptor(int descriptor)
{
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode))
  {
    close(descriptor);
    return {-1, FifoStatus::NotFifo, 0};
  }
  return {descriptor, FifoStatus::Opened, 0};
}

// Opens the FIFO at `path` for writing once a server reads it, waiting until the deadline for the
// FIFO to appear and to be read (a FIFO nobody reads is one left behind, or one of a server that
// is still starting). The descriptor is non-blocking, so every write can be bounded in time.
inline FifoOpening OpenFifoWriter(const char* path, double deadline)
{
  FifoOpening found = AwaitFifo(path, deadline);
  if (found.status != FifoStatus::Opened)
    return found;
  int descriptor;
  while ((descriptor = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)) < 0)
  {
    if (errno == ENOENT)
    {
      // replaced by a server that is starting: wait for the new one
      found = AwaitFifo(path, deadline);
      if (found.status != FifoStatus::Opened)
        return found;
    }
    else if (errno != ENXIO && errno != EINTR)
      return {-1, FifoStatus::Failed, errno};
    else if (Now() > deadline)
      return {-1, FifoStatus::NoReader, errno};
    usleep(fifoPollPause);
  }
  return RequireFifoDescriptor(descriptor);
}

// Opens the FIFO at `path` for reading without waiting for the server's end of it: a server that
// never opens that end shows as an answer that does not come. Missing when the FIFO is not there.
inline FifoOpening OpenFifoReader(const char* path)
{
  int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0)
    return {-1, errno == ENOENT ? FifoStatus::Missing : FifoStatus::Failed, errno};
  return RequireFifoDescriptor(descriptor);
}

enum class TransferStatus
{
  Done,
  Closed,  // the peer has gone (a write failed: see `error`; a read ended short)
  TimedOut // the peer did nothing for the whole time-out
};

// Writes all `count` bytes to a non-blocking descriptor; the peer must take some of them within
// `timeout` seconds, again and again. A large system takes as long to send as the server takes to
// read it, so a write is bounded by the server's silence, not by a deadline. `error` receives
// errno of a failed write.
inline TransferStatus WriteAll(int descriptor, const void* bytes, size_t count, double timeout,
                               int& error)
{
  const char* from = static_cast<const char*>(bytes);
  size_t sent = 0;
  double deadline = Now() + timeout;
  while (sent < count)
  {
    ssize_t written = write(descriptor, from + sent, count - sent);
    if (written > 0)
    {
      sent += static_cast<size_t>(written);
      deadline = Now() + timeout;
      continue;
    }
    if (written < 0 && errno == EINTR)
      continue;
    if (!(written < 0 && errno == EAGAIN))
    {
      error = written < 0 ? errno : EPIPE;
      return TransferStatus::Closed;
    }
    pollfd request = {descriptor, POLLOUT, 0};
    if (WaitFor(&request, 1, deadline) <= 0)
      return TransferStatus::TimedOut;
  }
  return TransferStatus::Done;
}

// Reads an answer of `count` bytes from the non-blocking `result` descriptor: until all are there
// (Done), the server closes the result pipe or ends, seen as nobody reading the `data` pipe any
// more (Closed), or the `deadline` (TimedOut): the whole answer must have come by then, however
// it trickles in. `received` counts the bytes read. Over a socket `result` and `data` are two
// descriptors of the one connection.
inline TransferStatus ReadAnswer(int result, int data, void* bytes, size_t count, double deadline,
                                 size_t& received)
{
  char* into = static_cast<char*>(bytes);
  received = 0;
  while (received < count)
  {
    pollfd requests[2] = {{result, POLLIN, 0}, {data, 0, 0}};
    if (WaitFor(requests, 2, deadline) <= 0)
      return TransferStatus::TimedOut;
    if (requests[0].revents == 0)
      return TransferStatus::Closed; // the server has ended
    ssize_t got = read(result, into + received, count - received);
    if (got == 0)
      return TransferStatus::Closed;
    if (got > 0)
      received += static_cast<size_t>(got);
    else if (errno != EAGAIN && errno != EINTR)
      return TransferStatus::Closed;
  }
  return TransferStatus::Done;
}
}
}
