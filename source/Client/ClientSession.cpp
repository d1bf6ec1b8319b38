/*
 * Buffers a client's commands and exchanges them with a server over one connection. Open must
 * succeed before bytes can travel; Put then gathers bytes, Flush writes them out, and Read waits
 * for an answer by a deadline. All of them share the connection's two descriptors, where a
 * negative value means closed. The buffer limit and the write timeout outlast a single flush,
 * while the write error describes the latest flush alone.
 */
#include "Client/ClientSession.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace kestrolin
{
namespace
{
// Writes with SIGPIPE blocked in this thread, so a server that has gone shows as an error rather
// than ending the caller's process; a SIGPIPE raised here is taken back.
Wire::TransferStatus WriteQuietly(int descriptor, const void* bytes, size_t count, double timeout,
                                  int& error)
{
  sigset_t pipeSignal, kept, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &kept);
  sigpending(&pending);
  // A SIGPIPE already pending belongs to the caller and must stay pending, so it is noted before
  // the write.
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  const Wire::TransferStatus outcome = Wire::WriteAll(descriptor, bytes, count, timeout, error);
  if (outcome == Wire::TransferStatus::Closed && error == EPIPE && !wasPending)
  {
    // The zero timeout makes this a poll. The signal has to be consumed before the old mask
    // returns, or unblocking would deliver it.
    const timespec none = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR)
    {
    }
  }
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  return outcome;
}
}

bool ClientSession::Open(const std::string& data, const std::string& result, double wait,
                   double writeTimeout, Transport transport, Lock lock)
{
  Close();
  dataPath = data;
  resultPath = result;
  timeout = writeTimeout;
  // Bytes left unsent by an earlier session must not reach the new server.
  buffer.clear();
  connection = Wire::ConnectToServer(dataPath, resultPath, Wire::Now() + wait,
                                     transport == Transport::SocketOrFifos, lock == Lock::Take);
  return connection.status == Wire::ConnectionStatus::Connected;
}

Wire::TransferStatus ClientSession::Put(const void* bytes, size_t count)
{
  const char* first = static_cast<const char*>(bytes);
  while (count > 0)
  {
    if (limit > 0 && buffer.size() >= limit)
    {
      const Wire::TransferStatus outcome = Flush();
      if (outcome != Wire::TransferStatus::Done)
        return outcome;
    }
    // The check above leaves the buffer below the limit, so the subtraction cannot wrap. With
    // limit 10, 7 bytes waiting and 8 to add, 3 go in, the full buffer is flushed, and the last 5
    // stay waiting.
    const size_t part = limit > 0 ? std::min(count, limit - buffer.size()) : count;
    buffer.insert(buffer.end(), first, first + part);
    first += part;
    count -= part;
  }
  return Wire::TransferStatus::Done;
}

Wire::TransferStatus ClientSession::Flush()
{
  writeError = 0;
  const Wire::TransferStatus outcome =
    WriteQuietly(connection.data, buffer.data(), buffer.size(), timeout, writeError);
  buffer.clear();
  return outcome;
}

void ClientSession::Discard(size_t kept)
{
  // Without this check, resize would pad a shorter buffer with zero bytes, which would then be
  // sent as commands.
  if (kept < buffer.size())
    buffer.resize(kept);
}

Wire::TransferStatus ClientSession::Read(void* bytes, size_t count, double deadline,
                                         size_t& received)
{
  return Wire::ReadAnswer(connection.result, connection.data, bytes, count, deadline, received);
}

void ClientSession::CloseData()
{
  if (connection.data >= 0)
    close(connection.data);
  // Marks the end closed, so a second call cannot close a descriptor number that has since been
  // reused.
  connection.data = -1;
}

void ClientSession::CloseResult()
{
  if (connection.result >= 0)
    close(connection.result);
  connection.result = -1;
}

void ClientSession::Close()
{
  Wire::CloseConnection(connection);
}
}
