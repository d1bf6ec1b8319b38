/*
 * Encodes matrix commands, or passes captured bytes through, into one buffered client session and
 * reads the server's answers back from it. Every command ends in Put; Flush sends what has
 * collected and starts the time limit for the answers. BuildSolver, Solve and Stop flush by
 * themselves, while the Set commands only add to the buffer. After Solve the solution has to be
 * read before the status, as both arrive on the same stream in that order.
 */
#include "WireConnection.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "Wire/Fifo.h"
#include "Wire/ToolError.h"
#include "Wire/PipeDirectory.h"
#include "Wire/Protocol.h"

using namespace kestrolin;

std::string PipePath(const std::string& name)
{
  return Wire::PipePath(Wire::PipeDirectory(), name);
}

namespace
{
// Commands collect up to this many bytes before they go to the pipe.
const size_t bufferBytes = 1 << 20;

// Connects the session to the server (its socket when it offers one, else its FIFOs), or raises
// the ToolError of why there is none; nothing is ever created here.
void Connect(ClientSession& session, const std::string& dataPath, const std::string& resultPath,
             double wait, double timeout)
{
  if (session.Open(dataPath, resultPath, wait, timeout, ClientSession::Transport::SocketOrFifos))
    return;
  const Wire::ServerConnection& connection = session.Failure();
  const std::string& path = connection.path;
  // Each status gets its own message with a hint on what to do; only Failed leaves the switch, to
  // be reported with the system's error text.
  switch (connection.status)
  {
  case Wire::ConnectionStatus::Connected:
    return;
  case Wire::ConnectionStatus::Missing:
    throw Wire::ToolError("no server pipe at " + path + " (is Kestrolin running? a server that " +
                          "serves another client has removed its pipes)");
  case Wire::ConnectionStatus::NotFifo:
    throw Wire::ToolError("no server pipe at " + path +
                          ": it is not a named pipe (is Kestrolin running?)");
  case Wire::ConnectionStatus::NoReader:
    throw Wire::ToolError("nobody reads the data pipe " + path +
                          " (is Kestrolin running? a pipe left behind by a server that ended is " +
                          "not served; --wait sets this wait)");
  case Wire::ConnectionStatus::Busy:
    // `path` is the lock file in this case, so the server's directory is taken from the data path
    // instead.
    throw Wire::ToolError("another client has the session of the Kestrolin server in " +
                          Wire::DirectoryOf(dataPath) + ": its client lock " + path +
                          " stayed taken for the whole wait (--wait sets it); wait for that " +
                          "session to end, or start a server with a pipe directory of its own");
  case Wire::ConnectionStatus::ResultGone:
    throw Wire::ToolError("the result pipe " + path + " is gone: the server ended, or another " +
                          "client connected to it at the same time");
  case Wire::ConnectionStatus::Failed:
    break;
  }
  throw Wire::ToolError("cannot open the server pipe " + path + ": " + strerror(connection.error));
}
}

WireConnection::WireConnection(const std::string& dataPath, const std::string& resultPath,
                               double wait, double timeout)
  : timeout(timeout)
{
  // Without this, writing to a pipe or socket whose reader has gone would end the process by
  // signal, and no error message could be given. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  Connect(session, dataPath, resultPath, wait, timeout);
  session.SetBufferLimit(bufferBytes);
}

WireConnection::~WireConnection()
{
  session.Close(); // the pipes (or the socket), then the client lock
}

void WireConnection::Put(const void* bytes, size_t count)
{
  // A failure can surface here in the middle of the commands, not just at a Flush.
  const Wire::TransferStatus outcome = session.Put(bytes, count);
  if (outcome != Wire::TransferStatus::Done)
    RaiseWriteFailure(outcome);
}

// Hands the buffer to the data pipe; the server must take some of it within the timeout.
void WireConnection::Flush()
{
  const Wire::TransferStatus outcome = session.Flush();
  if (outcome != Wire::TransferStatus::Done)
    RaiseWriteFailure(outcome);
  // The clock starts once the data is handed over, so sending time does not count. The deadline is
  // one point in time for all answers to this request: with a timeout of 600 s, a solution that
  // takes 590 s leaves 10 s for its status.
  answerDeadline = Wire::Now() + timeout;
}

void WireConnection::RaiseWriteFailure(Wire::TransferStatus outcome)
{
  if (outcome == Wire::TransferStatus::Closed)
    throw Wire::ToolError(session.OverSocket() ? "the server closed the socket"
                                               : "the server closed its data pipe");
  // Callers pass on only outcomes other than Done, so after Closed what remains is the time-out.
  throw Wire::ToolError("the server did not read " + Sending() + " for " +
                        Wire::SecondsText(timeout) +
                        " s: is it still running? (see its log; --timeout sets this wait)");
}

