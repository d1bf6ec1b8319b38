#pragma once

// The client library of Kestrolin: connects to a running server, over the socket it offers beside
// its FIFOs or else over its two FIFOs, holding the server's client lock for the whole session
// (docs/protocol.md); sends a sparse system, has the server build a solver and solve right-hand
// sides, and checks the status of every solve. The session's answers are framed (the Messages
// command), so an error that ends it reaches the caller in the server's words. Every wait on the
// server is bounded: a missing, busy, silent or ended server raises a ClientError, never a hang.
// Not thread-safe: one Client per thread.

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ClientError.h"
#include "ConnectOptions.h"
#include "Server.h"
#include "Settings.h"
#include "Wire/Status.h"

namespace kestrolin
{
class ClientSession;

// One matrix entry for Client::SetSystem.
struct Triplet
{
  int row;
  int column;
  double value;
};

// Receives the progress of an iterative solve: the step as the server's log counts it and the
// residual norm of the method's recurrence then.
using ProgressCallback = std::function<void(int step, double residual)>;

class Client
{
public:
  // Connects to the server; raises ServerNotRunning when no server serves the pipes within
  // options.wait (ServerBusy when another client held the session all that time). Nothing is
  // ever created at the pipe paths.
  explicit Client(const ConnectOptions& options = ConnectOptions());
  // Connects to a launched server: its pipe directory and pipe names, the waits of `options`.
  explicit Client(const Server& server, const ConnectOptions& options = ConnectOptions());
  // Stops the server's session when still connected (errors are swallowed).
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Solver settings for the rest of this session, from the next Build on, by the names of the
  // server's environment variables: {{"SOLVER_TYPE", "lu"}, {"SOLVER_TOLERANCE", "1e-10"}}.
  // Settings not given keep their values. Raises ConfigurationRefused with the server's reason
  // when it refuses them (it then keeps the settings it had and the session goes on).
  void Configure(const Settings& settings);
  // The same from lines NAME=VALUE ('#' comments and blank lines allowed), sent as they are.
  void ConfigureText(const std::string& lines);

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
  // of the solve (unless switched off); an outcome other than valid makes the client ask the
  // server why (LastReason()) and raises InvalidSolution unless acceptInvalid. Returns the status
  // (outcome NoSolve when not requested).
  Wire::Status Solve(const double* b, double* x, bool acceptInvalid = false);
  std::vector<double> Solve(const std::vector<double>& b, bool acceptInvalid = false);
  // The status of the last solve.
  const Wire::Status& LastStatus() const { return status; }
  // The server's notes of the last build and solve when that solve was not valid ("" otherwise,
  // and before any solve).
  const std::string& LastReason() const { return reason; }
  // Asks the server for the notes of the last build and solve (its [Warning] and [Error] lines),
  // whatever their outcome.
  std::string Reason();
  // Has every iterative solve (conjugate and biconjugate gradient, GMRES) of this session report
  // its progress after every `every` steps: `callback` runs within Solve, before the answer
  // arrives. every = 0 or an empty callback turns it off. An exception the callback throws ends
  // the session (the client closes its ends, so the server stops the solve) and leaves Solve.
  void OnProgress(int every, ProgressCallback callback);
  // Ends the session: the server stops. Further calls raise ClientError.
  void Stop();
  bool Connected() const;
  int Size() const { return n; }

private:
  void SendRows(int n, const std::vector<int>& rowStart, const std::vector<int>& columns,
                const std::vector<double>& values);
  void RequireConnection() const;
  void Put(const void* bytes, size_t count);
  void Flush();
  // After a hand-over of commands that failed: the error that says so.
  [[noreturn]] void RaiseWriteFailure(int outcome);
  void Read(void* bytes, size_t count, const char* what, double deadline);
  // Reads the frames in front of an answer: those of the commands answered by a frame alone,
  // the progress of a solve, and the frame of the answer itself. Raises ProtocolError for the
  // frame of an error that ended the session.
  void AwaitAnswer(const char* what, double deadline);
  int32_t ReadInt32(const char* what, double deadline);
  std::string ReadText(const char* what, int32_t limit, double deadline);
  // After a write that found the server gone: its last words, when it sent them.
  [[noreturn]] void RaiseTheServersError(const std::string& otherwise);
  std::string AskReason(double deadline);
  std::string OlderServerHint() const;
  void Disconnect();
  // Where the bytes go and come from, for messages.
  std::string Sending() const;
  std::string Receiving() const;

  struct Sink
  {
    Client* client;
    void operator()(const void* bytes, size_t count) const { client->Put(bytes, count); }
  };

  double timeout;
  bool requestStatus;
  // The connection (ClientSession.h): the socket or the pipes, the client lock, the commands not
  // yet handed to the server.
  std::unique_ptr<ClientSession> session;
  int n = 0;
  Wire::Status status;
  std::string reason;
  // Frames the server owes for commands answered by a frame alone (Messages, Progress), read
  // before the next answer.
  int framesOwed = 0;
  bool messagesConfirmed = false; // the server has answered Messages
  ProgressCallback progress;
};
}
