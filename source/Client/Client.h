#pragma once

// The client library of Kestrolin: connects to a running server over its two FIFOs, sends a
// sparse system, has the server build a solver and solve right-hand sides, and checks the status
// of every solve. Every wait on the server is bounded: a missing, silent or ended server raises a
// ClientError, never a hang. Not thread-safe: one Client per thread.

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

// The server took no data or gave no answer for the whole time-out.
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

struct ConnectOptions
{
  std::string pipeDirectory;                   // empty: $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>
  std::string dataPipe = "KestrolinData";      // a name with '/' is the FIFO path itself
  std::string resultPipe = "KestrolinResult";
  double wait = 2;       // seconds for the server's pipes to appear and be served
  double timeout = 60;   // seconds the server may stay silent once connected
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
  // options.wait. Nothing is ever created at the pipe paths.
  explicit Client(const ConnectOptions& options = ConnectOptions());
  // Stops the server's session when still connected (errors are swallowed).
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a new n×n system in compressed rows: rowStart[0..n], columns and values of
  // rowStart[n] − rowStart[0] entries; `base` (0 or 1) is the numbering of rowStart and columns.
  // Duplicate entries of a row are summed. Fixed equations and guesses of an earlier system are
  // cleared. Raises ClientError (nothing sent) on an index outside the system.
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
  void Read(void* bytes, size_t count, const char* what);
  void Disconnect();

  struct Sink
  {
    Client* client;
    void operator()(const void* bytes, size_t count) const { client->Put(bytes, count); }
  };

  std::string dataPath, resultPath;
  double timeout;
  bool requestStatus;
  int data = -1;
  int result = -1;
  int n = 0;
  std::vector<char> buffer; // commands not yet handed to the data pipe
  Wire::Status status;
};
}
