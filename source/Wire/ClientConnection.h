#pragma once

// How a client connects to a server, for every client (header-only): the client lock first
// (Wire/ClientLock.h), then the server's socket when it offers one and the caller speaks it
// (Wire/Socket.h), else the data FIFO and then the result FIFO (Wire/Fifo.h). Nothing is ever
// created at the server's paths; every wait ends at the caller's deadline.

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Wire/ClientLock.h"
#include "Wire/Fifo.h"
#include "Wire/Socket.h"

namespace kestrolin
{
namespace Wire
{
enum class ConnectionStatus
{
  Connected,
  Missing,    // nothing at `path` until the deadline, or the path cannot be looked at (`error`)
  NotFifo,    // something other than a FIFO is at `path`
  NoReader,   // the data FIFO is there, but nobody read it until the deadline
  Busy,       // another client held the client lock at `path`: the server's session is taken
  ResultGone, // the result FIFO went away between the look at it and its opening
  Failed      // a call failed at `path`; `error` holds errno
};

struct ServerConnection
{
  ConnectionStatus status = ConnectionStatus::Missing;
  int data = -1;   // the client writes here: the socket, or the data FIFO
  int result = -1; // the client reads here: a second descriptor of the socket, or the result FIFO
  int lock = -1;   // the client lock, held until CloseConnection; -1 for a server without one
  bool socket = false;
  int error = 0;
  std::string path; // the path the status is about
};

// Closes the pipes (or the socket), then gives up the lock.
inline void CloseConnection(ServerConnection& connection)
{
  for (int* descriptor : {&connection.result, &connection.data, &connection.lock})
  {
    if (*descriptor >= 0)
      close(*descriptor);
    *descriptor = -1;
  }
  connection.socket = false;
}

namespace Connecting
{
inline ServerConnection Ended(ServerConnection& connection, ConnectionStatus status,
                                const std::string& path, int error)
{
  CloseConnection(connection);
  connection.status = status;
  connection.path = path;
  connection.error = error;
  return connection;
}

// The result FIFO, once the data pipe is open: it must be there by the deadline.
inline ConnectionStatus OpenResult(ServerConnection& connection, const std::string& resultPath,
                                   double deadline)
{
  const FifoOpening found = AwaitFifo(resultPath.c_str(), deadline);
  if (found.status == FifoStatus::Opened)
  {
    const FifoOpening opened = OpenFifoReader(resultPath.c_str());
    connection.result = opened.descriptor;
    connection.error = opened.error;
    if (opened.status == FifoStatus::Opened)
      return ConnectionStatus::Connected;
    if (opened.status == FifoStatus::Missing)
      return ConnectionStatus::ResultGone;
    return opened.status == FifoStatus::NotFifo ? ConnectionStatus::NotFifo
                                                : ConnectionStatus::Failed;
  }
  connection.error = found.error;
  return found.status == FifoStatus::NotFifo ? ConnectionStatus::NotFifo
                                             : ConnectionStatus::Missing;
}
}

// Connects to the server of `dataPath` and `resultPath`, waiting until `deadline` for a server
// that is starting, for the client lock and for the data FIFO to be read. Over the socket when
// `socketWanted`, the lock is held and the server offers one; the socket's descriptor is then
// non-blocking, as the data FIFO's. A data FIFO without a lock file beside it belongs to a server
// that predates the client lock: it is opened without the lock.
//
// Each round looks at the data FIFO first and at the lock file after, since a server creates its
// lock file before its FIFOs. A lock whose file has been replaced (a new server in the place of
// one that ended) is given up and taken again; one whose file the server has marked (another
// client has the session) is given up. A caller that plays a client without the lock (a test of
// how the server meets one) passes `lockWanted` false: the FIFOs are then opened without it.
inline ServerConnection ConnectToServer(const std::string& dataPath, const std::string& resultPath,
                                        double deadline, bool socketWanted,
                                        bool lockWanted = true)
{
  using namespace Connecting;
  const std::string lockPath = dataPath + clientLockSuffix;
  const std::string socketPath = dataPath + socketSuffix;
  ServerConnection connection;
  bool busy = false, fifoSeen = false;
  while (true)
  {
    struct stat info;
    const bool dataThere = lstat(dataPath.c_str(), &info) == 0;
    if (!dataThere && errno != ENOENT)
      return Ended(connection, ConnectionStatus::Missing, dataPath, errno);
    if (dataThere && !S_ISFIFO(info.st_mode))
      return Ended(connection, ConnectionStatus::NotFifo, dataPath, 0);
    if (connection.lock >= 0 && !LockStillAt(connection.lock, lockPath.c_str()))
    {
      close(connection.lock);
      connection.lock = -1;
    }
    else if (connection.lock >= 0 && SessionTaken(connection.lock))
    {
      // A client without the lock took the session while this one waited.
      close(connection.lock);
      connection.lock = -1;
      busy = true;
    }
    bool unlocked = !lockWanted && dataThere; // a server without the lock file, or no lock wanted
    if (connection.lock < 0 && lockWanted)
    {
      const LockAttempt attempt = TryClientLock(lockPath.c_str());
      if (attempt.status == LockStatus::Failed)
        return Ended(connection, ConnectionStatus::Failed, lockPath, attempt.error);
      busy = busy || attempt.status == LockStatus::Busy;
      connection.lock = attempt.descriptor;
      unlocked = attempt.status == LockStatus::Absent && dataThere;
    }
    if (connection.lock >= 0 && socketWanted)
    {
      const int descriptor = ConnectSocket(socketPath.c_str());
      if (descriptor >= 0)
      {
        connection.data = descriptor;
        connection.result = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        if (connection.result < 0)
          return Ended(connection, ConnectionStatus::Failed, socketPath, errno);
        connection.socket = true;
        if (LockStillAt(connection.lock, lockPath.c_str()))
        {
          connection.status = ConnectionStatus::Connected;
          connection.path = socketPath;
          return connection;
        }
        CloseConnection(connection); // the lock was replaced meanwhile: this socket is not ours
      }
      // No socket, one left behind, or one that cannot take a connection: the FIFOs remain.
    }
    if (dataThere && (connection.lock >= 0 || unlocked))
    {
      fifoSeen = true;
      const int descriptor = open(dataPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
      if (descriptor >= 0)
      {
        const FifoOpening opened = RequireFifoDescriptor(descriptor);
        if (opened.status != FifoStatus::Opened)
          return Ended(connection, ConnectionStatus::NotFifo, dataPath, 0);
        connection.data = opened.descriptor;
        const ConnectionStatus result = OpenResult(connection, resultPath, deadline);
        if (result != ConnectionStatus::Connected)
          return Ended(connection, result, resultPath, connection.error);
        if (connection.lock < 0 || LockStillAt(connection.lock, lockPath.c_str()))
        {
          connection.status = ConnectionStatus::Connected;
          connection.path = dataPath;
          return connection;
        }
        CloseConnection(connection); // the lock was replaced meanwhile: these pipes are not ours
      }
      // ENXIO: nobody reads it yet; ENOENT: replaced or withdrawn meanwhile
      else if (errno != ENXIO && errno != ENOENT && errno != EINTR)
        return Ended(connection, ConnectionStatus::Failed, dataPath, errno);
    }
    if (Now() > deadline)
    {
      if (connection.lock < 0 && busy)
        return Ended(connection, ConnectionStatus::Busy, lockPath, EWOULDBLOCK);
      if (fifoSeen)
        return Ended(connection, ConnectionStatus::NoReader, dataPath, ENXIO);
      return Ended(connection, ConnectionStatus::Missing, dataPath, ENOENT);
    }
    usleep(fifoPollPause);
  }
}

// The directory of a pipe path, for messages ("." for a bare name).
inline std::string DirectoryOf(const std::string& path)
{
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}
}
