#include "KestrolinClient.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "BridgeError.h"
#include "ExitCleanup.h"

namespace
{
enum WireCommand : signed char
{
  Stop = 0,
  SetSize = 1,
  SetRow = 2,
  SetSolution = 3,
  SetRightHandSide = 4,
  SetFixedEquations = 5,
  BuildSolver = 6,
  Solve = 7
};

double Now()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// Something other than a FIFO at a pipe path is an error; a missing FIFO may still appear.
bool FifoPresent(const std::string& path)
{
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
    return false;
  if (!S_ISFIFO(info.st_mode))
    throw BridgeError(path + " is not a named pipe (FIFO)");
  return true;
}

std::string SecondsText(double seconds)
{
  char text[32];
  snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// Waits for the requests until the deadline: the poll result, 0 on time-out.
int WaitFor(pollfd* requests, int count, double deadline)
{
  while (true)
  {
    double left = deadline - Now();
    if (left <= 0)
      return 0;
    int ready = poll(requests, count, static_cast<int>(left * 1000) + 1);
    if (ready != 0 && !(ready < 0 && errno == EINTR))
      return ready;
  }
}

// Opens the data FIFO for writing once a Kestrolin reads it (never creates a file). The
// descriptor stays non-blocking, so every write can be bounded in time.
int OpenData(const std::string& path, double deadline)
{
  while (true)
  {
    if (FifoPresent(path))
    {
      int descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (descriptor >= 0)
        return descriptor;
      if (errno != ENXIO && errno != ENOENT && errno != EINTR)
        throw BridgeError("cannot open " + path + ": " + strerror(errno));
    }
    if (Now() > deadline)
      throw BridgeError("no Kestrolin is serving " + path + " (start Kestrolin first)");
    usleep(10000);
  }
}

// Opens the result FIFO for reading without waiting for Kestrolin's end of it: a Kestrolin that
// never opens that end shows as an answer that does not come.
int OpenResult(const std::string& path, double deadline)
{
  while (!FifoPresent(path))
  {
    if (Now() > deadline)
      throw BridgeError("no Kestrolin result pipe at " + path + " (Kestrolin ended, or another "
                        "client connected to it at the same time)");
    usleep(10000);
  }
  int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
    throw BridgeError("cannot open " + path + ": " + strerror(errno));
  return descriptor;
}
}

KestrolinClient::KestrolinClient(const std::string& dataPath, const std::string& resultPath,
                                 double waitSeconds, double timeoutSeconds)
  : dataPath(dataPath), resultPath(resultPath), timeout(timeoutSeconds)
{
  const double deadline = Now() + waitSeconds;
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

void KestrolinClient::Command(signed char code)
{
  Append(&code, 1);
}

void KestrolinClient::EndCommand()
{
  commandBoundary = buffer.size();
}

void KestrolinClient::Flush()
{
  size_t sent = 0;
  double deadline = Now() + timeout;
  while (sent < buffer.size())
  {
    ssize_t written = write(data, buffer.data() + sent, buffer.size() - sent);
    if (written > 0)
    {
      sent += written;
      deadline = Now() + timeout;
      continue;
    }
    if (written < 0 && errno == EINTR)
      continue;
    if (!(written < 0 && errno == EAGAIN))
    {
      broken = true;
      throw BridgeError("cannot write to Kestrolin's data pipe " + dataPath + ": " +
                        strerror(errno) + " (did Kestrolin end?)");
    }
    pollfd request = {data, POLLOUT, 0};
    if (WaitFor(&request, 1, deadline) <= 0)
    {
      broken = true; // a Stop would wait on the full pipe again
      throw BridgeError("Kestrolin did not read its data pipe " + dataPath + " for " +
                        SecondsText(timeout) + " s: is it still running? (see its log; "
                        "--timeout sets this wait)");
    }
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
  double deadline = Now() + timeout;
  while (received < count)
  {
    pollfd requests[2] = {{result, POLLIN, 0}, {data, 0, 0}};
    if (WaitFor(requests, 2, deadline) <= 0)
    {
      broken = true; // Kestrolin may still read the data pipe; a Stop could wait on it again
      throw BridgeError("no answer from Kestrolin within " + SecondsText(timeout) + " s on " +
                        resultPath + ": it may have ended before opening that pipe, or be "
                        "stuck (see its log; a long solve needs a larger --timeout)");
    }
    ssize_t got = requests[0].revents != 0
                    ? read(result, static_cast<char*>(bytes) + received, count - received)
                    : 0;
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (got <= 0)
      throw BridgeError("short answer from Kestrolin on " + resultPath + ": " +
                        std::to_string(received) + " of " + std::to_string(count) +
                        " bytes (did Kestrolin end? see its log)");
    received += got;
    deadline = Now() + timeout;
  }
}

void KestrolinClient::SetSize(int n)
{
  Command(WireCommand::SetSize);
  Append(&n, 4);
  EndCommand();
}

void KestrolinClient::SetRow(int row, const std::vector<int>& columns,
                             const std::vector<double>& values)
{
  int length = static_cast<int>(columns.size());
  Command(WireCommand::SetRow);
  Append(&row, 4);
  Append(&length, 4);
  Append(columns.data(), columns.size() * sizeof(int));
  Append(values.data(), values.size() * sizeof(double));
  EndCommand();
}

void KestrolinClient::SetSolution(const std::vector<double>& x)
{
  Command(WireCommand::SetSolution);
  Append(x.data(), x.size() * sizeof(double));
  EndCommand();
}

void KestrolinClient::SetRightHandSide(const std::vector<double>& b)
{
  Command(WireCommand::SetRightHandSide);
  Append(b.data(), b.size() * sizeof(double));
  EndCommand();
}

void KestrolinClient::SetFixedEquations(const std::vector<unsigned char>& fixed)
{
  Command(WireCommand::SetFixedEquations);
  Append(fixed.data(), fixed.size());
  EndCommand();
}

void KestrolinClient::BuildSolver()
{
  Command(WireCommand::BuildSolver);
  EndCommand();
}

std::vector<double> KestrolinClient::Solve(int n)
{
  Command(WireCommand::Solve);
  EndCommand();
  Flush();
  std::vector<double> x(n);
  ReadExactly(x.data(), x.size() * sizeof(double));
  return x;
}

void KestrolinClient::Stop()
{
  if (data < 0)
    return;
  if (!broken)
  {
    buffer.resize(commandBoundary);
    Command(WireCommand::Stop);
    EndCommand();
    try
    {
      Flush();
    }
    catch (const BridgeError&)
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
