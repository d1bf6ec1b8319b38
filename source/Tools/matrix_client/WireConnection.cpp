#include "WireConnection.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

std::string PipePath(const std::string& name)
{
  if (name.find('/') != std::string::npos)
    return name;
  const char* directory = getenv("KESTROLIN_PIPE_DIR");
  std::string base = (directory != nullptr && *directory != '\0')
                       ? std::string(directory)
                       : "/tmp/kestrolin-" + std::to_string(getuid());
  return base + "/" + name;
}

namespace
{
// Commands collect up to this many bytes before they go to the pipe.
const size_t bufferBytes = 1 << 20;

double Now()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

std::string SecondsText(double seconds)
{
  char text[32];
  snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// Waits for `events` on the descriptor until the deadline: the poll result, 0 on time-out.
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

// The path must be a FIFO; nothing is ever created here. A missing one is waited for until the
// deadline, since a server started just before this program may not have made it yet.
void RequireFifo(const std::string& path, double deadline)
{
  struct stat info;
  while (lstat(path.c_str(), &info) != 0)
  {
    if (errno != ENOENT || Now() > deadline)
      throw "no server pipe at " + path + " (is Kestrolin running? a server that serves "
            "another client has removed its pipes)";
    usleep(20000);
  }
  if (!S_ISFIFO(info.st_mode))
    throw "no server pipe at " + path + ": it is not a named pipe (is Kestrolin running?)";
}

// Opens the data FIFO for writing once a server reads it; the descriptor stays non-blocking.
int OpenData(const std::string& path, double wait)
{
  const double deadline = Now() + wait;
  RequireFifo(path, deadline);
  int descriptor;
  while ((descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)) < 0)
  {
    if (errno == ENOENT)
      RequireFifo(path, deadline); // replaced by a server that is starting
    else if (errno != ENXIO && errno != EINTR)
      throw "cannot open the server pipe " + path + ": " + strerror(errno);
    else if (Now() > deadline)
      throw "nobody reads the data pipe " + path + " (is Kestrolin running? a pipe left behind " +
            "by a server that ended is not served; --wait sets this wait)";
    usleep(10000);
  }
  return descriptor;
}

// Opens the result FIFO for reading without waiting for the server's end of it; a server that
// never opens that end shows as an answer that does not come.
int OpenResult(const std::string& path, double wait)
{
  RequireFifo(path, Now() + wait);
  int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0 && errno == ENOENT)
    throw "the result pipe " + path + " is gone: the server ended, or another client " +
          "connected to it at the same time";
  struct stat info;
  if (descriptor < 0 || fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode))
  {
    if (descriptor >= 0)
      close(descriptor);
    throw "cannot open the server pipe " + path + " as a named pipe (is Kestrolin running?)";
  }
  return descriptor;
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
  size_t sent = 0;
  double deadline = Now() + timeout;
  while (sent < used)
  {
    ssize_t written = write(data, buffer.data() + sent, used - sent);
    if (written > 0)
    {
      sent += written;
      deadline = Now() + timeout;
      continue;
    }
    if (written < 0 && errno == EINTR)
      continue;
    if (!(written < 0 && errno == EAGAIN))
      throw std::string("the server closed its data pipe");
    pollfd request = {data, POLLOUT, 0};
    if (WaitFor(&request, 1, deadline) <= 0)
      throw "the server did not read its data pipe " + dataPath + " for " + SecondsText(timeout) +
            " s: is it still running? (see its log; --timeout sets this wait)";
  }
  used = 0;
}

void WireConnection::SetSize(int n)
{
  const char code = 1;
  Put(&code, 1);
  Put(&n, 4);
}

void WireConnection::SetRow(int row, const std::vector<int>& columns,
                            const std::vector<double>& values)
{
  const char code = 2;
  int length = static_cast<int>(columns.size());
  Put(&code, 1);
  Put(&row, 4);
  Put(&length, 4);
  Put(columns.data(), columns.size() * sizeof(int));
  Put(values.data(), values.size() * sizeof(double));
}

void WireConnection::SetSolution(const std::vector<double>& x)
{
  const char code = 3;
  Put(&code, 1);
  Put(x.data(), x.size() * sizeof(double));
}

void WireConnection::SetRightHandSide(const std::vector<double>& b)
{
  const char code = 4;
  Put(&code, 1);
  Put(b.data(), b.size() * sizeof(double));
}

void WireConnection::SetFixedEquations(const std::vector<unsigned char>& fixed)
{
  const char code = 5;
  Put(&code, 1);
  Put(fixed.data(), fixed.size());
}

void WireConnection::BuildSolver()
{
  const char code = 6;
  Put(&code, 1);
  Flush();
}

void WireConnection::Solve()
{
  const char code = 7;
  Put(&code, 1);
  Flush();
}

// Reads until the whole answer, the end of the result pipe or the end of the server (nobody reads
// the data pipe any more); a silence of the timeout raises a message.
bool WireConnection::ReadSolution(std::vector<double>& x)
{
  char* bytes = reinterpret_cast<char*>(x.data());
  const size_t count = x.size() * sizeof(double);
  size_t received = 0;
  double deadline = Now() + timeout;
  while (received < count)
  {
    pollfd requests[2] = {{result, POLLIN, 0}, {data, 0, 0}};
    if (WaitFor(requests, 2, deadline) <= 0)
      throw "no answer from the server within " + SecondsText(timeout) + " s on " + resultPath +
            ": it may have ended before opening its result pipe, or be stuck (see its log; a long "
            "solve needs a larger --timeout)";
    if (requests[0].revents == 0)
      return false; // the server has ended
    ssize_t got = read(result, bytes + received, count - received);
    if (got == 0)
      return false;
    if (got > 0)
    {
      received += got;
      deadline = Now() + timeout;
    }
    else if (errno != EAGAIN && errno != EINTR)
      return false;
  }
  return true;
}

void WireConnection::Stop()
{
  const char code = 0;
  Put(&code, 1);
  try
  {
    Flush();
  }
  catch (const std::string&)
  {
    // The server is gone already; nothing left to stop.
  }
}
