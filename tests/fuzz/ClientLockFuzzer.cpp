// libFuzzer target: the client lock's rules under any order of events. Every input byte is one
// event on one lock file: a server makes (or replaces) it, marks its session taken, finds that
// its client did not hold it, ends and removes it, or something else takes the path; one of four
// clients tries the lock or lets it go. After every event:
//  - no two clients hold the lock of the same file;
//  - no client gets the lock of a file whose session is taken (marked, or held by the server);
//  - a client never creates the file;
// and every input ends with every descriptor it opened closed.

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Wire/ClientLock.h"

using namespace kestrolin;

namespace
{
std::string directory;
std::string path, scratch;

int OpenDescriptors()
{
  int count = 0;
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr)
    return -1;
  while (readdir(listing) != nullptr)
    ++count;
  closedir(listing);
  return count;
}

// The inode of the file a descriptor has open, or 0.
ino_t Inode(int descriptor)
{
  struct stat info;
  return descriptor >= 0 && fstat(descriptor, &info) == 0 ? info.st_ino : 0;
}

void RemovePath()
{
  unlink(path.c_str());
  rmdir(path.c_str());
  unlink(scratch.c_str());
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  char pattern[] = "/tmp/kestrolin-lock-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    abort();
  directory = pattern;
  path = directory + "/KestrolinData" + Wire::clientLockSuffix;
  scratch = path + ".new";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  RemovePath();
  const int before = OpenDescriptors();
  int server = -1;          // the server's descriptor of its lock file
  bool serverHolds = false; // the server took the lock (its client did not hold it)
  bool marked = false;      // the server marked the file of `server`
  int clients[4] = {-1, -1, -1, -1};
  for (size_t at = 0; at < size; ++at)
  {
    const int event = data[at] % 8, who = data[at] / 8 % 4;
    switch (event)
    {
    case 0: // a server starts: makes the file or replaces it
    {
      if (server >= 0)
        close(server);
      char made[PATH_MAX];
      server = Wire::CreateClientLock(path.c_str(), made, sizeof made);
      serverHolds = marked = false;
      break;
    }
    case 1: // the server ends and removes its file
      if (server >= 0)
        close(server);
      server = -1;
      serverHolds = marked = false;
      unlink(path.c_str());
      break;
    case 2:
      if (server >= 0)
      {
        Wire::MarkSessionTaken(server);
        marked = true;
      }
      break;
    case 3: // the server looks whether its client held the lock; its stream's writer is alive
      if (server >= 0)
      {
        int ends[2];
        if (pipe(ends) != 0)
          abort();
        serverHolds = Wire::ClientLockWasFree(server, ends[0]) || serverHolds;
        close(ends[0]);
        close(ends[1]);
      }
      break;
    case 4: // client `who` tries
    {
      if (clients[who] >= 0)
        break;
      struct stat info;
      const bool existed = lstat(path.c_str(), &info) == 0;
      const Wire::LockAttempt attempt = Wire::TryClientLock(path.c_str());
      if (!existed && lstat(path.c_str(), &info) == 0)
        abort(); // a client created the file
      if (attempt.status != Wire::LockStatus::Held)
        break;
      const ino_t inode = Inode(attempt.descriptor);
      for (int other = 0; other < 4; ++other)
        if (clients[other] >= 0 && Inode(clients[other]) == inode)
          abort(); // two holders of one file's lock
      if (server >= 0 && Inode(server) == inode && (marked || serverHolds))
        abort(); // the lock of a taken session
      clients[who] = attempt.descriptor;
      break;
    }
    case 5: // client `who` ends its session
      if (clients[who] >= 0)
        close(clients[who]);
      clients[who] = -1;
      break;
    case 6: // something else takes the path: a directory; making a lock file must then fail
      if (server >= 0)
        close(server);
      server = -1;
      serverHolds = marked = false;
      unlink(path.c_str());
      mkdir(path.c_str(), 0700);
      break;
    case 7: // a FIFO at the path: a client must not block on it nor take it for a lock
      if (server >= 0)
        close(server);
      server = -1;
      serverHolds = marked = false;
      RemovePath();
      mkfifo(path.c_str(), 0600);
      break;
    }
  }
  for (int& client : clients)
    if (client >= 0)
      close(client);
  if (server >= 0)
    close(server);
  RemovePath();
  if (OpenDescriptors() != before)
    abort();
  return 0;
}
