#include "File/NamedPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "File/File.h"
#include "File/PipeDirectory.h"
#include "Wire/ClientLock.h"
#include "Wire/Fifo.h"
#include "Wire/Socket.h"

namespace kestrolin
{
#ifndef F_SETPIPE_SZ
#define F_SETPIPE_SZ 1031
#endif

namespace
{
// Pipe buffer the server asks for, in both directions: 640 KiB.
const int pipeBufferBytes = 655360;

// Paths to remove on the way out, in the order registered (locks, client lock, socket, FIFOs);
// removed in the reverse order. Fixed storage, so the signal handler needs no allocation. A slot
// counts only while it is armed.
const int registrySlots = 12;
char registry[registrySlots][PATH_MAX];
std::atomic<bool> armed[registrySlots];
std::atomic<int> registered{0};
std::mutex registering; // the FIFO waits withdraw their paths from their own threads

// Registers path for removal; returns its slot, or -1 when the registry is full. A path
// registered before (an earlier session's) is armed again in its slot.
int Register(const char* path)
{
  std::lock_guard<std::mutex> guard(registering);
  for (int slot = 0; slot < registered.load(); ++slot)
    if (strcmp(registry[slot], path) == 0)
    {
      armed[slot] = true;
      return slot;
    }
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

// Removes a registered path from the directory at once: open ends keep working, and nobody can
// open it any more. It is no longer removed at the end, since the path may be someone else's by
// then. Unlinked before it is disarmed, so a signal in between cannot leave it behind.
void Withdraw(const char* path)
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

[[noreturn]] void Fail(const char* format, const char* path, const char* reason)
{
  Log(1, format, path, reason);
  TRACE("Throw: File::exception_create", "ConnectPipes");
  throw File::ExceptionCreate();
}

// The locks this process holds, by path: taken once, kept for every later session.
const int heldLockSlots = 4;
char heldLocks[heldLockSlots][PATH_MAX];
int heldLockCount = 0;

// Takes the lock "<path>.lock" for the life of the process (the descriptor stays open). False
// with errno EBUSY when another live server holds it. With `keepHeld`, a lock this process has
// taken for an earlier session is kept as it is.
bool TakeFifoLock(const char* path, bool keepHeld = false)
{
  char lockPath[PATH_MAX];
  if (snprintf(lockPath, sizeof lockPath, "%s%s", path, Wire::lockSuffix) >= PATH_MAX)
  {
    errno = ENAMETOOLONG;
    return false;
  }
  if (keepHeld)
    for (int k = 0; k < heldLockCount; ++k)
      if (strcmp(heldLocks[k], lockPath) == 0)
        return true;
  if (Wire::TakeLock(lockPath) < 0)
    return false;
  Register(lockPath);
  if (keepHeld && heldLockCount < heldLockSlots)
    snprintf(heldLocks[heldLockCount++], PATH_MAX, "%s", lockPath);
  return true;
}

// The client lock of the session in progress (its descriptor), closed when the session ends.
int sessionClientLock = -1;

// Replaces a stale FIFO and creates the new one (call with its lock held).
bool MakeServerFifo(const char* path)
{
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

const char* CreationFailure(int error)
{
  return error == EBUSY    ? "another server holds it"
         : error == EEXIST ? "something that is not a FIFO is in the way"
                           : strerror(error);
}

// The client lock beside the data pipe; its descriptor stays open until the session ends.
int MakeClientLock(const char* dataPath)
{
  char path[PATH_MAX], scratch[PATH_MAX];
  if (snprintf(path, sizeof path, "%s%s", dataPath, Wire::clientLockSuffix) >= PATH_MAX ||
      snprintf(scratch, sizeof scratch, "%s.new", path) >= PATH_MAX)
    Fail("[Error] Client lock %s cannot be created: %s", dataPath, "the path is too long");
  Register(path);
  Register(scratch);
  const int descriptor = Wire::CreateClientLock(path, scratch, sizeof scratch);
  if (descriptor < 0)
    Fail("[Error] Client lock %s cannot be created: %s", path,
         errno == EEXIST ? "something that is not a lock file is in the way" : strerror(errno));
  return descriptor;
}

// Listens on the socket beside the data pipe (mode 0600): the non-blocking listener, or -1 when
// none is offered, which one log line tells.
int Listen(const char* socketPath)
{
  sockaddr_un address;
  if (!Wire::SocketAddress(socketPath, address))
  {
    Log(1, "Socket: not offered: %s is %zu bytes long, a socket path at most %zu; clients "
           "connect over the pipes",
        socketPath, strlen(socketPath), Wire::socketPathLimit);
    return -1;
  }
  struct stat info;
  const bool inTheWay = lstat(socketPath, &info) == 0 && !S_ISSOCK(info.st_mode);
  if (inTheWay || (!inTheWay && unlink(socketPath) != 0 && errno != ENOENT))
  {
    Log(1, "[Warning] Socket %s cannot be offered: %s; clients connect over the pipes", socketPath,
        inTheWay ? "something that is not a socket is in the way" : strerror(errno));
    return -1;
  }
  const int slot = Register(socketPath); // a socket left behind was removed above
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const bool bound =
    listener >= 0 && bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!bound || chmod(socketPath, 0600) != 0 || listen(listener, 4) != 0)
  {
    const int reason = errno;
    if (bound)
      Withdraw(socketPath);
    else
      Disarm(slot);
    if (listener >= 0)
      close(listener);
    Log(1, "[Warning] Socket %s cannot be offered: %s; clients connect over the pipes", socketPath,
        strerror(reason));
    return -1;
  }
  Log(1, "Socket: %s", socketPath);
  return listener;
}

// Which transport a client has claimed.
enum Claim : int
{
  Unclaimed,
  ByFifo,
  BySocket,
  Abandoned // a FIFO could not be opened before a client came
};

// The server's end of one FIFO, opened on a thread of its own: the open blocks until a client
// opens the other end, or until the rendezvous pokes it open itself.
struct FifoWait
{
  const char* path;
  int flags;
  int descriptor = -1;
  int error = 0;
  std::atomic<bool> done{false};
  std::thread thread;
};

// Everything ConnectPipes waits on: the two FIFO threads and the listener, and which one won.
struct Rendezvous
{
  FifoWait fifos[2]; // data, result
  std::atomic<int> claim{Unclaimed};
  std::atomic<bool> failed{false}; // a FIFO could not be opened
  int wake[2] = {-1, -1}; // written by a FIFO thread when it is done
  int listener = -1;
  const char* socketPath = nullptr;

  bool Claim(int transport)
  {
    int open = Unclaimed;
    return claim.compare_exchange_strong(open, transport);
  }

  // Thread of FIFO `which`: its open, then the claim of the session (the data FIFO) and the
  // removal of the FIFO from the directory.
  void Await(int which)
  {
    FifoWait& fifo = fifos[which];
    fifo.descriptor = Wire::ConnectFifo(fifo.path, fifo.flags);
    if (fifo.descriptor < 0)
    {
      fifo.error = errno;
      failed = true;
      Claim(Abandoned);
    }
    else if (which == 1 || Claim(ByFifo))
      Withdraw(fifo.path);
    fifo.done = true;
    const char byte = 0;
    ssize_t written = write(wake[1], &byte, 1);
    (void)written;
  }

  // The first connection of a peer of this user, or -1 when the FIFO thread woke the wait first.
  int AcceptOwnPeer()
  {
    while (claim == Unclaimed)
    {
      pollfd requests[2] = {{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
      if (poll(requests, listener >= 0 ? 2 : 1, -1) < 0 || (requests[0].revents & POLLIN))
      {
        char bytes[4];
        while (read(wake[0], bytes, sizeof bytes) > 0)
        {
        }
        continue;
      }
      if (!(requests[1].revents & POLLIN))
        continue;
      const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0)
        continue;
      ucred peer;
      socklen_t size = sizeof peer;
      if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
          peer.uid != geteuid())
      {
        Log(1, "[Warning] Socket %s: a connection of user %ld is refused (only user %lu may "
               "connect); the server goes on waiting",
            socketPath, size == sizeof peer ? static_cast<long>(peer.uid) : -1L,
            static_cast<unsigned long>(geteuid()));
        close(connection);
        continue;
      }
      if (Claim(BySocket))
        return connection;
      close(connection); // the FIFOs came first
    }
    return -1;
  }

  // Opens each FIFO whose thread still waits, completing its open, and joins both threads.
  void Release()
  {
    int pokes[2] = {-1, -1};
    for (int which = 0; which < 2; ++which)
    {
      while (!fifos[which].done && pokes[which] < 0)
      {
        // Open for reading and writing: that completes a wait on either end.
        pokes[which] = open(fifos[which].path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (pokes[which] < 0)
          usleep(1000); // the path is gone: the thread is past its open, or about to be
      }
    }
    Join();
    for (int poke : pokes)
      if (poke >= 0)
        close(poke);
  }

  void Join()
  {
    for (FifoWait& fifo : fifos)
      if (fifo.thread.joinable())
        fifo.thread.join();
  }

  // Waits until both FIFO ends are open; false when one of them failed. A client that closes its
  // end of the data pipe before the server's end of the result pipe is open has had its reading
  // end of the result pipe, if any, before the server's open began, which therefore waits for a
  // reader that never comes: that open is completed here, and the reader of its completion goes
  // at once, so the session reads what the client sent and an answer fails as to a client that
  // has closed its result pipe.
  bool AwaitFifos()
  {
    while (!(fifos[0].done && fifos[1].done) && !failed)
    {
      pollfd requests[2] = {{wake[0], POLLIN, 0},
                            {fifos[0].done ? fifos[0].descriptor : -1, 0, 0}};
      if (poll(requests, 2, -1) <= 0)
        continue;
      char bytes[4];
      while (read(wake[0], bytes, sizeof bytes) > 0)
      {
      }
      if ((requests[1].revents & (POLLHUP | POLLERR)) != 0)
        Release();
    }
    return !failed && claim == ByFifo;
  }

  void CloseFifoEnds()
  {
    for (FifoWait& fifo : fifos)
    {
      if (fifo.descriptor >= 0)
        close(fifo.descriptor);
      fifo.descriptor = -1;
      Withdraw(fifo.path);
    }
  }

  void CloseListener()
  {
    if (listener < 0)
      return;
    Withdraw(socketPath);
    close(listener); // connections still queued are reset
    listener = -1;
  }

  ~Rendezvous()
  {
    Join();
    for (int descriptor : wake)
      if (descriptor >= 0)
        close(descriptor);
  }
};

void AttachFifoEnds(Rendezvous& rendezvous, File& dataPipe, File& resultPipe)
{
  FifoWait* fifos = rendezvous.fifos;
  for (FifoWait& fifo : rendezvous.fifos)
    fcntl(fifo.descriptor, F_SETPIPE_SZ, pipeBufferBytes); // a refusal is not fatal
  const int data = fifos[0].descriptor, result = fifos[1].descriptor;
  fifos[0].descriptor = fifos[1].descriptor = -1;
  dataPipe.Connect(data, 1);
  resultPipe.Connect(result, 2);
}

void AttachSocket(int connection, File& dataPipe, File& resultPipe)
{
  const int writing = fcntl(connection, F_DUPFD_CLOEXEC, 0);
  if (writing < 0)
  {
    close(connection);
    Fail("[Error] The socket's connection cannot be used%s: %s", "", strerror(errno));
  }
  dataPipe.Connect(connection, 1);
  resultPipe.Connect(writing, 2);
  Log(1, "Client connected over the socket");
}
}

bool CreateFifo(const char* path)
{
  return TakeFifoLock(path) && MakeServerFifo(path);
}

void EndSession()
{
  if (sessionClientLock >= 0)
    close(sessionClientLock);
  sessionClientLock = -1;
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

void ConnectPipes(File& dataPipe, const char* dataName, File& resultPipe, const char* resultName)
{
  char dataPath[PATH_MAX], resultPath[PATH_MAX], socketPath[PATH_MAX];
  PipePath(dataName, dataPath, sizeof dataPath);
  PipePath(resultName, resultPath, sizeof resultPath);
  for (const char* path : {dataPath, resultPath})
    if (!TakeFifoLock(path, true))
      Fail("[Error] Pipe %s cannot be created: %s", path, CreationFailure(errno));
  EndSession();
  const int clientLock = MakeClientLock(dataPath);
  sessionClientLock = clientLock;
  Rendezvous rendezvous;
  rendezvous.socketPath = socketPath;
  if (snprintf(socketPath, sizeof socketPath, "%s%s", dataPath, Wire::socketSuffix) < PATH_MAX)
    rendezvous.listener = Listen(socketPath);
  else
    Log(1, "Socket: not offered: the path is too long; clients connect over the pipes");
  for (const char* path : {dataPath, resultPath})
    if (!MakeServerFifo(path))
    {
      const int reason = errno;
      rendezvous.CloseListener();
      Fail("[Error] Pipe %s cannot be created: %s", path, CreationFailure(reason));
    }

  if (pipe2(rendezvous.wake, O_CLOEXEC | O_NONBLOCK) != 0)
    Fail("[Error] Pipe %s cannot be opened: %s", dataPath, strerror(errno));
  rendezvous.fifos[0].path = dataPath;
  rendezvous.fifos[0].flags = O_RDONLY;
  rendezvous.fifos[1].path = resultPath;
  rendezvous.fifos[1].flags = O_WRONLY;
  for (int which = 0; which < 2; ++which)
    rendezvous.fifos[which].thread = std::thread([&rendezvous, which] { rendezvous.Await(which); });

  const int connection = rendezvous.AcceptOwnPeer();
  rendezvous.CloseListener();
  if (connection >= 0)
  {
    rendezvous.Release();
    rendezvous.CloseFifoEnds();
    AttachSocket(connection, dataPipe, resultPipe);
  }
  else if (rendezvous.AwaitFifos())
  {
    rendezvous.Join();
    AttachFifoEnds(rendezvous, dataPipe, resultPipe);
  }
  else
  {
    rendezvous.Release();
    for (const FifoWait& fifo : rendezvous.fifos)
      if (fifo.descriptor < 0 && fifo.error != 0)
        Log(1, "[Error] Pipe %s cannot be opened: %s", fifo.path, strerror(fifo.error));
    rendezvous.CloseFifoEnds();
    TRACE("Throw: File::exception_create", "ConnectPipes");
    throw File::ExceptionCreate();
  }
  Wire::MarkSessionTaken(clientLock);
  if (Wire::ClientLockWasFree(clientLock, fileno(dataPipe.Stream())))
    Log(1, "[Warning] The client did not hold the client lock %s%s: a second client could have "
           "joined its session; a client takes that lock before it connects (docs/protocol.md)",
        dataPath, Wire::clientLockSuffix);
}
}
