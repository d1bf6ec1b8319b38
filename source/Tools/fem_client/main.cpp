// fem_client: sends a fixed finite-element problem to a FEM server over the FEM protocol and prints
// the node values it answers, one "%f" line per node.
//
// Pipes: "FEMData" (commands, written here) and "FEMResult" (the answer, read here) in the pipe
// directory $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>. The client only opens existing FIFOs
// (waiting up to two seconds for a server that is starting); a missing pipe, a pipe nobody serves
// or a short answer is reported on stderr with status 1.

#include <errno.h>
#include <fcntl.h>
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

// How long a server that is just starting gets to create its FIFOs and to open them.
const double serverStartWaitSeconds = 2.0;

[[noreturn]] void Fail(const std::string& message)
{
  fprintf(stderr, "fem_client: %s\n", message.c_str());
  exit(1);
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

// The path must be a FIFO: nothing is ever created here. A missing path is waited for a little,
// since a server started just before this program may not have made its pipes yet.
void RequireFifo(const std::string& path)
{
  double deadline = Now() + serverStartWaitSeconds;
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

// Opens an existing FIFO for writing without creating anything; waits a short while for a reader.
FILE* OpenDataPipe(const std::string& path)
{
  double deadline = Now() + serverStartWaitSeconds;
  int descriptor;
  while ((descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
  {
    if (errno != ENXIO && errno != EINTR)
      Fail("cannot open " + path + ": " + strerror(errno));
    if (Now() > deadline)
      Fail("no FEM server is reading " + path);
    usleep(10000);
  }
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode))
    Fail(path + " is not a named pipe (FIFO)");
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  FILE* stream = fdopen(descriptor, "wb");
  if (stream == nullptr)
    Fail("cannot attach a stream to " + path);
  return stream;
}

// Opens an existing FIFO for reading without creating anything; blocks until the server opens it.
FILE* OpenResultPipe(const std::string& path)
{
  int descriptor;
  while ((descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
    if (errno != EINTR)
      Fail("cannot open " + path + ": " + strerror(errno));
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode))
    Fail(path + " is not a named pipe (FIFO)");
  FILE* stream = fdopen(descriptor, "rb");
  if (stream == nullptr)
    Fail("cannot attach a stream to " + path);
  return stream;
}

// Every field goes into the buffered stream with its own write; failures show at the flush.
void WriteCommand(FILE* data, FemCommand code)
{
  fwrite(&code, 1, 1, data);
}

void WriteInt(FILE* data, int value)
{
  fwrite(&value, sizeof value, 1, data);
}

void WriteDoubles(FILE* data, const double* values, int count)
{
  fwrite(values, sizeof(double), count, data);
}

void WriteMesh(FILE* data)
{
  WriteCommand(data, FemMesh);
  WriteInt(data, FemProblem::nodeCount);
  WriteInt(data, FemProblem::elementCount);
  WriteInt(data, 2);
  WriteInt(data, FemProblem::nodesPerElement);
  WriteInt(data, 1);
  for (const auto& element : FemProblem::elements)
    for (int node : element.nodes)
      WriteInt(data, node);
}

void WriteElementMatrices(FILE* data)
{
  for (int e = 0; e < FemProblem::elementCount; ++e)
  {
    const double* u = FemProblem::elements[e].upper;
    // Full symmetric matrix, row by row.
    const double matrix[9] = {u[0], u[1], u[2], u[1], u[3], u[4], u[2], u[4], u[5]};
    WriteCommand(data, FemElementMatrix);
    WriteInt(data, e + 1);
    WriteDoubles(data, matrix, 9);
  }
}

void WriteNodeVectors(FILE* data)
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
  WriteCommand(data, FemSolution);
  WriteDoubles(data, solution, FemProblem::nodeCount);
  WriteCommand(data, FemRightHandSide);
  WriteDoubles(data, rightHandSide, FemProblem::nodeCount);
  WriteCommand(data, FemFixedNodes);
  fwrite(fixed, 1, FemProblem::nodeCount, data);
}

void Flush(FILE* data, const std::string& path)
{
  if (fflush(data) != 0 || ferror(data))
    Fail("cannot write to " + path + " (the FEM server closed it)");
}
}

int main()
{
  // A server that goes away makes writes fail with EPIPE instead of killing the client.
  signal(SIGPIPE, SIG_IGN);

  std::string directory = PipeDirectory();
  std::string dataPath = directory + "/FEMData";
  std::string resultPath = directory + "/FEMResult";
  RequireFifo(dataPath);
  RequireFifo(resultPath);
  FILE* data = OpenDataPipe(dataPath);
  FILE* result = OpenResultPipe(resultPath);

  WriteMesh(data);
  WriteElementMatrices(data);
  WriteNodeVectors(data);
  WriteCommand(data, FemBuildSolver);
  WriteCommand(data, FemSolve);
  Flush(data, dataPath);

  double values[FemProblem::nodeCount];
  size_t expected = sizeof values;
  size_t received = fread(values, 1, expected, result);
  if (received != expected)
    Fail("short answer from the FEM server: " + std::to_string(received) + " of " +
         std::to_string(expected) + " bytes on " + resultPath);

  for (double value : values)
    printf("%f\n", value);
  fflush(stdout);

  WriteCommand(data, FemStop);
  Flush(data, dataPath);
  fclose(result);
  fclose(data);
  return 0;
}