void WireConnection::SetSize(int n)
{
  // A new encoder is made for each command; what lasts between commands is the session and its
  // buffer.
  Encoder().SetSize(n);
}

void WireConnection::SetRow(int row, const std::vector<int>& columns,
                            const std::vector<double>& values)
{
  // The length of the row comes from `columns` alone, so `values` must hold as many entries.
  Encoder().SetRow(row, columns.data(), values.data(), static_cast<int>(columns.size()));
}

void WireConnection::SetSolution(const std::vector<double>& x)
{
  Encoder().SetSolution(x.data(), x.size());
}

void WireConnection::SetRightHandSide(const std::vector<double>& b)
{
  Encoder().SetRightHandSide(b.data(), b.size());
}

void WireConnection::SetFixedEquations(const std::vector<unsigned char>& fixed)
{
  Encoder().SetFixedEquations(fixed.data(), fixed.size());
}

void WireConnection::BuildSolver()
{
  Encoder().BuildSolver();
  Flush();
}

void WireConnection::Solve()
{
  Encoder().Solve();
  Encoder().Status();
  // Without the flush both requests could stay in the buffer, and the read that follows would wait
  // for an answer nobody was asked for.
  Flush();
}

// Reads until the whole answer, the end of the result pipe or the end of the server (nobody reads
// the data pipe any more); an answer not complete within the timeout of the request raises a
// message.
bool WireConnection::ReadSolution(std::vector<double>& x)
{
  // The caller sizes `x` to the n of the system beforehand: its size decides how many bytes are
  // awaited. On false its contents are not a solution.
  if (!ReadAnswer(x.data(), Wire::SolutionBytes(x.size())))
    return false;
  // Converts the received values in place, once all of them are there.
  Wire::FromWire(x.data(), Wire::realBytes, x.size());
  return true;
}

bool WireConnection::ReadStatus(Wire::Status& status)
{
  unsigned char record[Wire::statusRecordBytes];
  // The order matters: a record cut short is never decoded.
  return ReadAnswer(record, sizeof record) && Wire::DecodeStatus(record, status);
}

bool WireConnection::ReadConfigureAnswer(bool& accepted, std::string& reason)
{
  // The answer is a header of two integers, the verdict and the length of the text, followed by
  // that text.
  unsigned char header[Wire::configureAnswerHeaderBytes];
  if (!ReadAnswer(header, sizeof header))
    return false;
  const int32_t length = Wire::DecodeInt32(header + Wire::integerBytes);
  // Checked before the length is used: a negative one would turn into a huge size_t in the assign
  // below.
  if (length < 0 || length > Wire::configureTextLimit)
    return false;
  accepted = Wire::DecodeInt32(header) == Wire::configureAccepted;
  reason.assign(static_cast<size_t>(length), '\0');
  // An empty reason has no bytes to wait for, so the header alone completes the answer.
  return length == 0 || ReadAnswer(&reason[0], static_cast<size_t>(length));
}

bool WireConnection::ReadAnswer(void* bytes, size_t count)
{
  size_t received = 0;
  // The deadline is the one set by the last Flush, so a request must have gone out before any
  // read.
  switch (session.Read(bytes, count, answerDeadline, received))
  {
  case Wire::TransferStatus::Done:
    return true;
  case Wire::TransferStatus::Closed:
    // Even if part of the answer arrived, the callers see a short answer; only a time-out raises.
    return false;
  case Wire::TransferStatus::TimedOut:
    break;
  }
  throw Wire::ToolError("no answer from the server within " + Wire::SecondsText(timeout) + " s on " +
                        Receiving() +
                        ": it may have ended before opening its result pipe, or be stuck (see its "
                        "log; a long solve needs a larger --timeout)");
}

std::string WireConnection::Sending() const
{
  // A socket carries both directions, so this and Receiving name the same path then; with FIFOs
  // each names its own.
  return session.OverSocket() ? "the socket " + session.ConnectedPath()
                              : "its data pipe " + session.DataPath();
}

std::string WireConnection::Receiving() const
{
  return session.OverSocket() ? "the socket " + session.ConnectedPath() : session.ResultPath();
}

void WireConnection::Stop()
{
  Encoder().Stop();
  End();
}

void WireConnection::End()
{
  // Both failures of Flush, a closed channel and a time-out, are dropped here; a caller that must
  // hear of them uses Send.
  try
  {
    Flush();
  }
  catch (const Wire::ToolError&)
  {
    // The server is gone already; nothing left to stop.
  }
}
