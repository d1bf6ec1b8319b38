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
// Something other than a FIFO at a pipe path is an error; a missing FIFO may still appear.
void RequireFifo(const std::string& path, const Wire::FifoOpening& found)
{
  if (found.status == Wire::FifoStatus::NotFifo)
    throw Wire::ToolError(path + " is not a named pipe (FIFO)");
}

// Opens the data FIFO for writing once a Kestrolin reads it (never creates a file). The
// descriptor stays non-blocking, so every write can be bounded in time.
int OpenData(const std::string& path, double deadline)
{
  const Wire::FifoOpening opened = Wire::OpenFifoWriter(path.c_str(), deadline);
  RequireFifo(path, opened);
  if (opened.status == Wire::FifoStatus::Failed)
    throw Wire::ToolError("cannot open " + path + ": " + strerror(opened.error));
  if (opened.status != Wire::FifoStatus::Opened)
    throw Wire::ToolError("no Kestrolin is serving " + path + " (start Kestrolin first)");
  return opened.descriptor;
}

// Opens the result FIFO for reading without waiting for Kestrolin's end of it: a Kestrolin that
// never opens that end shows as an answer that does not come.
int OpenResult(const std::string& path, double deadline)
{
  const Wire::FifoOpening found = Wire::AwaitFifo(path.c_str(), deadline);
  RequireFifo(path, found);
  if (found.status == Wire::FifoStatus::Missing)
    throw Wire::ToolError("no Kestrolin result pipe at " + path + " (Kestrolin ended, or another "
                      "client connected to it at the same time)");
  const Wire::FifoOpening opened = Wire::OpenFifoReader(path.c_str());
  RequireFifo(path, opened);
  if (opened.status != Wire::FifoStatus::Opened)
    throw Wire::ToolError("cannot open " + path + ": " + strerror(opened.error));
  return opened.descriptor;
}
}

KestrolinClient::KestrolinClient(const std::string& dataPath, const std::string& resultPath,
                                 double waitSeconds, double timeoutSeconds)
  : dataPath(dataPath), resultPath(resultPath), timeout(timeoutSeconds)
{
  const double deadline = Wire::Now() + waitSeconds;
  data = OpenData(dataPath, deadline);
  ExitCleanup::SetKestrolinIdle(true);
  ExitCleanup::SetKestrolinData(data);
  try
  {
    result = OpenResult(resultPath, deadline);
  }
  catch (...)
  {
    Stop();
    throw;
  }
}

KestrolinClient::~KestrolinClient()
{
  ExitCleanup::SetKestrolinData(-1);
  if (result >= 0)
    close(result);
  if (data >= 0)
    close(data);
}

void KestrolinClient::Append(const void* bytes, size_t count)
{
  ExitCleanup::SetKestrolinIdle(false);
  const unsigned char* first = static_cast<const unsigned char*>(bytes);
  buffer.insert(buffer.end(), first, first + count);
}

void KestrolinClient::EndCommand()
{
  commandBoundary = buffer.size();
}

void KestrolinClient::Flush()
{
  int error = 0;
  switch (Wire::WriteAll(data, buffer.data(), buffer.size(), timeout, error))
  {
  case Wire::TransferStatus::Done:
    break;
  case Wire::TransferStatus::Closed:
    broken = true;
    throw Wire::ToolError("cannot write to Kestrolin's data pipe " + dataPath + ": " +
                      strerror(error) + " (did Kestrolin end?)");
  case Wire::TransferStatus::TimedOut:
    broken = true; // a Stop would wait on the full pipe again
    throw Wire::ToolError("Kestrolin did not read its data pipe " + dataPath + " for " +
                      Wire::SecondsText(timeout) + " s: is it still running? (see its log; "
                      "--timeout sets this wait)");
  }
  buffer.clear();
  commandBoundary = 0;
  ExitCleanup::SetKestrolinIdle(true);
}

// Reads until the whole answer; the end of the result pipe or of Kestrolin (nobody reads the data
// pipe any more) gives a short answer, a silence of the timeout an error of its own.
void KestrolinClient::ReadExactly(void* bytes, size_t count)
{
  size_t received = 0;
  switch (Wire::ReadAnswer(result, data, bytes, count, timeout, received))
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
  if (data < 0)
    return;
  if (!broken)
  {
    buffer.resize(commandBoundary);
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
  close(data);
  data = -1;
  if (result >= 0)
    close(result);
  result = -1;
}
