#pragma once

// The Unix-domain stream socket a server offers beside its FIFOs (header-only, shared by the
// server and the clients).
//
// The server listens on "<data pipe path>.socket" (mode 0600, in the same private directory),
// accepts one connection of a peer of its own user, then removes the path and closes the
// listener. The session runs the byte protocol of the FIFOs over that one connection: the client
// writes its commands and reads the answers on it. A client takes the client lock
// (Wire/ClientLock.h) before it connects.

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrolin
{
namespace Wire
{
// The socket of a server is the path of its data pipe with this suffix.
const char* const socketSuffix = ".socket";

// The longest path a socket address holds (sun_path less its terminating zero).
const size_t socketPathLimit = sizeof(sockaddr_un::sun_path) - 1;

// The address of the socket at `path`; false (nothing written) when the path is too long.
inline bool SocketAddress(const char* path, sockaddr_un& address)
{
  const size_t length = strlen(path);
  if (length > socketPathLimit)
    return false;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path, length + 1);
  return true;
}

// Connects to the socket at `path` without waiting: a non-blocking descriptor, or -1 with errno
// set (ENOENT: no socket there; ECONNREFUSED: nobody listens, a socket left behind by a server
// that ended; EAGAIN: the server's queue of connections is full; ENAMETOOLONG: the path does not
// fit an address).
inline int ConnectSocket(const char* path)
{
  sockaddr_un address;
  if (!SocketAddress(path, address))
  {
    errno = ENAMETOOLONG;
    return -1;
  }
  int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (descriptor < 0)
    return -1;
  int connected;
  while ((connected = connect(descriptor, reinterpret_cast<const sockaddr*>(&address),
                              sizeof address)) != 0 &&
         errno == EINTR)
  {
  }
  if (connected != 0)
  {
    const int reason = errno;
    close(descriptor);
    errno = reason;
    return -1;
  }
  return descriptor;
}
}
}
