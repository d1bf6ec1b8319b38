// The socket the server offers beside its FIFOs: sessions of each delivered client over it, one
// connection only, the ends of a session as over the FIFOs, FIFO clients beside it, a path too
// long for a socket, a peer of another user, and a server that replaces a killed one while a
// client waits.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "CommandStream.h"
#include "DirectoryEntries.h"
#include "FifoEnd.h"
#include "RunProgram.h"
#include "ServerProcess.h"
#include "TextChecks.h"
#include "Wire/ClientLock.h"

namespace
{
using Environment = std::map<std::string, std::string>;

// 3·x1 + x2 = 5, x1 + 2·x2 = 5: the answer is (1, 2).
CommandStream SmallSystem()
{
  CommandStream stream;
  stream.SetSize(2).SetRow(1, {1, 2}, {3, 1}).SetRow(2, {1, 2}, {1, 2});
  stream.SetSolution({0, 0}).SetRightHandSide({5, 5}).SetFixedEquations({false, false});
  return stream;
}

bool IsSocket(const std::string& path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A client written from docs/protocol.md that speaks over the socket: the client lock first, then
// the connection. Both wait (bounded) for a server that is starting.
struct SocketClient
{
  explicit SocketClient(const Server& server, bool takeLock = true)
  {
    const double deadline = Now() + 10;
    while (takeLock && lock < 0 && Now() < deadline)
    {
      const Wire::LockAttempt attempt = Wire::TryClientLock(server.ClientLock().c_str());
      lock = attempt.descriptor;
      if (lock < 0)
        usleep(2000);
    }
    while (!end.ConnectSocket(server.Socket()) && Now() < deadline)
      usleep(2000);
  }
  ~SocketClient()
  {
    end.Close();
    if (lock >= 0)
      close(lock);
  }
  bool Send(const std::string& bytes) { return end.Write(bytes.data(), bytes.size()); }
  std::vector<double> Answer(size_t n)
  {
    std::vector<double> x(n);
    x.resize(end.Read(x.data(), n * sizeof(double), 20) / sizeof(double));
    return x;
  }

  int lock = -1;
  FifoEnd end;
};

// The ending of a run every test expects: the status, no warning, none of the server's files
// left in the directory.
void ExpectEnd(Server& server, int status, const std::string& what)
{
  EXPECT_EQ(server.Run().Wait(30), status) << what << "\n" << server.Run().Stdout();
  EXPECT_FALSE(Contains(server.Run().Stdout(), "[Warning]")) << what << "\n"
                                                              << server.Run().Stdout();
  for (const std::string& name : Entries(server.PipeDirectory()))
    EXPECT_NE(name.rfind("Kestrolin", 0), 0u) << what << ": " << name << " is left";
}
}

TEST(SocketSession, MatrixClientSolvesOverTheSocket)
{
  Server server(Environment{{"SOLVER_TYPE", "2"}});
  const std::string solution = server.PipeDirectory() + "/x.mtx";
  ProgramOutput client =
    RunProgram(Program("matrix_client"), {SharedMatrix("494_bus.mtx"), "-s", "2", "-o", solution},
               server.ClientEnvironment(), server.PipeDirectory(), 120);
  EXPECT_EQ(client.status, 0) << client.err;
  EXPECT_TRUE(Contains(client.err, "solve 2 answered")) << client.err;
  ExpectEnd(server, 0, "matrix_client");
  const std::string log = server.Run().Stdout();
  EXPECT_TRUE(Contains(log, "] Client connected over the socket\n")) << log;
  EXPECT_EQ(Count(log, "Solution: valid"), 2) << log;
  const std::vector<double> x = [&] {
    std::vector<double> values;
    std::istringstream in(ReadFile(solution));
    std::string line;
    std::getline(in, line);
    int rows, columns;
    in >> rows >> columns;
    values.resize(rows);
    for (double& value : values)
      in >> value;
    return values;
  }();
  ASSERT_EQ(x.size(), 494u);
  for (double value : x)
    EXPECT_NEAR(value, 1, 1e-8); // b is A·1
}

// The server takes one connection: of two that come at once, one is served and the other is
// reset or refused; once one is served the path is gone, so no later connection gets in.
TEST(SocketSession, OnlyOneConnectionIsServed)
{
  Server server(Environment{{"SOLVER_TYPE", "2"}});
  ASSERT_TRUE(WaitForFifo(server.DataPipe())); // the socket is there before the FIFOs
  SocketClient first(server), second(server, false);
  ASSERT_TRUE(first.end.IsOpen());
  CommandStream stream = SmallSystem();
  stream.BuildSolver().Solve();
  // Whichever the server took answers; the other one reads the end of its stream.
  const bool firstSent = first.Send(stream.Bytes());
  const bool secondSent = second.end.IsOpen() && second.Send(stream.Bytes());
  const std::vector<double> a = firstSent ? first.Answer(2) : std::vector<double>();
  const std::vector<double> b = secondSent ? second.Answer(2) : std::vector<double>();
  EXPECT_EQ((a.size() == 2) + (b.size() == 2), 1) << a.size() << " " << b.size();
  SocketClient& served = a.size() == 2 ? first : second;
  SocketClient& refused = a.size() == 2 ? second : first;
  EXPECT_TRUE(!refused.end.IsOpen() || refused.end.AtEnd(10));
  EXPECT_FALSE(Exists(server.Socket()));
  FifoEnd late;
  EXPECT_FALSE(late.ConnectSocket(server.Socket()));
  const std::string stop(1, '\0');
  EXPECT_TRUE(served.Send(stop));
  EXPECT_EQ(server.Run().Wait(30), 0) << server.Run().Stdout();
  EXPECT_EQ(Count(server.Run().Stdout(), "Solution: valid"), 1) << server.Run().Stdout();
}

// A session over the socket ends as one over the FIFOs: the same log lines and exit statuses.
TEST(SocketSession, EndsAsASessionOverTheFifosDoes)
{
  CommandStream built = SmallSystem();
  built.BuildSolver();
  struct Case
  {
    const char* what;
    std::string bytes;
    bool stopReadingFirst; // the client reads no answer: as a closed result pipe
    int status;
    const char* line;
    // A client that leaves while the server still builds may be seen gone by the build before
    // the end of its stream: this line then stands for `line` (null: none may).
    const char* orLine = nullptr;
  } cases[] = {
    {"Stop", CommandStream(built).Solve().Stop().Bytes(), false, 0, "Peak allocated memory: "},
    {"an invalid command", CommandStream(built).Command(42).Bytes(), false, 0,
     "Invalid command 42"},
    {"end without Stop", built.Bytes(), false, 2, "[Error] The data stream ended without Stop",
     "[Error] BuildSolver: the client has gone (nobody reads the result pipe); the work stopped"},
    {"end inside a command",
     CommandStream().SetSize(2).Command(2).Integer(1).Integer(2).Integer(1).Bytes(), false, 2,
     "[Error] SetRow: the data stream ended before the command was complete"},
    {"client gone before the answer", CommandStream(built).Solve().Bytes(), true, 2,
     "[Error] Solve: the result pipe cannot be written; the client has closed it",
     "[Error] BuildSolver: the client has gone (nobody reads the result pipe); the work stopped"},
  };
  for (const Case& c : cases)
  {
    Server server(Environment{{"SOLVER_TYPE", "2"}});
    {
      SocketClient client(server);
      ASSERT_TRUE(client.end.IsOpen()) << c.what;
      if (c.stopReadingFirst)
        client.end.StopReading();
      EXPECT_TRUE(client.Send(c.bytes)) << c.what;
      if (c.status == 0)
      {
        char answer[256];
        EXPECT_LT(client.end.Read(answer, sizeof answer, 20), sizeof answer) << c.what;
        EXPECT_TRUE(client.end.AtEnd(20)) << c.what << ": the server closes the connection";
      }
    }
    ExpectEnd(server, c.status, c.what);
    const std::string log = server.Run().Stdout();
    EXPECT_TRUE(Contains(log, "] " + std::string(c.line)) ||
                (c.orLine != nullptr && Contains(log, "] " + std::string(c.orLine))))
      << c.what << "\n" << log;
    EXPECT_EQ(Count(log, "[Error]"), c.status == 0 ? 0 : 1) << c.what << "\n" << log;
    EXPECT_FALSE(Contains(server.Run().Stderr(), "Memory leak")) << c.what;
  }
}

// Clients of the FIFOs work as before with a server that offers the socket: the first FIFO end a
// client opens claims the session, and the socket is withdrawn at once.
TEST(SocketSession, FifoClientsStillWorkBesideTheSocket)
{
  {
    Server server(Environment{{"SOLVER_TYPE", "2"}});
    ASSERT_TRUE(server.WaitForPipes());
    ASSERT_TRUE(IsSocket(server.Socket()));
    WireClient client(server.DataPipe(), server.ResultPipe());
    EXPECT_TRUE(WaitForAbsence(server.Socket()));
    FifoEnd late;
    EXPECT_FALSE(late.ConnectSocket(server.Socket()));
    CommandStream stream = SmallSystem();
    stream.BuildSolver();
    client.Raw(stream.Bytes().data(), stream.Bytes().size());
    const std::vector<double> x = client.Solve(2);
    ASSERT_EQ(x.size(), 2u);
    EXPECT_NEAR(x[1], 2, 1e-12);
    client.Stop();
    ExpectEnd(server, 0, "WireClient");
    EXPECT_FALSE(Contains(server.Run().Stdout(), "connected over the socket"));
  }
  Server server;
  ProgramOutput client = RunProgram(Program("equation_client"), {"--wait", "10"},
                                    server.ClientEnvironment(), server.PipeDirectory(), 60);
  EXPECT_EQ(client.status, 0) << client.err;
  EXPECT_EQ(LineCount(client.out), 22);
  ExpectEnd(server, 0, "equation_client");
  EXPECT_TRUE(Contains(server.Run().Stdout(), "] Socket: " + server.Socket() + "\n"));
  EXPECT_FALSE(Contains(server.Run().Stdout(), "connected over the socket"));
}

// A pipe directory whose socket path does not fit a socket address: the log says so in one line,
// and a client that would take the socket connects over the FIFOs.
TEST(SocketSession, APathTooLongForASocketIsLeftOutAndTheFifosServe)
{
  TemporaryDirectory parent;
  std::string deep = parent.Path();
  while (deep.size() < 120)
  {
    deep += "/directory-of-a-long-name";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep;
  }
  const std::string dataPipe = deep + "/KestrolinData";
  Server server(Environment{{"KESTROLIN_PIPE_DIR", deep}, {"SOLVER_TYPE", "2"}});
  ProgramOutput client = RunProgram(Program("matrix_client"), {SharedMatrix("LFAT5.mtx")},
                                    {{"KESTROLIN_PIPE_DIR", deep}}, parent.Path(), 60);
  EXPECT_EQ(client.status, 0) << client.err;
  EXPECT_EQ(server.Run().Wait(30), 0) << server.Run().Stdout();
  const std::string log = server.Run().Stdout();
  EXPECT_TRUE(Contains(log, "] Socket: not offered: " + dataPipe + ".socket is " +
                              std::to_string(dataPipe.size() + 7) +
                              " bytes long, a socket path at most 107; clients connect over the "
                              "pipes\n"))
    << log;
  EXPECT_FALSE(Contains(log, "[Warning]")) << log;
  EXPECT_TRUE(Entries(deep).empty());
}

// As root: a peer whose effective user is another one (nobody) reaches the socket with root's
// file access, and is refused; the server goes on waiting and serves its own user's client.
TEST(SocketSession, APeerOfAnotherUserIsRefusedAndTheServerGoesOnWaiting)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to connect as another user";
  Server server(Environment{{"SOLVER_TYPE", "2"}});
  ASSERT_TRUE(server.WaitForPipes());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    // Another effective user, root's file access: SO_PEERCRED names the effective user.
    if (seteuid(65534) != 0)
      _exit(10);
    setfsuid(0);
    FifoEnd peer;
    if (!peer.ConnectSocket(server.Socket()))
      _exit(11);
    _exit(peer.AtEnd(20) ? 0 : 12); // the server closes the connection
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(server.Run().Running());
  EXPECT_TRUE(IsSocket(server.Socket())) << "the server still offers its socket";
  {
    SocketClient client(server);
    CommandStream stream = SmallSystem();
    stream.BuildSolver().Solve().Stop();
    ASSERT_TRUE(client.Send(stream.Bytes()));
    const std::vector<double> x = client.Answer(2);
    ASSERT_EQ(x.size(), 2u);
    EXPECT_NEAR(x[1], 2, 1e-12);
  }
  EXPECT_EQ(server.Run().Wait(30), 0);
  const std::string log = server.Run().Stdout();
  EXPECT_TRUE(Contains(log, "] [Warning] Socket " + server.Socket() +
                              ": a connection of user 65534 is refused (only user 0 may connect); "
                              "the server goes on waiting\n"))
    << log;
  EXPECT_EQ(Count(log, "[Warning]"), 1) << log;
  EXPECT_TRUE(Contains(log, "] Client connected over the socket\n")) << log;
}

