// A server launched by the client library (kestrolin::Server and kestrolin_launch) over real
// FIFOs and its socket: cleaned up after an exception and when its program dies without
// unwinding; a hundred sessions that leave no descriptor, pipe or lock behind; a time-out that
// cancels the solve; the progress callback against the log's steps; a server that ends at its
// start; the choice of its program; the C interface.

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "Client/Client.h"
#include "Client/ServerProgram.h"
#include "Client/kestrolin.h"
#include "DirectoryEntries.h"
#include "RunProgram.h"
#include "ServerProcess.h"
#include "TextChecks.h"

namespace
{
// One thread for the servers of these tests, which run beside others.
LaunchOptions Launch(Settings settings = {})
{
  LaunchOptions options;
  options.program = Program("Kestrolin");
  settings.emplace("SOLVER_THREADS", "1");
  options.settings = settings;
  return options;
}

std::vector<Triplet> Triplets(const SparseSystem& system)
{
  std::vector<Triplet> entries;
  for (int i = 0; i < system.n; ++i)
    for (size_t k = 0; k < system.columns[i].size(); ++k)
      entries.push_back({i, system.columns[i][k] - 1, system.values[i][k]});
  return entries;
}

// [[4, 1], [1, 3]]·x = (1, 2): x = (1/11, 7/11).
void SolveSmall(Client& client)
{
  client.SetSystem(2, {{0, 0, 4}, {0, 1, 1}, {1, 0, 1}, {1, 1, 3}}, 0);
  client.Build();
  const std::vector<double> x = client.Solve({1, 2});
  EXPECT_NEAR(x[0], 1.0 / 11, 1e-12);
  EXPECT_NEAR(x[1], 7.0 / 11, 1e-12);
}

// A solve that makes no progress and is never stopped: GMRES restarted after every step on a
// skew-symmetric matrix (each residual is orthogonal to A times it), without a stagnation or
// divergence stop, the step limit out of reach; no step lines in the log.
Settings EndlessSolve()
{
  return {{"SOLVER_TYPE", "gmres"},          {"PRECONDITIONER_TYPE", "none"},
          {"SOLVER_RESTART", "1"},           {"SOLVER_TOLERANCE", "1e-12"},
          {"SOLVER_STAGNATION_STEPS", "0"},  {"SOLVER_DIVERGENCE_FACTOR", "0"},
          {"SOLVER_MAX_STEPS", "2000000000"}, {"LOG_LEVEL", "1"}};
}

std::vector<Triplet> SkewTridiagonal(int n)
{
  std::vector<Triplet> entries;
  for (int i = 0; i + 1 < n; ++i)
  {
    entries.push_back({i, i + 1, 1.0});
    entries.push_back({i + 1, i, -1.0});
  }
  return entries;
}

// Whether the process has ended: gone, or a zombie nobody has reaped yet.
bool Ended(pid_t pid)
{
  if (kill(pid, 0) != 0)
    return errno == ESRCH;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

bool EndsWithin(pid_t pid, double seconds)
{
  const double deadline = Now() + seconds;
  while (!Ended(pid))
  {
    if (Now() > deadline)
      return false;
    usleep(5000);
  }
  return true;
}

int OpenDescriptors(const std::string& process = "self")
{
  return static_cast<int>(Entries("/proc/" + process + "/fd").size());
}

// The descriptors of a server waiting for its next client, once it has made all it waits with
// (its pipes appear before the last of them): the count once two looks 20 ms apart agree.
int WaitingDescriptors(kestrolin::Server& server)
{
  EXPECT_TRUE(WaitForFifo(server.PipeDirectory() + "/KestrolinData", 10));
  EXPECT_TRUE(WaitForFifo(server.PipeDirectory() + "/KestrolinResult", 10));
  const std::string pid = std::to_string(server.Pid());
  int last = OpenDescriptors(pid);
  for (int look = 0; look < 50; ++look)
  {
    usleep(20000);
    const int now = OpenDescriptors(pid);
    if (now == last)
      return now;
    last = now;
  }
  return last;
}

std::vector<std::string> SortedEntries(const std::string& directory)
{
  std::vector<std::string> names = Entries(directory);
  std::sort(names.begin(), names.end());
  return names;
}

// Sets an environment variable for one test, and puts the old value back.
class ScopedVariable
{
public:
  ScopedVariable(const char* name, const char* value) : name(name)
  {
    const char* old = getenv(name);
    had = old != nullptr;
    if (had)
      kept = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable()
  {
    if (had)
      setenv(name, kept.c_str(), 1);
    else
      unsetenv(name);
  }

private:
  const char* name;
  bool had = false;
  std::string kept;
};

// The steps of the log's step lines and the residual norms they show (√ of r·r), for conjugate
// gradients ("    k  r'*r") and GMRES ("-Step: k, r'*r = …").
std::vector<std::pair<int, double>> LoggedSteps(const std::string& log)
{
  std::vector<std::pair<int, double>> steps;
  bool inSteps = false;
  for (const std::string& line : Lines(log))
  {
    const size_t close = line.find("] ");
    const std::string text = close == std::string::npos ? line : line.substr(close + 2);
    int step;
    double rho;
    if (sscanf(text.c_str(), " -Step: %d, r'*r = %lf", &step, &rho) == 2)
      steps.push_back({step, std::sqrt(rho)});
    else if (Contains(text, "-Step  r'*r"))
      inSteps = true;
    else if (inSteps && sscanf(text.c_str(), "%d %lf", &step, &rho) == 2)
      steps.push_back({step, std::sqrt(rho)});
    else
      inSteps = false;
  }
  return steps;
}
}

// The server object goes while an exception unwinds the stack: the process ends, and its pipe
// directory with the pipes, locks and socket in it is removed.
TEST(LaunchedServer, IsStoppedAndRemovedWhenAnExceptionUnwindsTheStack)
{
  TemporaryDirectory logs;
  LaunchOptions options = Launch({{"SOLVER_TYPE", "cholesky"}});
  options.logFile = logs / "server.log";
  pid_t pid = -1;
  std::string directory;
  try
  {
    kestrolin::Server server(options);
    pid = server.Pid();
    directory = server.PipeDirectory();
    struct stat info;
    ASSERT_EQ(stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    Client client(server);
    EXPECT_TRUE(Exists(directory + "/KestrolinData.client"));
    SolveSmall(client);
    throw std::runtime_error("the caller's failure");
  }
  catch (const std::runtime_error& error)
  {
    EXPECT_STREQ(error.what(), "the caller's failure");
  }
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Ended(pid));
  EXPECT_FALSE(Exists(directory)) << Entries(directory).size() << " entries left";
  const std::string log = ReadFile(options.logFile);
  EXPECT_TRUE(Contains(log, "Solution: valid")) << log;
  EXPECT_FALSE(Contains(log, "[Error]")) << log;
}

// A program that ends without unwinding (a crash, _exit) takes its server along: the server gets
// SIGTERM and removes its pipes; only the directory it lay in is left.
TEST(LaunchedServer, EndsWhenItsProgramDiesWithoutStoppingIt)
{
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0)
  {
    close(report[0]);
    try
    {
      kestrolin::Server* server = new kestrolin::Server(Launch()); // never deleted
      const std::string text = std::to_string(server->Pid()) + " " + server->PipeDirectory();
      (void)!write(report[1], text.data(), text.size());
    }
    catch (...)
    {
    }
    _exit(3);
  }
  close(report[1]);
  char text[4096] = {};
  size_t got = 0;
  for (ssize_t part; (part = read(report[0], text + got, sizeof text - 1 - got)) > 0;)
    got += static_cast<size_t>(part);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  int pid = 0;
  char directory[4096] = {};
  ASSERT_EQ(sscanf(text, "%d %4095s", &pid, directory), 2) << text;
  EXPECT_TRUE(EndsWithin(pid, 10)) << "the server outlived its program";
  const std::string data = std::string(directory) + "/KestrolinData";
  EXPECT_TRUE(WaitForAbsence(data, 10));
  for (const std::string& name : Entries(directory))
  {
    EXPECT_EQ(name, "server.log") << "left in " << directory;
    unlink((std::string(directory) + "/" + name).c_str());
  }
  rmdir(directory);
}

// One --serve server for a hundred sessions of the library: every session is solved, and neither
// the program nor the server keeps a descriptor, nor the directory a file, of an ended session.
TEST(LaunchedServer, ServesAHundredSessionsAndNothingOfThemIsLeft)
{
  kestrolin::Server server(Launch({{"SOLVER_TYPE", "cholesky"}}));
  const int serverDescriptors = WaitingDescriptors(server);
  const std::vector<std::string> waiting = SortedEntries(server.PipeDirectory());
  const int descriptors = OpenDescriptors();
  for (int session = 0; session < 100; ++session)
  {
    Client client(server);
    SolveSmall(client);
    if (::testing::Test::HasFailure())
      FAIL() << "session " << session;
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(WaitingDescriptors(server), serverDescriptors);
  EXPECT_EQ(SortedEntries(server.PipeDirectory()), waiting);
  const std::string log = server.Log();
  EXPECT_EQ(Count(log, "Solution: valid"), 100) << log;
  EXPECT_TRUE(Contains(log, "Session 100 ended; waiting for the next client")) << log;
  EXPECT_FALSE(Contains(log, "[Warning]")) << log;
}

// A time-out during a solve that would run for ever: the client closes its ends, says so, and
// the server stops the solve and waits for the next client within a second, which it serves.
TEST(LaunchedServer, ATimeoutCancelsTheSolveAndTheServerWaitsAgainWithinASecond)
{
  kestrolin::Server server(Launch(EndlessSolve()));
  const std::string data = server.PipeDirectory() + "/KestrolinData";
  ConnectOptions options = server.Options();
  options.timeout = 0.5;
  double gaveUp = 0;
  {
    Client client(server, options);
    const int n = 20000;
    client.SetSystem(n, SkewTridiagonal(n), 0);
    client.Build();
    try
    {
      client.Solve(std::vector<double>(n, 1.0));
      ADD_FAILURE() << "the endless solve answered";
    }
    catch (const Timeout& error)
    {
      gaveUp = Now();
      EXPECT_TRUE(Contains(error.what(), "no solution from the server within 0.5 s")) << error.what();
      EXPECT_TRUE(Contains(error.what(), "the client has closed its ends of the session, so the "
                                         "server stops the work at its next step or phase"))
        << error.what();
    }
    EXPECT_FALSE(client.Connected());
    // The client object still lives: what ends the solve is the client closing its ends.
    ASSERT_GT(gaveUp, 0);
    ASSERT_TRUE(WaitForFifo(data, 10));
    EXPECT_LT(Now() - gaveUp, 1.0) << server.Log();
  }
  EXPECT_TRUE(Contains(server.Log(), "] [Error] Solve: the client has gone")) << server.Log();
  Client next(server);
  SolveSmall(next);
}

// The callback gets one report for every `every`-th step the log shows, with the residual norm of
// its line.
TEST(LaunchedServer, TheProgressCallbackGetsTheLogsSteps)
{
  struct Case
  {
    const char* type;
    int every;
  } cases[] = {{"gmres", 1}, {"cg", 3}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.type) + " every " + std::to_string(c.every));
    kestrolin::Server server(Launch({{"SOLVER_TYPE", c.type},
                          {"PRECONDITIONER_TYPE", "none"},
                          {"SOLVER_TOLERANCE", "1e-10"},
                          {"LOG_LEVEL", "2"}}));
    std::vector<std::pair<int, double>> reports;
    {
      Client client(server);
      client.OnProgress(c.every,
                        [&](int step, double residual) { reports.emplace_back(step, residual); });
      const int n = 60;
      client.SetSystem(n, Triplets(Tridiagonal(n)), 0);
      client.Build();
      client.Solve(std::vector<double>(n, 1.0));
    }
    ASSERT_TRUE(WaitForFifo(server.PipeDirectory() + "/KestrolinData", 10));
    const std::string log = server.Log();
    std::vector<std::pair<int, double>> expected;
    for (const auto& step : LoggedSteps(log))
      if (step.first % c.every == 0)
        expected.push_back(step);
    ASSERT_GT(expected.size(), 3u) << log;
    ASSERT_EQ(reports.size(), expected.size()) << log;
    for (size_t k = 0; k < reports.size(); ++k)
    {
      EXPECT_EQ(reports[k].first, expected[k].first);
      EXPECT_NEAR(reports[k].second, expected[k].second, 1e-5 * expected[k].second);
    }
  }
}

