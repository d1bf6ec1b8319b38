#include "KestrolinClient.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "Wire/ToolError.h"
#include "ExitCleanup.h"
#include "Wire/Fifo.h"

using namespace kestrolin;

namespace
{
// Connects the session to Kestrolin's FIFOs with its client lock held (Wire/ClientConnection.h),
// never creating a file; a missing FIFO may still appear until the wait ends. The data descriptor
// stays non-blocking, so every write can be bounded in time; the result FIFO is opened without
// waiting for Kestrolin's end of it, so a Kestrolin that never opens that end shows as an answer
// that does not come.
void Connect(ClientSession& session, const std::string& dataPath, const std::string& resultPath,
             double wait, double timeout)
{
  if (session.Open(dataPath, resultPath, wait, timeout, ClientSession::Transport::Fifos))
    return;
  const Wire::ServerConnection& connection = session.Failure();
  const std::string& path = connection.path;
  switch (connection.status)
  {
  case Wire::ConnectionStatus::Connected:
    return;
  case Wire::ConnectionStatus::NotFifo:
    throw Wire::ToolError(path + " is not a named pipe (FIFO)");
  case Wire::ConnectionStatus::Missing:
    if (path == resultPath)
      throw Wire::ToolError("no Kestrolin result pipe at " + path + " (Kestrolin ended, or " +
                            "another client connected to it at the same time)");
    throw Wire::ToolError("no Kestrolin is serving " + path + " (start Kestrolin first)");
  case Wire::ConnectionStatus::NoReader:
    throw Wire::ToolError("no Kestrolin is serving " + path + " (start Kestrolin first)");
  case Wire::ConnectionStatus::Busy:
    throw Wire::ToolError("another client has the session of the Kestrolin server in " +
                          Wire::DirectoryOf(dataPath) + ": its client lock " + path +
                          " stayed taken for the whole wait (--wait sets it); start a Kestrolin " +
                          "of the bridge's own");
  case Wire::ConnectionStatus::ResultGone:
  case Wire::ConnectionStatus::Failed:
    break;
  }
  throw Wire::ToolError("cannot open " + path + ": " + strerror(connection.error));
}
}

KestrolinClient::KestrolinClient(const std::string& dataPath, const std::string& resultPath,
                                 double waitSeconds, double timeoutSeconds)
  : dataPath(dataPath), resultPath(resultPath), timeout(timeoutSeconds)
{
  Connect(session, dataPath, resultPath, waitSeconds, timeoutSeconds);
  connected = true;
  ExitCleanup::SetKestrolinIdle(true);
  ExitCleanup::SetKestrolinData(session.DataDescriptor());
}

KestrolinClient::~KestrolinClient()
{
  ExitCleanup::SetKestrolinData(-1);
  session.Close(); // the pipes, then the client lock
}

void KestrolinClient::Append(const void* bytes, size_t count)
{
  ExitCleanup::SetKestrolinIdle(false);
  session.Put(bytes, count); // no limit: the bytes wait for Flush
}

void KestrolinClient::EndCommand()
{
  commandBoundary = session.Buffered();
}

void KestrolinClient::Flush()
{
  switch (session.Flush())
  {
  case Wire::TransferStatus::Done:
    break;
  case Wire::TransferStatus::Closed:
    broken = true;
    throw Wire::ToolError("cannot write to Kestrolin's data pipe " + dataPath + ": " +
                      strerror(session.WriteError()) + " (did Kestrolin end?)");
  case Wire::TransferStatus::TimedOut:
    broken = true; // a Stop would wait on the full pipe again
    throw Wire::ToolError("Kestrolin did not read its data pipe " + dataPath + " for " +
                      Wire::SecondsText(timeout) + " s: is it still running? (see its log; "
                      "--timeout sets this wait)");
  }
  commandBoundary = 0;
  ExitCleanup::SetKestrolinIdle(true);
}

// Reads until the whole answer; the end of the result pipe or of Kestrolin (nobody reads the data
// pipe any more) gives a short answer, an answer not complete within the timeout an error of its
// own.
void KestrolinClient::ReadExactly(void* bytes, size_t count)
{
  size_t received = 0;
  switch (session.Read(bytes, count, Wire::Now() + timeout, received))
  {
  case Wire::TransferStatus::Done:
    return;
  case Wire::TransferStatus::Closed:
    throw Wire::ToolError("short answer from Kestrolin on " + resultPath + ": " +
                      std::to_string(received) + " of " + std::to_string(count) +
                      " bytes (did Kestrolin end? see its log)");
  case Wire::TransferStatus::TimedOut:
    break;
  }
  broken = true; // Kestrolin may still read the data pipe; a Stop could wait on it again
  throw Wire::ToolError("no answer from Kestrolin within " + Wire::SecondsText(timeout) + " s on " +
                    resultPath + ": it may have ended before opening that pipe, or be "
                    "stuck (see its log; a long solve needs a larger --timeout)");
}

void KestrolinClient::SetSize(int n)
{
  Encoder().SetSize(n);
  EndCommand();
}

void KestrolinClient::SetRow(int row, const std::vector<int>& columns,
                             const std::vector<double>& values)
{
  Encoder().SetRow(row, columns.data(), values.data(), static_cast<int>(columns.size()));
  EndCommand();
}

void KestrolinClient::SetSolution(const std::vector<double>& x)
{
  Encoder().SetSolution(x.data(), x.size());
  EndCommand();
}

void KestrolinClient::SetRightHandSide(const std::vector<double>& b)
{
  Encoder().SetRightHandSide(b.data(), b.size());
  EndCommand();
}

void KestrolinClient::SetFixedEquations(const std::vector<unsigned char>& fixed)
{
  Encoder().SetFixedEquations(fixed.data(), fixed.size());
  EndCommand();
}

void KestrolinClient::BuildSolver()
{
  Encoder().BuildSolver();
  EndCommand();
}

std::vector<double> KestrolinClient::Solve(int n)
{
  Encoder().Solve();
  EndCommand();
  Flush();
  std::vector<double> x(n);
  ReadExactly(x.data(), Wire::SolutionBytes(x.size()));
  Wire::FromWire(x.data(), Wire::realBytes, x.size());
  return x;
}

void KestrolinClient::Stop()
{
  if (!connected)
    return;
  if (!broken)
  {
    session.Discard(commandBoundary);
    Encoder().Stop();
    EndCommand();
    try
    {
      Flush();
    }
    catch (const Wire::ToolError&)
    {
      // Kestrolin is gone already; nothing left to stop.
    }
  }
  ExitCleanup::SetKestrolinData(-1);
  session.Close(); // the pipes, then the client lock
  connected = false;
}
