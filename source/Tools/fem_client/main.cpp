// fem_client: sends a fixed finite-element problem to a FEM server over the FEM protocol and prints
// the node values it answers, one "%f" line per node.
//
// Pipes: "FEMData" (commands, written here) and "FEMResult" (the answer, read here) in the pipe
// directory $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>. The client takes the server's client lock
// FEMData.client, only opens existing FIFOs (waiting up to --wait seconds for a server that is
// starting) and bounds every later wait by --timeout; a missing pipe, a pipe nobody serves, a
// session another client has, a short answer or one that does not come is reported on stderr
// with status 1.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "Client/ClientSession.h"
#include "Wire/ClientOptions.h"
#include "Wire/FemProtocol.h"
#include "Wire/Fifo.h"
#include "Wire/PipeDirectory.h"
#include "Wire/Protocol.h"
#include "Wire/ToolError.h"

#include "FemProblem.h"

using namespace kestrolin;

namespace
{
const char* const usage =
  "Usage: fem_client [--wait SECONDS] [--timeout SECONDS]\n"
  "Sends a fixed finite-element problem (17 nodes, 21 elements) to a running FEM server\n"
  "(fem_bridge) over FEMData and FEMResult in $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>,\n"
  "and prints the node values of its answer, one per line.\n"
  "\n"
  "  --wait SECONDS     how long a server that is just starting gets to create its FIFOs and\n"
  "                     to read FEMData, and another client's session to end (default 2)\n"
  "  --timeout SECONDS  how long to wait for the server once connected: for its whole answer\n"
  "                     and, while sending, for it to take more data (default 60)\n"
  "  --help, -h         this text\n"
  "  --version          the version\n"
  "\n"
  "Exit status: 0 after the full answer; 1 with a message on stderr otherwise.\n";

[[noreturn]] void Fail(const std::string& message)
{
  throw Wire::ToolError(message);
}

// Connects the session to the FEM server's FIFOs with its client lock held
// (Wire/ClientConnection.h), or fails with what went wrong. Nothing is ever created here; a
// missing path is waited for until the wait ends, since a server started just before this
// program may not have made its pipes yet. The data descriptor stays non-blocking, so every write
// can be bounded in time; the result FIFO is opened without waiting for the server's end of it,
// so a server that never opens that end shows as an answer that does not come.
void ConnectPipes(ClientSession& session, const std::string& dataPath,
                  const std::string& resultPath, const Wire::ClientOptions& options)
{
  if (session.Open(dataPath, resultPath, options.wait, options.timeout,
                   ClientSession::Transport::Fifos))
    return;
  const Wire::ServerConnection& connection = session.Failure();
  const std::string& path = connection.path;
  switch (connection.status)
  {
  case Wire::ConnectionStatus::Connected:
    return;
  case Wire::ConnectionStatus::Missing:
    Fail("no FEM server pipe at " + path + " (" + strerror(connection.error) +
         "); is the FEM server running?");
  case Wire::ConnectionStatus::NotFifo:
    Fail(path + " is not a named pipe (FIFO)");
  case Wire::ConnectionStatus::NoReader:
  {
    // A FEMData nobody reads without its FEMResult: name the pipe that is missing.
    const Wire::FifoOpening result = Wire::AwaitFifo(resultPath.c_str(), 0);
    if (result.status == Wire::FifoStatus::Missing)
      Fail("no FEM server pipe at " + resultPath + " (" + strerror(result.error) +
           "); is the FEM server running?");
  }
    Fail("no FEM server is reading " + path +
         " (a pipe left behind by a server that ended?); is the FEM server running?");
  case Wire::ConnectionStatus::Busy:
    Fail("another client has the session of the FEM server in " + Wire::DirectoryOf(dataPath) +
         ": its client lock " + path + " stayed taken for the whole wait (--wait sets it); wait "
         "for that session to end");
  case Wire::ConnectionStatus::ResultGone:
  case Wire::ConnectionStatus::Failed:
    break;
  }
  Fail("cannot open " + path + ": " + strerror(connection.error) + "; is the FEM server running?");
}

// The commands collect here and go to the data pipe at Flush.
std::string commands;

// Every field goes into the command buffer; failures show at the flush.
void Append(const void* bytes, size_t count)
{
  commands.append(static_cast<const char*>(bytes), count);
}

void WriteCommand(Wire::FemCommand code)
{
  Append(&code, Wire::codeBytes);
}

// Integer and real fields are those of the equation wire protocol: int32 and float64,
// little-endian.
void WriteInt(int value)
{
  Wire::BufferEncoder(commands).Int32(value);
}

void WriteDoubles(const double* values, int count)
{
  Wire::BufferEncoder(commands).Float64s(values, static_cast<size_t>(count));
}

void WriteMesh()
{
  WriteCommand(Wire::FemCommand::Mesh);
  WriteInt(FemProblem::nodeCount);
  WriteInt(FemProblem::elementCount);
  WriteInt(Wire::femMeshHeaderThird);
  WriteInt(FemProblem::nodesPerElement);
  WriteInt(Wire::femMeshHeaderFifth);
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
    WriteCommand(Wire::FemCommand::ElementMatrix);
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
  WriteCommand(Wire::FemCommand::Solution);
  WriteDoubles(solution, FemProblem::nodeCount);
  WriteCommand(Wire::FemCommand::RightHandSide);
  WriteDoubles(rightHandSide, FemProblem::nodeCount);
  WriteCommand(Wire::FemCommand::FixedNodes);
  Append(fixed, FemProblem::nodeCount);
}

// Hands the buffered commands to the server, which must take some of them within the timeout.
void Flush(ClientSession& session)
{
  Wire::TransferStatus outcome = session.Put(commands.data(), commands.size());
  if (outcome == Wire::TransferStatus::Done)
    outcome = session.Flush();
  switch (outcome)
  {
  case Wire::TransferStatus::Done:
    break;
  case Wire::TransferStatus::Closed:
    Fail("cannot write to " + session.DataPath() + " (the FEM server closed it)");
  case Wire::TransferStatus::TimedOut:
    Fail("the FEM server did not read " + session.DataPath() + " for " +
         Wire::SecondsText(session.Timeout()) + " s; is it still running? (--timeout sets this "
         "wait)");
  }
  commands.clear();
}

// Reads up to `count` bytes of the answer: until they are all there, the server closes the
// result pipe or it ends (nobody reads the data pipe any more). Returns the bytes received; an
// answer not complete within the timeout is an error.
size_t ReadAnswer(ClientSession& session, char* bytes, size_t count)
{
  size_t received = 0;
  const double timeout = session.Timeout();
  if (session.Read(bytes, count, Wire::Now() + timeout, received) ==
      Wire::TransferStatus::TimedOut)
    Fail("no answer from the FEM server within " + Wire::SecondsText(timeout) + " s on " +
         session.ResultPath() + "; it may have ended before opening that pipe, or be stuck: is it "
         "still running? (--timeout sets this wait)");
  return received;
}
}

