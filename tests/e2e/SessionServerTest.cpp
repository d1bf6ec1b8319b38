// Sessions over real FIFOs: one client per session, restarts over the pipes a killed server left,
// and clients that give up on a server that is not there or never answers.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CommandStream.h"
#include "FifoEnd.h"
#include "RunProgram.h"
#include "ServerProcess.h"
#include "TextChecks.h"

namespace
{
// The 2-equation system 3·x1 + x2 = 5, x1 + 2·x2 = 5 with answer (1, 2), built and solved.
std::string SmallSystemSolved()
{
  CommandStream stream;
  stream.SetSize(2).SetRow(1, {1, 2}, {3, 1}).SetRow(2, {1, 2}, {1, 2});
  stream.SetSolution({0, 0}).SetRightHandSide({5, 5}).SetFixedEquations({false, false});
  stream.BuildSolver().Solve();
  return stream.Bytes();
}

// What a killed server leaves in its pipe directory: the FIFO and its lock file.
void LeaveStalePipe(const std::string& path)
{
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  WriteFile(path + ".lock", "");
}

// A client as fast as one can be: opens the data FIFO for writing the moment a server reads it,
// then at once the result FIFO for reading. Both descriptors stay open until the object goes.
struct FastClient
{
  explicit FastClient(const std::string& directory)
  {
    const std::string dataPath = directory + "/KestrolinData";
    double deadline = Now() + 10;
    while ((data = open(dataPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           Now() < deadline)
      sched_yield();
    if (data >= 0)
      result.OpenRead(directory + "/KestrolinResult");
  }
  ~FastClient()
  {
    if (data >= 0)
      close(data);
  }
  bool Send(const std::string& bytes)
  {
    return data >= 0 && write(data, bytes.data(), bytes.size()) ==
                          static_cast<ssize_t>(bytes.size());
  }
  int data = -1;
  FifoEnd result;
};
}

// While one client is connected, it holds the client lock and the session's FIFOs are gone from
// the directory: a second client is told the session is taken, so it can neither add to the first
// client's system nor stop its session.
TEST(Session, SecondClientCannotJoinALiveSession)
{
  Server server;
  ASSERT_TRUE(server.WaitForPipes());
  WireClient first(server.DataPipe(), server.ResultPipe());
  std::string bytes = SmallSystemSolved();
  first.Raw(bytes.data(), bytes.size() - 1);
  std::vector<double> x = first.Solve(2); // answered: the server is past its pipe set-up
  ASSERT_EQ(x.size(), 2u);
  EXPECT_NEAR(x[0], 1, 1e-6);

  EXPECT_FALSE(Exists(server.DataPipe()));
  EXPECT_FALSE(Exists(server.ResultPipe()));
  EXPECT_TRUE(Exists(server.DataPipe() + ".lock")); // still held: no second server on the names
  EXPECT_TRUE(Exists(server.ResultPipe() + ".lock"));

  // The second client sends its own system, solves and stops when it gets in. The first holds
  // the client lock, so the second is told that the session is taken.
  EXPECT_TRUE(Exists(server.DataPipe() + ".client"));
  ProgramOutput second = RunProgram(Program("equation_client"), {"--wait", "0.5"},
                                    server.ClientEnvironment(), server.PipeDirectory(), 30);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(Contains(second.err, "another client has the session of the Kestrolin server in " +
                                     server.PipeDirectory() + ": its client lock " +
                                     server.DataPipe() + ".client stayed taken"))
    << second.err;

  Server rival({{"KESTROLIN_PIPE_DIR", server.PipeDirectory()}});
  EXPECT_EQ(rival.Run().Wait(20), 2);
  EXPECT_TRUE(Contains(rival.Run().Stdout(), "cannot be created: another server holds it"))
    << rival.Run().Stdout();

  // The first session goes on untouched: a new right-hand side has its own exact answer.
  first.SetRightHandSide({10, 10});
  x = first.Solve(2);
  ASSERT_EQ(x.size(), 2u);
  EXPECT_NEAR(x[0], 2, 1e-6);
  EXPECT_NEAR(x[1], 4, 1e-6);
  first.Stop();
  EXPECT_EQ(server.Run().Wait(20), 0) << server.Run().Stdout();
  EXPECT_TRUE(Contains(server.Run().Stdout(), "Solution: valid"));
  EXPECT_FALSE(Contains(server.Run().Stdout(), "[Warning]")) << server.Run().Stdout();
  for (const std::string& path : {server.DataPipe(), server.ResultPipe()})
  {
    EXPECT_FALSE(Exists(path)) << path;
    EXPECT_FALSE(Exists(path + ".lock")) << path;
  }
  EXPECT_FALSE(Exists(server.DataPipe() + ".client"));
  EXPECT_FALSE(Exists(server.DataPipe() + ".socket"));
}

// A server started over the FIFOs a killed server left replaces both before it opens either, so
// even a client that connects the moment the data FIFO is served finds the new result FIFO.
TEST(Session, RestartsOverStaleFifosServeAFastClient)
{
  TemporaryDirectory shared;
  const std::string request = SmallSystemSolved();
  const std::string stop(1, '\0');
  for (int run = 1; run <= 20; ++run)
  {
    LeaveStalePipe(shared / "KestrolinData");
    LeaveStalePipe(shared / "KestrolinResult");
    Server server({{"KESTROLIN_PIPE_DIR", shared.Path()}});
    FastClient client(shared.Path());
    ASSERT_GE(client.data, 0) << "run " << run << ": the server never read its data FIFO";
    ASSERT_TRUE(client.Send(request)) << "run " << run;
    double x[2] = {0, 0};
    ASSERT_EQ(client.result.Read(x, sizeof x, 10), sizeof x)
      << "run " << run << ": no answer; the client's result FIFO was the stale one";
    EXPECT_NEAR(x[1], 2, 1e-6);
    ASSERT_TRUE(client.Send(stop));
    ASSERT_EQ(server.Run().Wait(20), 0) << "run " << run << "\n" << server.Run().Stdout();
  }
}

namespace
{
// A client program and the pipes it talks to, with what it says when the server is not there,
// never answers, or ends while the client waits.
struct ClientCase
{
  const char* name;
  std::string program;
  std::vector<std::string> arguments; // besides the waits
  const char* dataName;
  const char* resultName;
  const char* noServer;
  const char* noAnswer;
  const char* ended; // the server ended before the client wrote everything
  const char* endedLater; // ... or after
};

// Test listings name the case instead of dumping its bytes.
void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

std::vector<ClientCase> ClientCases()
{
  return {
    {"EquationClient", "equation_client", {}, "KestrolinData", "KestrolinResult",
     "nobody reads the data pipe", "no answer from the server within 1 s",
     "the server closed the data pipe", "short answer from the server: 0 of 176 bytes"},
    {"FemClient", "fem_client", {}, "FEMData", "FEMResult", "no FEM server is reading",
     "no answer from the FEM server within 1 s", "(the FEM server closed it)",
     "short answer from the FEM server: 0 of 136 bytes"},
    {"MatrixClient", "matrix_client", {SharedMatrix("LFAT5.mtx")}, "KestrolinData",
     "KestrolinResult", "nobody reads the data pipe", "no answer from the server within 1 s",
     "the server closed its data pipe", "short answer from the server (solve 1)"},
    {"FemBridge", "fem_bridge", {}, "KestrolinData", "KestrolinResult", "no Kestrolin is serving",
     "no answer from Kestrolin within 1 s", "cannot write to Kestrolin's data pipe",
     "short answer from Kestrolin"},
  };
}

std::vector<std::string> WithWaits(const ClientCase& c, const char* wait, const char* timeout)
{
  std::vector<std::string> arguments = c.arguments;
  arguments.insert(arguments.end(), {"--wait", wait, "--timeout", timeout});
  return arguments;
}

class ClientWithoutServer : public testing::TestWithParam<ClientCase>
{
};

// Starts the client against FIFOs the test serves itself; the bridge gets a fem_client of its
// own started, since it asks Kestrolin only when its FEM client solves.
struct FakeServerRun
{
  FakeServerRun(const ClientCase& c, const char* timeout)
  {
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(mkfifo((directory / c.dataName).c_str(), 0600), 0);
    EXPECT_EQ(mkfifo((directory / c.resultName).c_str(), 0600), 0);
    EXPECT_TRUE(data.OpenRead(directory / c.dataName));
    client = new Process(Program(c.program), WithWaits(c, "10", timeout), Environment(),
                         directory.Path());
    if (c.program == "fem_bridge")
    {
      EXPECT_TRUE(WaitForFifo(directory / "FEMData") && WaitForFifo(directory / "FEMResult"))
        << client->Stderr();
      femClient = new Process(Program("fem_client"), {}, Environment(), directory.Path());
    }
  }
  ~FakeServerRun()
  {
    delete femClient;
    delete client;
  }
  std::map<std::string, std::string> Environment() const
  {
    return {{"KESTROLIN_PIPE_DIR", directory.Path()}};
  }

