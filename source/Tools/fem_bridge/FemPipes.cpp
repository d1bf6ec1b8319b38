#include "FemPipes.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "Wire/ToolError.h"
#include "ExitCleanup.h"
#include "Wire/ClientLock.h"
#include "Wire/FemProtocol.h"
#include "Wire/Fifo.h"
#include "Wire/PipeDirectory.h"

using namespace kestrolin;

namespace
{
// Held for the life of the process; a second bridge on the same directory fails here.
void TakeLock(const std::string& lockPath)
{
  if (Wire::TakeLock(lockPath.c_str()) < 0)
  {
    if (errno == EBUSY)
      throw Wire::ToolError("another fem_bridge already serves the pipes beside " + lockPath);
    throw Wire::ToolError("cannot open the lock file " + lockPath + ": " + strerror(errno));
  }
  ExitCleanup::AddOwnedPath(lockPath);
}

void CreateFifo(const std::string& path)
{
  // A FIFO left behind by a bridge that was killed is replaced.
  if (!Wire::ClearStaleFifo(path.c_str()))
  {
    if (errno == EEXIST)
      throw Wire::ToolError(path + " exists and is not a FIFO; not replacing it");
    throw Wire::ToolError("cannot create the FIFO " + path + ": " + strerror(errno));
  }
  // Owned before it exists, so a signal never leaves it behind.
  ExitCleanup::AddOwnedPath(path);
  bool created;
  if (!Wire::MakeFifo(path.c_str(), created))
  {
    const int reason = errno;
    if (!created)
    {
      ExitCleanup::ReleaseOwnedPath(path, false); // whatever is there now is not ours
      throw Wire::ToolError("cannot create the FIFO " + path + ": " + strerror(reason));
    }
    throw Wire::ToolError("cannot set the mode of " + path + ": " + strerror(reason));
  }
}

// Opens the bridge's end of a FIFO once a client opens the other end, then removes the FIFO from
// the directory: the open ends keep working, and no second client can join the session.
FILE* ConnectFifo(const std::string& path, int flags, const char* mode)
{
  int descriptor = Wire::ConnectFifo(path.c_str(), flags);
  if (descriptor < 0)
    throw Wire::ToolError("cannot open " + path + ": " + strerror(errno));
  ExitCleanup::ReleaseOwnedPath(path, true);
  FILE* stream = fdopen(descriptor, mode);
  if (stream == nullptr)
  {
    close(descriptor);
    throw Wire::ToolError("cannot attach a stream to " + path);
  }
  return stream;
}

// The bridge's end of FEMResult, once the client has FEMData open: opened as the clients open a
// FIFO for writing (Wire::OpenFifoWriter, without blocking), so a client that has gone, or that
// never opens FEMResult, ends the wait instead of holding the bridge for ever. A client that has
// closed FEMData has gone; one that has not opened FEMResult within `wait` seconds is given up.
// The stream then writes blocking, as the bridge always wrote its answers.
FILE* ConnectResult(const std::string& path, int data, double wait)
{
  const double deadline = Wire::Now() + wait;
  int descriptor;
  while ((descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)) < 0)
  {
    if (errno != ENXIO && errno != EINTR)
      throw Wire::ToolError("cannot open " + path + ": " + strerror(errno));
    pollfd request = {data, POLLIN, 0};
    if (poll(&request, 1, 0) > 0 && (request.revents & (POLLHUP | POLLERR)) != 0)
      throw Wire::ToolError("the FEM client closed FEMData before it opened " + path +
                            ": it has gone; nothing to serve");
    if (Wire::Now() > deadline)
      throw Wire::ToolError("the FEM client opened FEMData but not " + path + " within " +
                            Wire::SecondsText(wait) + " s (--wait sets this wait); a FEM client "
                            "opens both, FEMData first");
    usleep(Wire::fifoPollPause);
  }
  const Wire::FifoOpening opened = Wire::RequireFifoDescriptor(descriptor);
  if (opened.status != Wire::FifoStatus::Opened)
    throw Wire::ToolError(path + " is not a FIFO any more; not serving it");
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0)
  {
    const int reason = errno;
    close(descriptor);
    throw Wire::ToolError("cannot set up " + path + ": " + strerror(reason));
  }
  ExitCleanup::ReleaseOwnedPath(path, true);
  FILE* stream = fdopen(descriptor, "wb");
  if (stream == nullptr)
  {
    close(descriptor);
    throw Wire::ToolError("cannot attach a stream to " + path);
  }
  return stream;
}

// The client lock beside FEMData (call with the bridge lock held, before the FIFOs exist); its
// descriptor stays open for the life of the process.
int CreateClientLock(const std::string& dataPath)
{
  const std::string path = dataPath + Wire::clientLockSuffix;
  char scratch[PATH_MAX];
  ExitCleanup::AddOwnedPath(path);
  ExitCleanup::AddOwnedPath(path + ".new");
  const int descriptor = Wire::CreateClientLock(path.c_str(), scratch, sizeof scratch);
  if (descriptor < 0)
    throw Wire::ToolError("cannot create the client lock " + path + ": " +
                          (errno == EEXIST ? "something that is not a lock file is in the way"
                                           : strerror(errno)));
  return descriptor;
}
}

void TakeBridgeLock(const std::string& directory)
{
  TakeLock(Wire::PipePath(directory, Wire::femBridgeLock));
}

FemPipes CreateFemPipes(const std::string& directory)
{
  FemPipes pipes;
  pipes.dataPath = Wire::PipePath(directory, Wire::femDataPipe);
  pipes.resultPath = Wire::PipePath(directory, Wire::femResultPipe);
  pipes.clientLock = CreateClientLock(pipes.dataPath);
  CreateFifo(pipes.dataPath);
  CreateFifo(pipes.resultPath);
  return pipes;
}

bool ConnectFemPipes(FemPipes& pipes, double wait)
{
  pipes.data = ConnectFifo(pipes.dataPath, O_RDONLY, "rb");
  pipes.result = ConnectResult(pipes.resultPath, fileno(pipes.data), wait);
  Wire::MarkSessionTaken(pipes.clientLock);
  return !Wire::ClientLockWasFree(pipes.clientLock, fileno(pipes.data));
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
