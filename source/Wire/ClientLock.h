#pragma once

// The client lock: one client per server session, shared by the servers (Kestrolin, fem_bridge)
// and every client (header-only).
//
// Beside its data pipe a server keeps the file "<data pipe path>.client" (mode 0600), created
// empty before its FIFOs and its socket exist and removed after them. A client opens that file
// (never creating it), takes flock(LOCK_EX | LOCK_NB) on it, checks that the file it locked is
// still the one at the path, and holds the lock until its session has ended; only then does it
// open the pipes or the socket. A second client finds the lock busy: another client has that
// server's session. Once a client has the session the server writes one byte into the file, so a
// client that gets the lock after the session's client let it go, a session that took less than
// its pause between two looks, also learns that the session is taken. A data FIFO without the
// file belongs to a server that predates the rule; a client then connects without the lock, as
// such a server's clients always did.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrolin
{
namespace Wire
{
// The client lock file of a server is the path of its data pipe with this suffix.
const char* const clientLockSuffix = ".client";

// ---- Server side --------------------------------------------------------------------------------

// Creates the client lock file at `path` (call with the server lock held) and returns its
// descriptor, or -1 with errno set (EEXIST: something other than a regular file is in the way).
// A lock file left by a server that no longer runs is replaced in one rename, so there is a lock
// file at the path at every moment once there was one: a client never takes the FIFOs of a live
// server for those of a server without the rule. The new file is made under `path` + ".new"
// (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600), which `scratch` receives (at least PATH_MAX bytes);
// the caller registers both paths for removal before calling.
inline int CreateClientLock(const char* path, char* scratch, size_t scratchSize)
{
  struct stat info;
  if (lstat(path, &info) == 0 && !S_ISREG(info.st_mode))
  {
    errno = EEXIST;
    return -1;
  }
  if (snprintf(scratch, scratchSize, "%s.new", path) >= static_cast<int>(scratchSize))
  {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (lstat(scratch, &info) == 0)
  {
    if (!S_ISREG(info.st_mode))
    {
      errno = EEXIST;
      return -1;
    }
    unlink(scratch); // left by a server killed while it made its lock file
  }
  int descriptor = open(scratch, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0)
    return -1;
  if (fchmod(descriptor, 0600) != 0 || rename(scratch, path) != 0)
  {
    const int reason = errno;
    close(descriptor);
    unlink(scratch);
    errno = reason;
    return -1;
  }
  return descriptor;
}

// Once a client is connected: true when the client did not hold the lock of `descriptor` (the
// server's own descriptor of the lock file), in which case the server now holds it, so that a
// later client learns that the session is taken. False when the client holds it, and when the
// client has closed its end of the stream `data` already (a FIFO without writers, a socket whose
// peer has shut down): a client that is gone may have held the lock until it went.
inline bool ClientLockWasFree(int descriptor, int data)
{
  pollfd request = {data, POLLIN | POLLRDHUP, 0};
  if (poll(&request, 1, 0) > 0 && (request.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0)
    return false;
  return flock(descriptor, LOCK_EX | LOCK_NB) == 0;
}

// Once a client has the session: marks the lock file `descriptor` as taken.
inline void MarkSessionTaken(int descriptor)
{
  const char taken = '1';
  ssize_t written = pwrite(descriptor, &taken, 1, 0);
  (void)written; // a mark that cannot be written leaves only the lock to tell
}

// ---- Client side --------------------------------------------------------------------------------

enum class LockStatus
{
  Held,   // the lock is the caller's: `descriptor` is open and must stay so for the session
  Absent, // no lock file at the path
  Busy,   // another client holds it, or has had the session (the file is marked)
  Failed  // the file cannot be opened or locked; `error` holds errno
};

struct LockAttempt
{
  LockStatus status;
  int descriptor; // -1 unless Held
  int error;
};

// True while the file locked through `descriptor` is the one at `path`: a server that ends removes
// its lock file, and the next server makes a new one, whose lock is another.
inline bool LockStillAt(int descriptor, const char* path)
{
  struct stat locked, current;
  return fstat(descriptor, &locked) == 0 && lstat(path, &current) == 0 &&
         locked.st_dev == current.st_dev && locked.st_ino == current.st_ino;
}

// Whether the server has marked the lock file of `descriptor`: another client has the session.
inline bool SessionTaken(int descriptor)
{
  struct stat info;
  return fstat(descriptor, &info) == 0 && info.st_size > 0;
}

// One attempt at the client lock of `path` without waiting. Never creates the file. A lock file
// the server has marked is Busy: the lock is not kept.
inline LockAttempt TryClientLock(const char* path)
{
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    int descriptor = open(path, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
    {
      if (errno == EINTR)
        continue;
      if (errno == ENOENT)
        return {LockStatus::Absent, -1, ENOENT};
      return {LockStatus::Failed, -1, errno};
    }
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))
    {
      close(descriptor); // not a lock file a server made
      return {LockStatus::Failed, -1, EINVAL};
    }
    int locked;
    while ((locked = flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR)
    {
    }
    if (locked != 0)
    {
      const int reason = errno;
      close(descriptor);
      if (reason == EWOULDBLOCK)
        return {LockStatus::Busy, -1, reason};
      return {LockStatus::Failed, -1, reason};
    }
    if (LockStillAt(descriptor, path))
    {
      if (!SessionTaken(descriptor))
        return {LockStatus::Held, descriptor, 0};
      close(descriptor);
      return {LockStatus::Busy, -1, EWOULDBLOCK};
    }
    close(descriptor); // replaced while it was opened: take the new one
  }
  return {LockStatus::Busy, -1, EWOULDBLOCK};
}
}
}