static int Run(int argc, char** argv)
{
  const Wire::ClientOptions options = Wire::ParseClientOptions(argc, argv, "fem_client", usage, {2, 60});
  // A server that goes away makes writes fail with EPIPE instead of killing the client.
  signal(SIGPIPE, SIG_IGN);

  std::string directory = Wire::PipeDirectory();
  std::string dataPath = Wire::PipePath(directory, Wire::femDataPipe);
  std::string resultPath = Wire::PipePath(directory, Wire::femResultPipe);
  ClientSession session;
  ConnectPipes(session, dataPath, resultPath, options);

  WriteMesh();
  WriteElementMatrices();
  WriteNodeVectors();
  WriteCommand(Wire::FemCommand::BuildSolver);
  WriteCommand(Wire::FemCommand::Solve);
  Flush(session);

  double values[FemProblem::nodeCount];
  size_t expected = sizeof values;
  size_t received = ReadAnswer(session, reinterpret_cast<char*>(values), expected);
  if (received != expected)
    Fail("short answer from the FEM server: " + std::to_string(received) + " of " +
         std::to_string(expected) + " bytes on " + resultPath + " (did it end? see its log)");

  Wire::FromWire(values, Wire::realBytes, FemProblem::nodeCount);
  for (double value : values)
    printf("%f\n", value);
  fflush(stdout);

  WriteCommand(Wire::FemCommand::Stop);
  Flush(session);
  session.Close(); // the pipes, then the client lock
  return 0;
}

int main(int argc, char** argv)
{
  try
  {
    return Run(argc, argv);
  }
  catch (const Wire::ToolError& error)
  {
    fprintf(stderr, "fem_client: %s\n", error.what());
    return 1;
  }
}
