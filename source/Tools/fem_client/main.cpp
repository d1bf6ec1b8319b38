// fem_client: sends a fixed finite-element problem to a FEM server over the FEM protocol and prints
// the node values it answers, one "%f" line per node.
//
// Pipes: "FEMData" (commands, written here) and "FEMResult" (the answer, read here) in the pipe
// directory $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>. The client only opens existing FIFOs
// (waiting up to --wait seconds for a server that is starting) and bounds every later wait by
// --timeout; a missing pipe, a pipe nobody serves, a short answer or one that does not come is
// reported on stderr with status 1.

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

#include <string>

#include "FemProblem.h"

namespace
{
enum FemCommand : unsigned char
{
  FemStop = 0,
  FemMesh = 1,
  FemElementMatrix = 3,
  FemSolution = 5,
  FemRightHandSide = 6,
  FemFixedNodes = 7,
  FemBuildSolver = 8,
  FemSolve = 9
};

const char* const usage =
  "Usage: fem_client [--wait SECONDS] [--timeout SECONDS]\n"
  "Sends a fixed finite-element problem (17 nodes, 21 elements) to a running FEM server\n"
  "(fem_bridge) over FEMData and FEMResult in $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>,\n"
  "and prints the node values of its answer, one per line.\n"
  "\n"
  "  --wait SECONDS     how long a server that is just starting gets to create its FIFOs and\n"
  "                     to read FEMData (default 2)\n"
  "  --timeout SECONDS  how long to wait for the server once connected: for its answer and\n"
  "                     for it to take the data (default 60)\n"
  "  --help             this text\n"
  "\n"
  "Exit status: 0 after the full answer; 1 with a message on stderr otherwise.\n";

[[noreturn]] void Fail(const std::string& message)
{
  fprintf(stderr, "fem_client: %s\n", message.c_str());
  exit(1);
}

struct Options
{
  double wait = 2;     // seconds for the server's FIFOs to appear and be read
  double timeout = 60; // seconds for the answer and each write once connected
};

double Seconds(const char* option, const char* text)
{
  char* end = nullptr;
  double value = strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0 && value <= 1e6))
    Fail(std::string(option) + " needs a number of seconds, not \"" + text + "\"");
  return value;
}

Options ParseOptions(int argc, char** argv)
{
  Options options;
  for (int a = 1; a < argc; ++a)
  {
    std::string word = argv[a];
    if (word == "--help" || word == "-h")
    {
      fputs(usage, stdout);
      exit(0);
    }
    if (word == "--wait" && a + 1 < argc)
      options.wait = Seconds(argv[a], argv[a + 1]);
    else if (word == "--timeout" && a + 1 < argc)
      options.timeout = Seconds(argv[a], argv[a + 1]);
    else
    {
      fprintf(stderr, "fem_client: bad argument '%s'\n%s", word.c_str(), usage);
      exit(1);
    }
    ++a; // the value
  }
  return options;
}

std::string SecondsText(double seconds)
{
  char text[32];
  snprintf(text, sizeof text, "%g", seconds);
  return text;
}

std::string PipeDirectory()
{
  const char* directory = getenv("KESTROLIN_PIPE_DIR");
  if (directory != nullptr && directory[0] != '\0')
    return directory;
  return "/tmp/kestrolin-" + std::to_string(getuid());
}

double Now()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// The path must be a FIFO: nothing is ever created here. A missing path is waited for until the
// deadline, since a server started just before this program may not have made its pipes yet.
void RequireFifo(const std::string& path, double deadline)
{
  struct stat info;
  while (lstat(path.c_str(), &info) != 0)
  {
    if (errno != ENOENT || Now() > deadline)
      Fail("no FEM server pipe at " + path + " (" + strerror(errno) +
           "); is the FEM server running?");
    usleep(20000);
  }
  if (!S_ISFIFO(info.st_mode))
    Fail(path + " is not a named pipe (FIFO)");
}

// Opens an existing FIFO for writing without creating anything; waits until the deadline for a
// reader. The descriptor stays non-blocking, so every write can be bounded in time.
int OpenDataPipe(const std::string& path, double deadline)
{
  int descriptor;
  while ((descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
  {
    if (errno == ENOENT)
      RequireFifo(path, deadline); // replaced by a server that is starting
    else if (errno != ENXIO && errno != EINTR)
      Fail("cannot open " + path + ": " + strerror(errno));
    else if (Now() > deadline)
      Fail("no FEM server is reading " + path +
           " (a pipe left behind by a server that ended?); is the FEM server running?");
    usleep(10000);
  }
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode))
    Fail(path + " is not a named pipe (FIFO)");
  return descriptor;
}

// Opens an existing FIFO for reading without waiting for the server's end of it: a server that
// never opens that end shows as an answer that does not come.
int OpenResultPipe(const std::string& path)
{
  int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0)
    Fail("cannot open " + path + ": " + strerror(errno) + "; is the FEM server running?");
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode))
    Fail(path + " is not a named pipe (FIFO)");
  return descriptor;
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

// The commands collect here and go to the data pipe at Flush.
std::string commands;

// Every field goes into the command buffer; failures show at the flush.
void Append(const void* bytes, size_t count)
{
  commands.append(static_cast<const char*>(bytes), count);
}

