#pragma once

// One client session with a server, for every client of this tree: the client library, the tool
// programs and the tests. It connects as docs/protocol.md asks (Wire/ClientConnection.h: the
// client lock first, then the socket the server offers or its two FIFOs, never creating anything
// at the server's paths), collects the commands in a buffer that goes to the server at Flush,
// and reads answers by a deadline. Every wait is bounded: a write by the time the server may
// take no data, a read by the caller's deadline. The session reports what happened; each caller
// words its own messages. SIGPIPE is blocked in the writing thread, so a server that has gone
// shows as a failed write rather than ending the process.

#include <stddef.h>

#include <string>
#include <vector>

#include "Wire/ClientConnection.h"
#include "Wire/Fifo.h"

namespace kestrolin
{
class ClientSession
{
public:
  enum class Transport
  {
    SocketOrFifos, // the server's socket when it offers one, else its FIFOs
    Fifos          // the FIFOs only
  };
  enum class Lock
  {
    Take,  // the client lock first, as every client must
    Ignore // straight to the FIFOs, as a client that predates the lock (tests of the server)
  };

  ClientSession() = default;
  ~ClientSession() { Close(); }
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Connects, waiting up to `wait` seconds for a server that is starting, for the client lock
  // and for the data FIFO to be read. `timeout` bounds every write: the server must take some of
  // the bytes within it, again and again. False when there is no connection: Failure() says why
  // (its status, the path it is about and errno).
  bool Open(const std::string& dataPath, const std::string& resultPath, double wait,
            double timeout, Transport transport, Lock lock = Lock::Take);
  const Wire::ServerConnection& Failure() const { return connection; }

  // Commands go to the buffer; once `limit` bytes wait there, Put hands them to the server
  // (limit 0: only Flush does). A failed hand-over is returned (its errno in WriteError()); the
  // buffer is emptied either way.
  void SetBufferLimit(size_t bytes) { limit = bytes; }
  Wire::TransferStatus Put(const void* bytes, size_t count);
  Wire::TransferStatus Flush();
  int WriteError() const { return writeError; }
  // The bytes waiting in the buffer; Discard keeps the first `kept` of them.
  size_t Buffered() const { return buffer.size(); }
  void Discard(size_t kept);

  // Reads an answer of `count` bytes by `deadline` (Wire::ReadAnswer): Done, Closed when the
  // server closes the result pipe or ends first, TimedOut; `received` counts the bytes read.
  Wire::TransferStatus Read(void* bytes, size_t count, double deadline, size_t& received);

  // Closes one direction (a test's client that stops writing or reading); Close ends the session:
  // the pipes (or the socket), then the client lock.
  void CloseData();
  void CloseResult();
  void Close();

  bool Connected() const { return connection.data >= 0 || connection.result >= 0; }
  bool OverSocket() const { return connection.socket; }
  int DataDescriptor() const { return connection.data; }
  const std::string& DataPath() const { return dataPath; }
  const std::string& ResultPath() const { return resultPath; }
  // The path the session runs over: the socket's, or the data FIFO's.
  const std::string& ConnectedPath() const { return connection.path; }
  double Timeout() const { return timeout; }

private:
  Wire::ServerConnection connection;
  std::string dataPath, resultPath;
  double timeout = 0;
  size_t limit = 0;
  std::vector<char> buffer;
  int writeError = 0;
};
}
