#pragma once

// The client library of Kestrolin: connects to a running server, over the socket it offers beside
// its FIFOs or else over its two FIFOs, holding the server's client lock for the whole session
// (docs/protocol.md); sends a sparse system, has the server build a solver and solve right-hand
// sides, and checks the status of every solve. Every wait on the server is bounded: a missing,
// busy, silent or ended server raises a ClientError, never a hang. Not thread-safe: one Client
// per thread.

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Wire/Status.h"

namespace kestrolin
{
// Every failure of the client library.
class ClientError : public std::runtime_error
{
public:
  explicit ClientError(const std::string& message) : std::runtime_error(message) {}
};

// No server serves the pipes within the connection wait.
class ServerNotRunning : public ClientError
{
public:
  using ClientError::ClientError;
};

// Another client holds the server's session (its client lock) for the whole connection wait.
class ServerBusy : public ServerNotRunning
{
public:
  using ServerNotRunning::ServerNotRunning;
};

// The server took no data for the whole time-out, or its answer was not complete by then.
class Timeout : public ClientError
{
public:
  using ClientError::ClientError;
};

// The server ended or closed a pipe during the session.
class ServerGone : public ClientError
{
public:
  using ClientError::ClientError;
};

// A solve whose status is not valid; the solution was still written to the caller's array.
class InvalidSolution : public ClientError
{
public:
  InvalidSolution(const std::string& message, const Wire::Status& status)
    : ClientError(message), status(status)
  {
  }
  Wire::Status status;
};

// The waits are seconds, finite and at most 10⁶ (Wire::longestWait); others are refused with a
// ClientError when the Client is made.
struct ConnectOptions
{
  std::string pipeDirectory;                   // empty: $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>
  std::string dataPipe = "KestrolinData";      // a name with '/' is the FIFO path itself
  std::string resultPipe = "KestrolinResult";
  // Seconds for a server that is starting to create its pipes and serve them, and for another
  // client's session to end (the client lock): 0 to 10⁶.
  double wait = 2;
  // Seconds, above 0 and at most 10⁶: a deadline for each whole answer (the solution and the
  // status record of a solve), counted from the request's last byte; and, while sending, the
  // longest the server may take no data (a large system takes long to send while it progresses).
  double timeout = 60;
  bool requestStatus = true; // ask for the status record after every solve
};

// One matrix entry for Client::SetSystem.
struct Triplet
{
  int row;
  int column;
  double value;
};

class Client
{
public:
  // Connects to the server; raises ServerNotRunning when no server serves the pipes within
  // options.wait (ServerBusy when another client held the session all that time). Nothing is
  // ever created at the pipe paths.
  explicit Client(const ConnectOptions& options = ConnectOptions());
  // Stops the server's session when still connected (errors are swallowed).
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a new n×n system in compressed rows: rowStart[0..n], columns and values of
  // rowStart[n] − rowStart[0] entries; `base` (0 or 1) is the numbering of rowStart and columns.
  // Duplicate entries of a row are summed. Fixed equations and guesses of an earlier system are
  // cleared. Raises ClientError (nothing sent) on an index outside the system, and on row starts
  // below `base` or that decrease.
  void SetSystem(int n, const int* rowStart, const int* columns, const double* values, int base);
  // The same from entries in any order, numbered from `base`; duplicates are summed.
  void SetSystem(int n, const std::vector<Triplet>& entries, int base);
  // Fixes the equations with non-zero flags at the values given (n each); the values of free
  // equations are the initial guess of an iterative solver. Takes effect at the next Build.
  void SetFixed(const unsigned char* fixed, const double* values);
  void SetFixed(const std::vector<bool>& fixed, const std::vector<double>& values);
  // Has the server build its solver for the system sent.
  void Build();
  // Solves A·x = b (n values each) with the last build. After the solution, asks for the status
  // of the solve (unless switched off); an outcome other than valid raises InvalidSolution unless
  // acceptInvalid. Returns the status (outcome NoSolve when not requested).
  Wire::Status Solve(const double* b, double* x, bool acceptInvalid = false);
  std::vector<double> Solve(const std::vector<double>& b, bool acceptInvalid = false);
  // The status of the last solve.
  const Wire::Status& LastStatus() const { return status; }
  // Ends the session: the server stops. Further calls raise ClientError.
  void Stop();
  bool Connected() const { return data >= 0; }
  int Size() const { return n; }

private:
  void SendRows(int n, const std::vector<int>& rowStart, const std::vector<int>& columns,
                const std::vector<double>& values);
  void RequireConnection() const;
  void Put(const void* bytes, size_t count);
  void Flush();
  void Read(void* bytes, size_t count, const char* what, double deadline);
  void Disconnect();
  // Where the bytes go and come from, for messages.
  std::string Sending() const;
  std::string Receiving() const;

  struct Sink
  {
    Client* client;
    void operator()(const void* bytes, size_t count) const { client->Put(bytes, count); }
  };

  std::string dataPath, resultPath;
  double timeout;
  bool requestStatus;
  int data = -1;   // the data pipe, or the socket
  int result = -1; // the result pipe, or a second descriptor of the socket
  int lock = -1;   // the server's client lock, held while connected (-1: a server without one)
  bool overSocket = false;
  int n = 0;
  std::vector<char> buffer; // commands not yet handed to the data pipe
  Wire::Status status;
};
}
