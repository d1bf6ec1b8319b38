// The client lock's rule on real files: the server's lock file (fresh, private, replacing one left
// behind in one rename, never something else), a client's attempts (absent, held, busy, marked),
// and the checks of a lock whose file has been replaced.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Process.h"
#include "Wire/ClientLock.h"

using namespace kestrolin;

namespace
{
ino_t Inode(const std::string& path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

struct LockFile
{
  TemporaryDirectory directory;
  std::string path = directory / "KestrolinData.client";
  char scratch[PATH_MAX];
  int Create() { return Wire::CreateClientLock(path.c_str(), scratch, sizeof scratch); }
};
}

TEST(ClientLock, TheServersFileIsFreshPrivateAndReplacesOneLeftBehind)
{
  LockFile lock;
  umask(022);
  const int first = lock.Create();
  ASSERT_GE(first, 0) << strerror(errno);
  struct stat info;
  ASSERT_EQ(lstat(lock.path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_FALSE(Exists(lock.path + ".new"));

  // One left behind by a server killed during a session: held by a waiting client, marked.
  const Wire::LockAttempt waiting = Wire::TryClientLock(lock.path.c_str());
  ASSERT_EQ(waiting.status, Wire::LockStatus::Held);
  Wire::MarkSessionTaken(first);
  const ino_t stale = Inode(lock.path);
  WriteFile(lock.path + ".new", "left by a server killed while it made its lock file");
  const int second = lock.Create();
  ASSERT_GE(second, 0) << strerror(errno);
  EXPECT_NE(Inode(lock.path), stale);
  EXPECT_EQ(ReadFile(lock.path), "") << "the new file is not marked";
  EXPECT_FALSE(Exists(lock.path + ".new"));
  // The waiting client's lock is no longer the one at the path; the new one is free.
  EXPECT_FALSE(Wire::LockStillAt(waiting.descriptor, lock.path.c_str()));
  const Wire::LockAttempt next = Wire::TryClientLock(lock.path.c_str());
  EXPECT_EQ(next.status, Wire::LockStatus::Held);
  for (int descriptor : {first, second, waiting.descriptor, next.descriptor})
    close(descriptor);
}

TEST(ClientLock, SomethingElseInTheWayIsNeverReplaced)
{
  for (const char* what : {"directory", "symbolic link", "FIFO"})
  {
    LockFile lock;
    const std::string target = lock.directory / "target";
    WriteFile(target, "keep");
    if (std::string(what) == "directory")
      ASSERT_EQ(mkdir(lock.path.c_str(), 0700), 0);
    else if (std::string(what) == "symbolic link")
      ASSERT_EQ(symlink(target.c_str(), lock.path.c_str()), 0);
    else
      ASSERT_EQ(mkfifo(lock.path.c_str(), 0600), 0);
    EXPECT_EQ(lock.Create(), -1) << what;
    EXPECT_EQ(errno, EEXIST) << what;
    EXPECT_EQ(ReadFile(target), "keep") << what;
    // A client neither follows the link nor locks what is there.
    EXPECT_NE(Wire::TryClientLock(lock.path.c_str()).status, Wire::LockStatus::Held) << what;
  }
}

TEST(ClientLock, AClientsAttemptsAbsentHeldBusyAndMarked)
{
  LockFile lock;
  EXPECT_EQ(Wire::TryClientLock(lock.path.c_str()).status, Wire::LockStatus::Absent);
  EXPECT_FALSE(Exists(lock.path)) << "a client never creates the lock file";
  const int server = lock.Create();
  ASSERT_GE(server, 0);

  const Wire::LockAttempt first = Wire::TryClientLock(lock.path.c_str());
  ASSERT_EQ(first.status, Wire::LockStatus::Held);
  EXPECT_EQ(Wire::TryClientLock(lock.path.c_str()).status, Wire::LockStatus::Busy);

  // The server sees the client's lock held while the client is connected.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_FALSE(Wire::ClientLockWasFree(server, ends[0]));
  Wire::MarkSessionTaken(server);
  close(first.descriptor);
  // Once the session's client let the lock go, the mark still tells a late client.
  EXPECT_EQ(Wire::TryClientLock(lock.path.c_str()).status, Wire::LockStatus::Busy);

  // A client that never took the lock: the server takes it, while the client is there.
  EXPECT_TRUE(Wire::ClientLockWasFree(server, ends[0]));
  close(ends[1]);
  close(ends[0]);
  close(server);
}

TEST(ClientLock, AClientThatHasGoneTellsNothingByItsFreeLock)
{
  LockFile lock;
  const int server = lock.Create();
  ASSERT_GE(server, 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[1]); // the client has closed its end of the data stream
  EXPECT_FALSE(Wire::ClientLockWasFree(server, ends[0]));
  EXPECT_EQ(Wire::TryClientLock(lock.path.c_str()).status, Wire::LockStatus::Held)
    << "the server did not take the lock";
  close(ends[0]);
  close(server);
}
