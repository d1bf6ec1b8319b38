// equation_client: sends a fixed system of 22 equations (four of them fixed) to a running
// Kestrolin server over its named pipes, prints the solution and stops the server.
//
// The pipes are <dir>/KestrolinData and <dir>/KestrolinResult, where <dir> is $KESTROLIN_PIPE_DIR,
// or /tmp/kestrolin-<uid> when that is not set; the server's client lock is held for the session.
// Every wait on the server is bounded (see the usage text). Exit status 0 after a full answer; 1 with a message on stderr when the server is
// not there, closes a pipe early, answers short or not in time.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Client/ClientSession.h"
#include "Wire/ClientOptions.h"
#include "Wire/Fifo.h"
#include "Wire/PipeDirectory.h"
#include "Wire/Protocol.h"
#include "Wire/ToolError.h"

using namespace kestrolin;

namespace
{
const int equations = 22;

struct UpperRow
{
  double diagonal;
  std::vector<std::pair<int, double>> right; // (column, value) right of the diagonal, ascending
};

// The upper triangle of the symmetric test matrix, row by row; the lower triangle mirrors it.
const UpperRow upperRows[equations] = {
  {0.000123262649322419, {{2, -3.60513546547159e-05}, {3, -3.39967111532538e-05}, {4, -5.32145835144495e-05}}},
  {0.000170510996033461, {{4, -4.34952789122033e-05}, {5, -6.08778004323386e-05}, {7, -3.0086562034203e-05}}},
  {0.000170318953739018, {{4, -5.57481717486078e-05}, {6, -4.56652509159795e-05}, {8, -3.49088199211772e-05}}},
  {0.000341662307627607, {{5, -7.11430412224589e-05}, {6, -6.86630215458964e-05}, {9, -4.93982106839912e-05}}},
  {0.000342667616164504, {{7, -5.86038603040437e-05}, {9, -4.42802365962771e-05}, {11, -4.31018496289288e-05}, {12, -6.46608279804565e-05}}},
  {0.000341547174453471, {{8, -5.62295144334364e-05}, {9, -4.42702807061953e-05}, {10, -5.89712307716659e-05}, {13, -6.77478760802972e-05}}},
  {0.000122792254967864, {{11, -3.41018326296169e-05}}},
  {0.000122915210160465, {{10, -3.17768758058511e-05}}},
  {0.000329610569383882, {{12, -4.72254168572741e-05}, {13, -5.27761219876592e-05}, {14, -5.23122253623367e-05}, {15, -3.9348077190148e-05}}},
  {0.000170291900663079, {{13, -4.46349962484123e-05}, {16, -3.49087978371502e-05}}},
  {0.000170883134605931, {{12, -6.64646115422989e-05}, {17, -2.72148408050865e-05}}},
  {0.000342335610854092, {{14, -5.09176371517581e-05}, {17, -6.2797286976477e-05}, {19, -5.02698303458277e-05}}},
  {0.000341041263674863, {{15, -5.81729055099591e-05}, {16, -5.62295230426859e-05}, {18, -6.14798408058491e-05}}},
  {0.000342524050812863, {{15, -7.14963888156276e-05}, {19, -5.57119746311947e-05}, {20, -5.11077281633579e-05}, {22, -6.09780966885886e-05}}},
  {0.000344682167058638, {{18, -4.53552672668097e-05}, {20, -6.39237466853512e-05}, {21, -6.63857815907427e-05}}},
  {0.000122915205551077, {{18, -3.17768846712407e-05}}},
  {0.000122870955324627, {{19, -3.28588275430632e-05}}},
  {0.000170574963019778, {{21, -3.19629702758784e-05}}},
  {0.000170881035319409, {{22, -3.20404027993234e-05}}},
  {0.000169496564745875, {{21, -2.48620285243623e-05}, {22, -2.96030613728036e-05}}},
  {0.000123210780390983, {}},
  {0.000122621560860716, {}},
};

// Full rows (lower and upper triangle), columns ascending.
struct Row
{
  std::vector<int> columns;
  std::vector<double> values;
};

std::vector<Row> FullRows()
{
  std::vector<Row> rows(equations + 1);
  for (int i = 1; i <= equations; ++i)
  {
    for (int j = 1; j < i; ++j) // entries left of the diagonal: mirrors of row j
      for (const auto& entry : upperRows[j - 1].right)
        if (entry.first == i)
        {
          rows[i].columns.push_back(j);
          rows[i].values.push_back(entry.second);
        }
    rows[i].columns.push_back(i);
    rows[i].values.push_back(upperRows[i - 1].diagonal);
    for (const auto& entry : upperRows[i - 1].right)
    {
      rows[i].columns.push_back(entry.first);
      rows[i].values.push_back(entry.second);
    }
  }
  return rows;
}

[[noreturn]] void Fail(const std::string& message)
{
  throw Wire::ToolError(message);
}

const char* const usage =
  "Usage: equation_client [--wait SECONDS] [--timeout SECONDS]\n"
  "Sends a fixed system of 22 equations (four of them fixed) to a running Kestrolin server,\n"
  "prints the 22 values of its answer and stops the server.\n"
  "\n"
  "  --wait SECONDS     how long a server that is just starting gets to create its pipes\n"
  "                     and to read the data pipe, and another client's session to end\n"
  "                     (default 2)\n"
  "  --timeout SECONDS  how long to wait for the server once connected: for its whole answer\n"
  "                     and, while sending, for it to take more data (default 60)\n"
  "  --help, -h         this text\n"
  "  --version          the version\n"
  "\n"
  "The pipes are <dir>/KestrolinData and <dir>/KestrolinResult, where <dir> is\n"
  "$KESTROLIN_PIPE_DIR, or /tmp/kestrolin-<uid> when that is not set; nothing is ever created\n"
  "there. The server's session is taken with its client lock <dir>/KestrolinData.client first\n"
  "(docs/protocol.md). Exit status 0 after a full answer; 1 with a message on stderr when the\n"
  "server is not there, another client has its session, it closes a pipe early, answers short\n"
  "or does not answer in time, or on a bad argument.\n";

// Connects the session to the server's FIFOs with its client lock held
// (Wire/ClientConnection.h); fails with what went wrong. Nothing is ever created here; a missing
// path is waited for a little, since a server started just before this program may not have made
// its pipes yet, and a FIFO without a reader means no server is serving it (a leftover pipe, or a
// server still starting). The data descriptor stays non-blocking, so every write can be bounded
// in time.
void ConnectPipes(ClientSession& session, const std::string& dataPath,
                  const std::string& resultPath, const Wire::ClientOptions& options)
{
  if (session.Open(dataPath, resultPath, options.wait, options.timeout,
                   ClientSession::Transport::Fifos))
    return;
  const Wire::ServerConnection& connection = session.Failure();
  const std::string& path = connection.path;
  const char* which = path == dataPath ? "data" : "result";
  switch (connection.status)
  {
  case Wire::ConnectionStatus::Connected:
    return;
  case Wire::ConnectionStatus::Missing:
    Fail("no pipe at " + path + " (" + strerror(connection.error) + "): the server is not "
         "running, or it serves another client and has hidden its pipes; start Kestrolin first");
  case Wire::ConnectionStatus::NotFifo:
    Fail("the server is not running: " + path + " is not a named pipe");
  case Wire::ConnectionStatus::NoReader:
    Fail("the server is not running: nobody reads the data pipe " + path +
         " (a pipe left behind by a server that ended); start Kestrolin first");
  case Wire::ConnectionStatus::Busy:
    Fail("another client has the session of the Kestrolin server in " +
         Wire::DirectoryOf(dataPath) + ": its client lock " + path +
         " stayed taken for the whole wait (--wait sets it); wait for that session to end, or "
         "start a server with a pipe directory of its own");
  case Wire::ConnectionStatus::ResultGone:
    Fail("the result pipe " + path + " is gone: the server ended, or another client connected "
         "to it at the same time");
  case Wire::ConnectionStatus::Failed:
    break;
  }
  Fail(std::string("cannot open the ") + which + " pipe " + path + ": " +
       strerror(connection.error));
}

// Commands collect in a buffer that Flush hands to the session's data pipe.
class DataStream
{
public:
  explicit DataStream(ClientSession& session) : session(session) {}