// A server that ends at its start is ServerNotRunning with its [Error] line; settings that would
// move its pipes are refused; nothing of either is left in the temporary directory.
TEST(LaunchedServer, AServerThatEndsAtItsStartTellsItsError)
{
  TemporaryDirectory temporary;
  ScopedVariable tmpdir("TMPDIR", temporary.Path().c_str());
  try
  {
    kestrolin::Server server(Launch({{"SOLVER_TOLERANCE", "1e-8x"}}));
    ADD_FAILURE() << "the server started";
  }
  catch (const ServerNotRunning& error)
  {
    EXPECT_TRUE(Contains(error.what(), "ended at its start (exit status 2): [Error] Parameters: "
                                       "SOLVER_TOLERANCE is \"1e-8x\", which is not a number"))
      << error.what();
  }
  try
  {
    kestrolin::Server server(Launch({{"KESTROLIN_PIPE_DIR", temporary / "pipes"}}));
    ADD_FAILURE() << "the server started";
  }
  catch (const ClientError& error)
  {
    EXPECT_TRUE(Contains(error.what(), "name KESTROLIN_PIPE_DIR: the launch gives the server a "
                                       "pipe directory of its own"))
      << error.what();
  }
  EXPECT_TRUE(Entries(temporary.Path()).empty());
}

