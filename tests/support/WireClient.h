#pragma once

// A client that speaks the wire protocol over a server's real FIFOs, command by command, on the
// client library's session (Client/ClientSession.h), holding the server's client lock as the
// protocol asks (or, on request, without it). Its bytes are those of the commands given, malformed
// ones included; every wait is bounded, generously, so a server that never answers fails the test
// instead of hanging it.

#include <string>
#include <vector>

#include "Client/ClientSession.h"
#include "Wire/Protocol.h"
#include "Wire/Status.h"

using namespace kestrolin;

// Speaks the wire protocol over a server's FIFOs.
class WireClient
{
public:
  enum class Lock
  {
    Take,  // the client lock first, as every client must
    Ignore // straight to the FIFOs, as a client that predates the lock
  };
  // Connects over the FIFOs (waits for them to appear and be served), after the client lock of a
  // server that has one; raises std::runtime_error when there is no connection.
  WireClient(const std::string& dataPipe, const std::string& resultPipe, Lock lock = Lock::Take);
  ~WireClient();

  void SetSize(int n);
  void SetRow(int row, const std::vector<int>& columns, const std::vector<double>& values);
  void SetSolution(const std::vector<double>& x);
  void SetRightHandSide(const std::vector<double>& b);
  void SetFixedEquations(const std::vector<bool>& fixed);
  void BuildSolver();
  // Sends Solve, flushes and reads n doubles; a short answer gives fewer values.
  std::vector<double> Solve(int n);
  // Sends Status and reads the record; false when it did not arrive whole or has another version.
  bool AskStatus(Wire::Status& status);
  // Sends Configure with `settings` (lines NAME=VALUE), flushes and reads the answer: true when it
  // came whole; `accepted` and `reason` tell what it said.
  bool Configure(const std::string& settings, bool& accepted, std::string& reason);
  // Sends Reason, flushes and reads its text; "(no answer)" or "(short answer)" when it did not
  // arrive whole.
  std::string AskReason();
  // Reads one int32 from the result pipe; -1 when it did not come.
  int32_t ReadInt32();
  void Stop();
  // Any code byte, valid or not.
  void Command(signed char code);
  void Command(Wire::Command command) { Encoder().Code(command); }
  void Raw(const void* bytes, size_t count);
  void Flush();
  // Reads up to `count` bytes from the result pipe until its end or the server's; returns how
  // many arrived.
  size_t ReadResult(void* bytes, size_t count);
  void CloseData();
  void CloseResult();

private:
  struct Sink
  {
    WireClient* client;
    void operator()(const void* bytes, size_t count) const { client->Raw(bytes, count); }
  };
  Wire::Encoder<Sink> Encoder() { return Wire::Encoder<Sink>(Sink{this}); }

  ClientSession session;
  bool writing = true; // until CloseData
  bool reading = true; // until CloseResult
};
