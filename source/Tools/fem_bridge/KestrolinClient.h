#pragma once

#include <string>
#include <vector>

#include "Client/ClientSession.h"
#include "Wire/Protocol.h"

// The bridge's connection to a running Kestrolin: the wire protocol over its data and result
// FIFOs on the client library's session (Client/ClientSession.h), with Kestrolin's client lock held
// while connected. Commands collect in the session's buffer and go out at Flush; the buffer always
// ends on a command boundary after a command method returns, so Stop can be sent after any
// failure of our own.
class KestrolinClient
{
public:
  // Waits up to `waitSeconds` for Kestrolin's client lock and for a Kestrolin to read `dataPath`,
  // then opens `resultPath`. `timeoutSeconds` bounds every later wait: Kestrolin may take no data
  // for that long, and each answer must be complete that long after its request.
  KestrolinClient(const std::string& dataPath, const std::string& resultPath, double waitSeconds,
                  double timeoutSeconds);
  ~KestrolinClient();

  void SetSize(int n);
  void SetRow(int row, const std::vector<int>& columns, const std::vector<double>& values);
  void SetSolution(const std::vector<double>& x);
  void SetRightHandSide(const std::vector<double>& b);
  void SetFixedEquations(const std::vector<unsigned char>& fixed);
  void BuildSolver();
  // Sends Solve, flushes and reads the n values of the answer.
  std::vector<double> Solve(int n);
  // Sends Stop after the last whole command (if the pipe still works) and closes both pipes.
  void Stop();

private:
  // Appends wire bytes to the buffer.
  struct Sink
  {
    KestrolinClient* client;
    void operator()(const void* bytes, size_t count) const { client->Append(bytes, count); }
  };
  kestrolin::Wire::Encoder<Sink> Encoder() { return kestrolin::Wire::Encoder<Sink>(Sink{this}); }
  void Append(const void* bytes, size_t count);
  void EndCommand();
  void Flush();
  void ReadExactly(void* bytes, size_t count);

  std::string dataPath, resultPath;
  double timeout;
  kestrolin::ClientSession session;
  bool connected = false; // until Stop
  bool broken = false;    // a write failed or timed out: Stop is not sent any more
  size_t commandBoundary = 0; // buffer size after the last whole command
};