// SOLVER_THREADS is auto unless the settings or the environment give it; auto is the CPUs of the
// program's affinity mask, which the server inherits.
TEST(LaunchedServer, RunsOnTheCpusOfTheProgramUnlessTheThreadsAreGiven)
{
  cpu_set_t kept, two;
  ASSERT_EQ(sched_getaffinity(0, sizeof kept, &kept), 0);
  if (CPU_COUNT(&kept) < 2)
    GTEST_SKIP() << "one CPU";
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &kept))
    {
      CPU_SET(cpu, &two);
      ++taken;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  struct Case
  {
    const char* environment;
    Settings settings;
    const char* listing;
  } cases[] = {
    {nullptr, {}, "-Threads:           2 (auto: the CPUs this process may use)"},
    {"1", {}, "-Threads:           1\n"},
    {"1", {{"SOLVER_THREADS", "2"}}, "-Threads:           2\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.listing);
    ScopedVariable threads("SOLVER_THREADS", c.environment);
    LaunchOptions options;
    options.program = Program("Kestrolin");
    options.settings = c.settings;
    kestrolin::Server server(options);
    EXPECT_TRUE(Contains(server.Log(), c.listing)) << server.Log();
  }
  sched_setaffinity(0, sizeof kept, &kept);
}

// The program: the one named, else KESTROLIN_SERVER, else the installed one, else PATH.
TEST(LaunchedServer, FindsItsProgramByNameByTheVariableAndOnThePath)
{
  const std::string program = Program("Kestrolin");
  const std::string directory = program.substr(0, program.rfind('/'));
  {
    ScopedVariable variable("KESTROLIN_SERVER", program.c_str());
    LaunchOptions options = Launch();
    options.program.clear();
    kestrolin::Server server(options);
    EXPECT_EQ(server.Program(), program);
  }
  {
    ScopedVariable variable("KESTROLIN_SERVER", nullptr);
    ScopedVariable path("PATH", ("/nonexistent:" + directory).c_str());
    LaunchOptions options = Launch();
    options.program = "Kestrolin";
    kestrolin::Server server(options);
    EXPECT_EQ(server.Program(), program);
    Client client(server);
    SolveSmall(client);
  }
  {
    ScopedVariable variable("KESTROLIN_SERVER", "/nonexistent/Kestrolin");
    LaunchOptions options = Launch();
    options.program.clear();
    try
    {
      kestrolin::Server server(options);
      ADD_FAILURE() << "started";
    }
    catch (const ServerNotRunning& error)
    {
      EXPECT_TRUE(Contains(error.what(), "KESTROLIN_SERVER names the server program "
                                         "/nonexistent/Kestrolin, which is not an executable file"))
        << error.what();
    }
  }
}

// The C interface: a launched server, a client on it, the method chosen per system, the server
// stopped and removed; a launch that fails tells why.
TEST(LaunchedServer, TheCInterfaceLaunchesConnectsAndStops)
{
  kestrolin_server* server =
    kestrolin_launch(Program("Kestrolin").c_str(), "SOLVER_TYPE=cholesky\nSOLVER_THREADS=1\n", "");
  ASSERT_NE(server, nullptr);
  ASSERT_STREQ(kestrolin_server_error(server), "");
  const std::string directory = kestrolin_server_pipe_directory(server);
  EXPECT_TRUE(Exists(directory + "/KestrolinData"));
  for (int session = 0; session < 2; ++session)
  {
    kestrolin_client* client = kestrolin_create();
    ASSERT_EQ(kestrolin_set_server(client, server), KESTROLIN_OK);
    ASSERT_EQ(kestrolin_connect(client), KESTROLIN_OK) << kestrolin_last_error(client);
    // Unsymmetric: Cholesky refuses it, LU solves it.
    const int starts[] = {0, 2, 4}, columns[] = {0, 1, 0, 1};
    const double values[] = {4, 1, 2, 3}, b[] = {5, 5};
    double x[2] = {0, 0};
    ASSERT_EQ(kestrolin_set_system(client, 2, starts, columns, values, 0), KESTROLIN_OK);
    ASSERT_EQ(kestrolin_build(client), KESTROLIN_OK);
    EXPECT_EQ(kestrolin_solve(client, b, x), KESTROLIN_INVALID_SOLUTION);
    EXPECT_TRUE(Contains(kestrolin_last_reason(client), "[Warning]")) << kestrolin_last_reason(client);
    const std::string reason = kestrolin_last_reason(client);
    EXPECT_TRUE(Contains(kestrolin_last_error(client), reason.substr(0, reason.size() - 1)))
      << kestrolin_last_error(client);
    EXPECT_EQ(kestrolin_configure(client, "SOLVER_TYPE=lu\n"), KESTROLIN_OK)
      << kestrolin_last_error(client);
    ASSERT_EQ(kestrolin_build(client), KESTROLIN_OK);
    EXPECT_EQ(kestrolin_solve(client, b, x), KESTROLIN_OK) << kestrolin_last_error(client);
    EXPECT_NEAR(x[0], 1, 1e-12);
    EXPECT_NEAR(x[1], 1, 1e-12);
    EXPECT_STREQ(kestrolin_last_reason(client), "");
    EXPECT_EQ(kestrolin_stop(client), KESTROLIN_OK);
    kestrolin_destroy(client);
  }
  kestrolin_server_stop(server);
  EXPECT_FALSE(Exists(directory));

  kestrolin_server* missing = kestrolin_launch("/nonexistent/Kestrolin", nullptr, nullptr);
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(Contains(kestrolin_server_error(missing), "not an executable file"))
    << kestrolin_server_error(missing);
  EXPECT_STREQ(kestrolin_server_pipe_directory(missing), "");
  kestrolin_client* client = kestrolin_create();
  EXPECT_EQ(kestrolin_set_server(client, missing), KESTROLIN_SERVER_NOT_RUNNING);
  kestrolin_destroy(client);
  kestrolin_server_stop(missing);
  kestrolin_server* refused = kestrolin_launch(nullptr, "SOLVER_TYPE\n", nullptr);
  EXPECT_TRUE(Contains(kestrolin_server_error(refused), "line 1 of the settings, \"SOLVER_TYPE\", "
                                                        "is not NAME=VALUE"))
    << kestrolin_server_error(refused);
  kestrolin_server_stop(refused);
  kestrolin_server_stop(nullptr);
}