  Wire::Encoder<Wire::AppendTo<std::vector<unsigned char>>> Encoder()
  {
    return Wire::BufferEncoder(buffer);
  }

  // Writes the buffer; the server must take some of it within the timeout, again and again.
  void Flush()
  {
    Wire::TransferStatus outcome = session.Put(buffer.data(), buffer.size());
    if (outcome == Wire::TransferStatus::Done)
      outcome = session.Flush();
    switch (outcome)
    {
    case Wire::TransferStatus::Done:
      break;
    case Wire::TransferStatus::Closed:
      Fail(std::string("the server closed the data pipe: ") + strerror(session.WriteError()));
    case Wire::TransferStatus::TimedOut:
      Fail("the server did not read the data pipe " + session.DataPath() + " for " +
           Wire::SecondsText(session.Timeout()) +
           " s: is it still running? (see its log; --timeout sets this wait)");
    }
    buffer.clear();
  }

private:
  ClientSession& session;
  std::vector<unsigned char> buffer;
};

// Reads up to `count` bytes of the answer: until they are all there, the server closes the result
// pipe, or the server ends (nobody reads the data pipe any more). Returns the bytes received; an
// answer not complete within the timeout is an error.
size_t ReadAnswer(ClientSession& session, unsigned char* bytes, size_t count)
{
  size_t received = 0;
  const double timeout = session.Timeout();
  if (session.Read(bytes, count, Wire::Now() + timeout, received) ==
      Wire::TransferStatus::TimedOut)
    Fail("no answer from the server within " + Wire::SecondsText(timeout) + " s on " +
         session.ResultPath() + ": it may have ended before opening its result pipe, or be "
         "stuck; is it still running? (see its log; --timeout sets this wait)");
  return received;
}

void SendSystem(DataStream& data)
{
  auto wire = data.Encoder();
  wire.SetSize(equations);
  std::vector<Row> rows = FullRows();
  for (int i = 1; i <= equations; ++i)
    wire.SetRow(i, rows[i].columns.data(), rows[i].values.data(),
                static_cast<int32_t>(rows[i].columns.size()));
  // Prescribed values of equations 1, 2, 7 and 21; zero initial guess elsewhere.
  std::vector<double> solution(equations, 0.0);
  solution[1 - 1] = solution[2 - 1] = solution[7 - 1] = 273.0;
  solution[21 - 1] = 293.0;
  std::vector<double> rightHandSide(equations, 0.0);
  rightHandSide[8 - 1] = -0.000433883773336144;
  rightHandSide[10 - 1] = -0.000867767546672287;
  rightHandSide[16 - 1] = -0.000433883773336144;
  rightHandSide[17 - 1] = -0.000216941883549719;
  rightHandSide[19 - 1] = -0.000433883718353043;
  rightHandSide[22 - 1] = -0.000216941834803323;
  std::vector<bool> fixed(equations, false);
  fixed[1 - 1] = fixed[2 - 1] = fixed[7 - 1] = fixed[21 - 1] = true;
  wire.SetSolution(solution.data(), solution.size());
  wire.SetRightHandSide(rightHandSide.data(), rightHandSide.size());
  std::vector<unsigned char> flags(fixed.begin(), fixed.end());
  wire.SetFixedEquations(flags.data(), flags.size());
  wire.BuildSolver();
  wire.Solve();
}
}

static int Run(int argc, char** argv)
{
  const Wire::ClientOptions options = Wire::ParseClientOptions(argc, argv, "equation_client", usage, {2, 60});
  // A server that goes away must show as a failed write, not end this program silently.
  signal(SIGPIPE, SIG_IGN);
  const std::string directory = Wire::PipeDirectory();
  const std::string dataPath = Wire::PipePath(directory, Wire::defaultDataPipe);
  const std::string resultPath = Wire::PipePath(directory, Wire::defaultResultPipe);
  ClientSession session;
  ConnectPipes(session, dataPath, resultPath, options);
  DataStream data(session);
  SendSystem(data);
  data.Flush();

  unsigned char answer[Wire::realBytes * equations];
  size_t received = ReadAnswer(session, answer, sizeof answer);
  if (received != sizeof answer)
    Fail("short answer from the server: " + std::to_string(received) + " of " +
         std::to_string(sizeof answer) + " bytes (did it end? see its log)");
  for (int i = 0; i < equations; ++i)
    printf("%f\n", Wire::DecodeFloat64(answer + Wire::realBytes * i));
  fflush(stdout);

  data.Encoder().Stop();
  data.Flush();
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
    fprintf(stderr, "equation_client: %s\n", error.what());
    return 1;
  }
}