  TemporaryDirectory directory;
  FifoEnd data;
  Process* client = nullptr;
  Process* femClient = nullptr;
};
}

// FIFOs and lock files as a killed server leaves them, and no server: every client gives up.
TEST_P(ClientWithoutServer, GivesUpOnStaleFifos)
{
  const ClientCase& c = GetParam();
  TemporaryDirectory directory;
  LeaveStalePipe(directory / c.dataName);
  LeaveStalePipe(directory / c.resultName);
  ProgramOutput output = RunProgram(Program(c.program), WithWaits(c, "1", "1"),
                                    {{"KESTROLIN_PIPE_DIR", directory.Path()}}, directory.Path(),
                                    30);
  EXPECT_EQ(output.status, 1) << output.err;
  EXPECT_TRUE(Contains(output.err, c.noServer)) << output.err;
  EXPECT_TRUE(Contains(output.err, directory / c.dataName)) << output.err;
  EXPECT_TRUE(IsFifo(directory / c.dataName)) << "a client never removes or replaces a pipe";
}

// A server that opened its data end and then never its result end (it hangs, or it was killed
// between the two opens): played by the test, which holds the data FIFO open and never answers.
TEST_P(ClientWithoutServer, GivesUpOnAServerThatNeverOpensItsResultEnd)
{
  const ClientCase& c = GetParam();
  FakeServerRun run(c, "1");
  if (run.femClient != nullptr)
  {
    EXPECT_EQ(run.femClient->Wait(30), 1);
    EXPECT_TRUE(Contains(run.femClient->Stderr(), "short answer from the FEM server"))
      << run.femClient->Stderr();
  }
  EXPECT_EQ(run.client->Wait(30), 1) << run.client->Stderr();
  EXPECT_TRUE(Contains(run.client->Stderr(), c.noAnswer)) << run.client->Stderr();
  EXPECT_TRUE(Contains(run.client->Stderr(), run.directory / c.resultName))
    << run.client->Stderr();
  EXPECT_TRUE(Contains(run.client->Stderr(), "--timeout")) << run.client->Stderr();
}

// The same server ends once the client has begun to send: the client sees it at once, without
// waiting for its timeout (far longer than the bound of the test).
TEST_P(ClientWithoutServer, SeesAtOnceThatTheServerEnded)
{
  const ClientCase& c = GetParam();
  FakeServerRun run(c, "600");
  char first;
  ASSERT_EQ(run.data.Read(&first, 1, 30), 1u) << run.client->Stderr();
  run.data.Close();
  EXPECT_EQ(run.client->Wait(30), 1) << run.client->Stderr();
  EXPECT_TRUE(Contains(run.client->Stderr(), c.ended) ||
              Contains(run.client->Stderr(), c.endedLater))
    << run.client->Stderr();
}

// The time-out is a deadline for the whole answer: a server that lets the answer trickle in, a
// byte every 0.4 s, does not hold a client of 1 s for longer than about a second (it used to
// restart the time-out on every byte, and so wait as long as the trickle lasted).
TEST_P(ClientWithoutServer, GivesUpOnAnAnswerThatTricklesIn)
{
  const ClientCase& c = GetParam();
  FakeServerRun run(c, "1");
  FifoEnd result;
  ASSERT_TRUE(result.OpenWrite(run.directory / c.resultName, 20)) << run.client->Stderr();
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const char byte = 0;
    for (int k = 0; k < 25 && !stop && result.Write(&byte, 1); ++k)
      usleep(400000);
  });
  const double start = Now();
  const int status = run.client->Wait(30);
  const double waited = Now() - start;
  stop = true;
  trickle.join();
  EXPECT_EQ(status, 1) << run.client->Stderr();
  EXPECT_LT(waited, 4.0) << "the trickle held the client";
  EXPECT_TRUE(Contains(run.client->Stderr(), c.noAnswer)) << run.client->Stderr();
  if (run.femClient != nullptr)
  {
    EXPECT_EQ(run.femClient->Wait(30), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Clients, ClientWithoutServer, testing::ValuesIn(ClientCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each client documents its two waits, and refuses a wait that is not a number of seconds.
TEST(ClientOptions, HelpNamesTheWaitsAndABadValueIsRefused)
{
  TemporaryDirectory directory;
  const std::map<std::string, std::string> environment = {
    {"KESTROLIN_PIPE_DIR", directory.Path()}};
  for (const char* program : {"equation_client", "fem_client", "matrix_client", "fem_bridge"})
  {
    ProgramOutput help = RunProgram(Program(program), {"--help"}, environment, directory.Path());
    EXPECT_EQ(help.status, 0) << program;
    EXPECT_TRUE(Contains(help.out, "--wait SECONDS")) << program << "\n" << help.out;
    EXPECT_TRUE(Contains(help.out, "--timeout SECONDS")) << program << "\n" << help.out;
    ProgramOutput bad =
      RunProgram(Program(program), {"--timeout", "soon"}, environment, directory.Path());
    EXPECT_NE(bad.status, 0) << program;
    EXPECT_TRUE(Contains(bad.err, "--timeout")) << program << "\n" << bad.err;
    EXPECT_EQ(bad.out, "") << program;
  }
}

// A client that does not take the client lock (one that predates it) is served as before; the
// server logs that it did not hold the lock, and holds it itself, so that a second client is told
// the session is taken.
TEST(Session, AClientWithoutTheLockIsServedAndTheServerSaysSo)
{
  Server server;
  WireClient first(server.DataPipe(), server.ResultPipe(), WireClient::Lock::Ignore);
  std::string bytes = SmallSystemSolved();
  first.Raw(bytes.data(), bytes.size() - 1);
  std::vector<double> x = first.Solve(2);
  ASSERT_EQ(x.size(), 2u);
  EXPECT_NEAR(x[1], 2, 1e-6);
  ProgramOutput second = RunProgram(Program("equation_client"), {"--wait", "0.3"},
                                    server.ClientEnvironment(), server.PipeDirectory(), 30);
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(Contains(second.err, "another client has the session")) << second.err;
  first.Stop();
  EXPECT_EQ(server.Run().Wait(20), 0) << server.Run().Stdout();
  const std::string log = server.Run().Stdout();
  EXPECT_EQ(Count(log, "[Warning]"), 1) << log;
  EXPECT_TRUE(Contains(log, "] [Warning] The client did not hold the client lock " +
                              server.ClientLock() +
                              ": a second client could have joined its session; a client takes "
                              "that lock before it connects (docs/protocol.md)\n"))
    << log;
  EXPECT_TRUE(Contains(log, "Solution: valid"));
  EXPECT_FALSE(Exists(server.ClientLock()));
}

// A client that opens both FIFOs, sends its whole session and leaves at once may be gone before
// the server's end of the result pipe is open. The server still reads what it sent: Stop ends the
// run normally, a Solve's answer fails as to a closed result pipe; no run waits for a reader that
// will not come.
TEST(Session, AClientThatLeavesAtOnceDoesNotHoldTheServer)
{
  signal(SIGPIPE, SIG_IGN);
  const std::string stop(1, '\0');
  for (int run = 1; run <= 20; ++run)
  {
    Server server;
    {
      FastClient client(server.PipeDirectory());
      ASSERT_GE(client.data, 0) << "run " << run;
      const std::string bytes = run % 2 ? stop : SmallSystemSolved();
      ASSERT_TRUE(client.Send(bytes)) << "run " << run;
    } // both ends close here
    const int status = server.Run().Wait(20);
    ASSERT_NE(status, -1) << "run " << run << ": the server still waits\n" << server.Run().Stdout();
    if (run % 2)
    {
      EXPECT_EQ(status, 0) << "run " << run << "\n" << server.Run().Stdout();
    }
    else
    {
      // The answer's write meets the closed result pipe, or the client's end had gone already.
      EXPECT_EQ(status, 2) << "run " << run << "\n" << server.Run().Stdout();
    }
  }
}