void WriteCommand(FemCommand code)
{
  Append(&code, 1);
}

void WriteInt(int value)
{
  Append(&value, sizeof value);
}

void WriteDoubles(const double* values, int count)
{
  Append(values, count * sizeof(double));
}

void WriteMesh()
{
  WriteCommand(FemMesh);
  WriteInt(FemProblem::nodeCount);
  WriteInt(FemProblem::elementCount);
  WriteInt(2);
  WriteInt(FemProblem::nodesPerElement);
  WriteInt(1);
  for (const auto& element : FemProblem::elements)
    for (int node : element.nodes)
      WriteInt(node);
}

void WriteElementMatrices()
{
  for (int e = 0; e < FemProblem::elementCount; ++e)
  {
    const double* u = FemProblem::elements[e].upper;
    // Full symmetric matrix, row by row.
    const double matrix[9] = {u[0], u[1], u[2], u[1], u[3], u[4], u[2], u[4], u[5]};
    WriteCommand(FemElementMatrix);
    WriteInt(e + 1);
    WriteDoubles(matrix, 9);
  }
}

void WriteNodeVectors()
{
  double solution[FemProblem::nodeCount] = {};
  double rightHandSide[FemProblem::nodeCount] = {};
  unsigned char fixed[FemProblem::nodeCount] = {};
  for (int node : FemProblem::fixedNodes)
  {
    solution[node - 1] = FemProblem::prescribedValue;
    fixed[node - 1] = 1;
  }
  for (int node : FemProblem::loadedNodes)
    rightHandSide[node - 1] = FemProblem::load;
  WriteCommand(FemSolution);
  WriteDoubles(solution, FemProblem::nodeCount);
  WriteCommand(FemRightHandSide);
  WriteDoubles(rightHandSide, FemProblem::nodeCount);
  WriteCommand(FemFixedNodes);
  Append(fixed, FemProblem::nodeCount);
}

// Hands the buffered commands to the server, which must take some of them within the timeout.
void Flush(int data, const std::string& path, double timeout)
{
  size_t sent = 0;
  double deadline = Now() + timeout;
  while (sent < commands.size())
  {
    ssize_t written = write(data, commands.data() + sent, commands.size() - sent);
    if (written > 0)
    {
      sent += written;
      deadline = Now() + timeout;
      continue;
    }
    if (written < 0 && errno == EINTR)
      continue;
    if (!(written < 0 && errno == EAGAIN))
      Fail("cannot write to " + path + " (the FEM server closed it)");
    pollfd request = {data, POLLOUT, 0};
    if (WaitFor(&request, 1, deadline) <= 0)
      Fail("the FEM server did not read " + path + " for " + SecondsText(timeout) +
           " s; is it still running? (--timeout sets this wait)");
  }
  commands.clear();
}

// Reads up to `count` bytes of the answer: until they are all there, the server closes the
// result pipe or it ends (nobody reads the data pipe any more). Returns the bytes received; a
// silence of the timeout is an error.
size_t ReadAnswer(int result, int data, char* bytes, size_t count, const std::string& path,
                  double timeout)
{
  size_t received = 0;
  double deadline = Now() + timeout;
  while (received < count)
  {
    pollfd requests[2] = {{result, POLLIN, 0}, {data, 0, 0}};
    if (WaitFor(requests, 2, deadline) <= 0)
      Fail("no answer from the FEM server within " + SecondsText(timeout) + " s on " + path +
           "; it may have ended before opening that pipe, or be stuck: is it still running? "
           "(--timeout sets this wait)");
    if (requests[0].revents == 0)
      break; // the server has ended
    ssize_t got = read(result, bytes + received, count - received);
    if (got == 0)
      break;
    if (got > 0)
    {
      received += got;
      deadline = Now() + timeout;
    }
    else if (errno != EAGAIN && errno != EINTR)
      break;
  }
  return received;
}
}

int main(int argc, char** argv)
{
  const Options options = ParseOptions(argc, argv);
  // A server that goes away makes writes fail with EPIPE instead of killing the client.
  signal(SIGPIPE, SIG_IGN);

  std::string directory = PipeDirectory();
  std::string dataPath = directory + "/FEMData";
  std::string resultPath = directory + "/FEMResult";
  const double deadline = Now() + options.wait;
  RequireFifo(dataPath, deadline);
  RequireFifo(resultPath, deadline);
  int data = OpenDataPipe(dataPath, deadline);
  int result = OpenResultPipe(resultPath);

  WriteMesh();
  WriteElementMatrices();
  WriteNodeVectors();
  WriteCommand(FemBuildSolver);
  WriteCommand(FemSolve);
  Flush(data, dataPath, options.timeout);

  double values[FemProblem::nodeCount];
  size_t expected = sizeof values;
  size_t received = ReadAnswer(result, data, reinterpret_cast<char*>(values), expected,
                               resultPath, options.timeout);
  if (received != expected)
    Fail("short answer from the FEM server: " + std::to_string(received) + " of " +
         std::to_string(expected) + " bytes on " + resultPath + " (did it end? see its log)");

  for (double value : values)
    printf("%f\n", value);
  fflush(stdout);

  WriteCommand(FemStop);
  Flush(data, dataPath, options.timeout);
  close(result);
  close(data);
  return 0;
}
