#include "FemPipes.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BridgeError.h"
#include "ExitCleanup.h"

namespace
{
// Held for the life of the process; a second bridge on the same directory fails here. A bridge
// that ends removes the lock file, so the lock counts only while the locked file is still the one
// at the path.
void TakeLock(const std::string& lockPath)
{
  while (true)
  {
    int descriptor = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
      throw BridgeError("cannot open the lock file " + lockPath + ": " + strerror(errno));
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0)
    {
      close(descriptor);
      throw BridgeError("another fem_bridge already serves the pipes beside " + lockPath);
    }
    struct stat locked, present;
    if (fstat(descriptor, &locked) == 0 && lstat(lockPath.c_str(), &present) == 0 &&
        locked.st_dev == present.st_dev && locked.st_ino == present.st_ino)
      break;
    close(descriptor); // removed by the bridge that held it: take the new one
  }
  ExitCleanup::AddOwnedPath(lockPath);
}

void CreateFifo(const std::string& path)
{
  struct stat info;
  if (lstat(path.c_str(), &info) == 0)
  {
    if (!S_ISFIFO(info.st_mode))
      throw BridgeError(path + " exists and is not a FIFO; not replacing it");
    unlink(path.c_str()); // left behind by a bridge that was killed
  }
  ExitCleanup::AddOwnedPath(path);
  if (mkfifo(path.c_str(), 0600) != 0)
    throw BridgeError("cannot create the FIFO " + path + ": " + strerror(errno));
  if (chmod(path.c_str(), 0600) != 0)
    throw BridgeError("cannot set the mode of " + path + ": " + strerror(errno));
}

FILE* OpenFifo(const std::string& path, int flags, const char* mode)
{
  int descriptor;
  while ((descriptor = open(path.c_str(), flags | O_CLOEXEC)) < 0)
    if (errno != EINTR)
      throw BridgeError("cannot open " + path + ": " + strerror(errno));
  FILE* stream = fdopen(descriptor, mode);
  if (stream == nullptr)
  {
    close(descriptor);
    throw BridgeError("cannot attach a stream to " + path);
  }
  return stream;
}
}

void TakeBridgeLock(const std::string& directory)
{
  TakeLock(directory + "/FEMBridge.lock");
}

FemPipes CreateFemPipes(const std::string& directory)
{
  FemPipes pipes;
  pipes.dataPath = directory + "/FEMData";
  pipes.resultPath = directory + "/FEMResult";
  CreateFifo(pipes.dataPath);
  CreateFifo(pipes.resultPath);
  return pipes;
}

void ConnectFemPipes(FemPipes& pipes)
{
  pipes.data = OpenFifo(pipes.dataPath, O_RDONLY, "rb");
  pipes.result = OpenFifo(pipes.resultPath, O_WRONLY, "wb");
}

void CloseFemPipes(FemPipes& pipes)
{
  if (pipes.result != nullptr)
    fclose(pipes.result);
  if (pipes.data != nullptr)
    fclose(pipes.data);
  pipes.result = nullptr;
  pipes.data = nullptr;
}