// A killed server leaves its lock files, socket and FIFOs. A client that waits there takes the
// stale client lock and finds nobody; once a new server replaces the files, the client gives up
// the stale lock, takes the new one and is served over the new socket.
TEST(SocketSession, AWaitingClientIsServedByTheServerThatReplacesAKilledOne)
{
  TemporaryDirectory shared;
  const Environment environment = {{"KESTROLIN_PIPE_DIR", shared.Path()}, {"SOLVER_TYPE", "2"}};
  {
    Server killed(environment);
    ASSERT_TRUE(WaitForFifo(shared / "KestrolinData") && WaitForFifo(shared / "KestrolinResult"));
    killed.Run().Signal(SIGKILL);
    killed.Run().Wait(10);
  }
  ASSERT_TRUE(IsSocket(shared / "KestrolinData.socket"));
  ASSERT_TRUE(Exists(shared / "KestrolinData.client"));
  Process client(Program("matrix_client"), {SharedMatrix("LFAT5.mtx"), "--wait", "20"},
                 environment, shared.Path());
  usleep(300000); // the client meets the leftovers for a while
  ASSERT_TRUE(client.Running()) << client.Stderr();
  Server server(environment);
  EXPECT_EQ(client.Wait(60), 0) << client.Stderr();
  EXPECT_EQ(server.Run().Wait(30), 0) << server.Run().Stdout();
  const std::string log = server.Run().Stdout();
  EXPECT_TRUE(Contains(log, "] Client connected over the socket\n")) << log;
  EXPECT_FALSE(Contains(log, "[Warning]")) << log; // the client held the new server's lock
}
