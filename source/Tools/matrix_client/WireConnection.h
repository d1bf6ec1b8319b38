#pragma once

#include <string>
#include <vector>

#include "Client/ClientSession.h"
#include "Wire/Protocol.h"
#include "Wire/Status.h"

// Path of a server pipe: a name without '/' lives in $KESTROLIN_PIPE_DIR, or /tmp/kestrolin-<uid>;
// a name with '/' is the path itself.
std::string PipePath(const std::string& name);

// The client side of the equation wire protocol on the client library's session
// (Client/ClientSession.h: the socket the server offers or else its two FIFOs, with the server's
// client lock held), without the library's framed answers: the bytes are those of the commands
// given. Every wait on the
// server is bounded; a failure raises a Wire::ToolError that says what happened.
class WireConnection
{
public:
  // Connects: waits up to `wait` seconds for a server to serve its socket or its data pipe (a
  // FIFO nobody reads is one left behind by a server that ended) and for another client's session
  // to end. `timeout` bounds every later wait: the server may take no data for that long, and
  // each answer must be complete that long after its request went out.
  WireConnection(const std::string& dataPath, const std::string& resultPath, double wait,
                 double timeout);
  ~WireConnection();
  WireConnection(const WireConnection&) = delete;
  WireConnection& operator=(const WireConnection&) = delete;

  void SetSize(int n);
  void SetRow(int row, const std::vector<int>& columns, const std::vector<double>& values);
  void SetSolution(const std::vector<double>& x);
  void SetRightHandSide(const std::vector<double>& b);
  void SetFixedEquations(const std::vector<unsigned char>& fixed);
  // Sends BuildSolver and flushes: the whole system has then been handed to the server's pipe.
  void BuildSolver();
  // Sends Solve and Status and flushes; the server answers with the n values of the solution,
  // then the status record of that solve.
  void Solve();
  // Reads the n values of the answer. False on a short answer.
  bool ReadSolution(std::vector<double>& x);
  // Reads the status record that follows the solution. False on a short answer or a record of
  // another version.
  bool ReadStatus(kestrolin::Wire::Status& status);
  // Reads the answer to a Configure: whether it was accepted, and the reason of a refusal. False
  // on a short answer.
  bool ReadConfigureAnswer(bool& accepted, std::string& reason);
  void Stop();

  // Bytes of commands as they stand, for a stream played again (--replay); Send hands them to
  // the pipe, and a server that is gone is an error there. End hands over what is left, as Stop
  // does, for a stream that ends the session: a server that ended meanwhile is no error.
  void Raw(const void* bytes, size_t count) { Put(bytes, count); }
  void Send() { Flush(); }
  void End();

private:
  // Appends wire bytes to the buffer.
  struct Sink
  {
    WireConnection* connection;
    void operator()(const void* bytes, size_t count) const { connection->Put(bytes, count); }
  };
  kestrolin::Wire::Encoder<Sink> Encoder() { return kestrolin::Wire::Encoder<Sink>(Sink{this}); }
  void Put(const void* bytes, size_t count);
  void Flush();
  [[noreturn]] void RaiseWriteFailure(kestrolin::Wire::TransferStatus outcome);
  bool ReadAnswer(void* bytes, size_t count);
  std::string Sending() const;
  std::string Receiving() const;
  double timeout;
  double answerDeadline = 0; // the end of the time-out of the last request sent
  kestrolin::ClientSession session;
};
