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

// Raises the message of a FIFO that was not found; nothing is ever created here.
void RequireFifo(const std::string& path, const Wire::FifoOpening& found)
{
  if (found.status == Wire::FifoStatus::Missing)
    throw Wire::ToolError("no server pipe at " + path + " (is Kestrolin running? a server that " +
                          "serves another client has removed its pipes)");
  if (found.status == Wire::FifoStatus::NotFifo)
    throw Wire::ToolError("no server pipe at " + path +
                          ": it is not a named pipe (is Kestrolin running?)");
}

// Opens the data FIFO for writing once a server reads it; the descriptor stays non-blocking.
int OpenData(const std::string& path, double wait)
{
  const Wire::FifoOpening opened = Wire::OpenFifoWriter(path.c_str(), Wire::Now() + wait);
  if (opened.status == Wire::FifoStatus::Failed)
    throw Wire::ToolError("cannot open the server pipe " + path + ": " + strerror(opened.error));
  if (opened.status == Wire::FifoStatus::NoReader)
    throw Wire::ToolError("nobody reads the data pipe " + path +
                          " (is Kestrolin running? a pipe left behind by a server that ended is " +
                          "not served; --wait sets this wait)");
  RequireFifo(path, opened);
  return opened.descriptor;
}

// Opens the result FIFO for reading without waiting for the server's end of it; a server that
// never opens that end shows as an answer that does not come.
int OpenResult(const std::string& path, double wait)
{
  RequireFifo(path, Wire::AwaitFifo(path.c_str(), Wire::Now() + wait));
  const Wire::FifoOpening opened = Wire::OpenFifoReader(path.c_str());
  if (opened.status == Wire::FifoStatus::Missing)
    throw Wire::ToolError("the result pipe " + path + " is gone: the server ended, or another " +
                          "client connected to it at the same time");
  if (opened.status != Wire::FifoStatus::Opened)
    throw Wire::ToolError("cannot open the server pipe " + path +
                          " as a named pipe (is Kestrolin running?)");
  return opened.descriptor;
}
}

WireConnection::WireConnection(const std::string& dataPath, const std::string& resultPath,
                               double wait, double timeout)
  : dataPath(dataPath), resultPath(resultPath), timeout(timeout)
{
  signal(SIGPIPE, SIG_IGN);
  data = OpenData(dataPath, wait);
  try
  {
    result = OpenResult(resultPath, wait);
  }
  catch (...)
  {
    close(data);
    throw;
  }
  buffer.resize(bufferBytes);
}

WireConnection::~WireConnection()
{
  close(result);
  close(data);
}

void WireConnection::Put(const void* bytes, size_t count)
{
  const char* first = static_cast<const char*>(bytes);
  while (count > 0)
  {
    if (used == bufferBytes)
      Flush();
    size_t part = std::min(count, bufferBytes - used);
    memcpy(buffer.data() + used, first, part);
    used += part;
    first += part;
    count -= part;
  }
}

// Hands the buffer to the data pipe; the server must take some of it within the timeout.
void WireConnection::Flush()
{
  int error = 0;
  switch (Wire::WriteAll(data, buffer.data(), used, timeout, error))
  {
  case Wire::TransferStatus::Done:
    break;
  case Wire::TransferStatus::Closed:
    throw Wire::ToolError("the server closed its data pipe");
  case Wire::TransferStatus::TimedOut:
    throw Wire::ToolError("the server did not read its data pipe " + dataPath + " for " +
                          Wire::SecondsText(timeout) +
                          " s: is it still running? (see its log; --timeout sets this wait)");
  }
  used = 0;
}

void WireConnection::SetSize(int n)
{
  Encoder().SetSize(n);
}

void WireConnection::SetRow(int row, const std::vector<int>& columns,
                            const std::vector<double>& values)
{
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
  Flush();
}

// Reads until the whole answer, the end of the result pipe or the end of the server (nobody reads
// the data pipe any more); a silence of the timeout raises a message.
bool WireConnection::ReadSolution(std::vector<double>& x)
{
  if (!ReadAnswer(x.data(), Wire::SolutionBytes(x.size())))
    return false;
  Wire::FromWire(x.data(), Wire::realBytes, x.size());
  return true;
}

bool WireConnection::ReadStatus(Wire::Status& status)
{
  unsigned char record[Wire::statusRecordBytes];
  return ReadAnswer(record, sizeof record) && Wire::DecodeStatus(record, status);
}

bool WireConnection::ReadAnswer(void* bytes, size_t count)
{
  size_t received = 0;
  switch (Wire::ReadAnswer(result, data, bytes, count, timeout, received))
  {
  case Wire::TransferStatus::Done:
    return true;
  case Wire::TransferStatus::Closed:
    return false;
  case Wire::TransferStatus::TimedOut:
    break;
  }
  throw Wire::ToolError("no answer from the server within " + Wire::SecondsText(timeout) + " s on " +
                        resultPath +
                        ": it may have ended before opening its result pipe, or be stuck (see its "
                        "log; a long solve needs a larger --timeout)");
}

void WireConnection::Stop()
{
  Encoder().Stop();
  End();
}

void WireConnection::End()
{
  try
  {
    Flush();
  }
  catch (const Wire::ToolError&)
  {
    // The server is gone already; nothing left to stop.
  }
}
