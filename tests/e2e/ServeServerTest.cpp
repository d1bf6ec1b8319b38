// A server started with --serve over real FIFOs: sessions one after another, each from the
// server's settings, each releasing all it held; an error ends its session only; a client that
// gives up is noticed; progress frames of an iterative solve equal the log's steps.

#include <gtest/gtest.h>

#include <dirent.h>
#include <math.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "LongSolve.h"
#include "ServerProcess.h"
#include "TextChecks.h"
#include "Wire/Protocol.h"
#include "Wire/Status.h"

using namespace kestrolin;

namespace
{
using Environment = std::map<std::string, std::string>;

int OpenDescriptors(pid_t pid)
{
  int count = 0;
  DIR* directory = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (directory == nullptr)
    return -1;
  while (readdir(directory) != nullptr)
    ++count;
  closedir(directory);
  return count;
}

// The descriptors of a server waiting for its next client, once it has made all it waits with
// (its pipes appear before the last of them): the count once two looks 20 ms apart agree.
int WaitingDescriptors(Server& server)
{
  EXPECT_TRUE(server.WaitForPipes());
  int last = OpenDescriptors(server.Run().Pid());
  for (int look = 0; look < 50; ++look)
  {
    usleep(20000);
    const int now = OpenDescriptors(server.Run().Pid());
    if (now == last)
      return now;
    last = now;
  }
  return last;
}

// The entries of a directory but "." and "..".
std::vector<std::string> Entries(const std::string& path)
{
  std::vector<std::string> names;
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr)
    return names;
  while (dirent* entry = readdir(directory))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
      names.push_back(entry->d_name);
  closedir(directory);
  return names;
}

// One session: the 2×2 system [[4, 1], [1, 3]]·x = (1, 2); the outcome, or NoSolve.
Wire::Outcome SolveSmall(Server& server, const std::string& settings = "",
                         std::vector<double>* x = nullptr)
{
  EXPECT_TRUE(server.WaitForPipes());
  WireClient client(server.DataPipe(), server.ResultPipe());
  if (!settings.empty())
  {
    bool accepted = false;
    std::string reason;
    EXPECT_TRUE(client.Configure(settings, accepted, reason));
    EXPECT_TRUE(accepted) << reason;
  }
  FromDense({{4, 1}, {1, 3}}).Send(client);
  client.SetSolution({0, 0});
  client.SetRightHandSide({1, 2});
  client.SetFixedEquations({false, false});
  client.BuildSolver();
  std::vector<double> answer = client.Solve(2);
  if (x != nullptr)
    *x = answer;
  Wire::Status status;
  const bool answered = client.AskStatus(status);
  client.Stop();
  return answered ? status.outcome : Wire::Outcome::NoSolve;
}
}

TEST(Serve, SessionsOneAfterAnotherReleaseAllTheyHeld)
{
  Server server(Environment{{"SOLVER_TYPE", "cholesky"}}, {"--serve"});
  std::vector<double> x;
  EXPECT_EQ(SolveSmall(server, "SOLVER_TYPE=lu", &x), Wire::Outcome::Valid);
  EXPECT_NEAR(x[0], 1.0 / 11, 1e-12);
  // A session that ends by a bad field ends alone.
  {
    ASSERT_TRUE(server.WaitForPipes());
    WireClient client(server.DataPipe(), server.ResultPipe());
    client.SetSize(2);
    client.SetRow(3, {1}, {1.0});
    client.Flush();
    char byte;
    EXPECT_EQ(client.ReadResult(&byte, 1), 0u);
  }
  EXPECT_EQ(SolveSmall(server), Wire::Outcome::Valid);
  const int descriptors = WaitingDescriptors(server);
  for (int session = 0; session < 30; ++session)
    ASSERT_EQ(SolveSmall(server), Wire::Outcome::Valid) << session;
  EXPECT_EQ(WaitingDescriptors(server), descriptors);
  ASSERT_TRUE(server.WaitForPipes());
  server.Run().Signal(SIGTERM);
  EXPECT_EQ(server.Run().Wait(30), 128 + SIGTERM);
  const std::string log = server.Run().Stdout();
  // Every session starts from the server's settings: Configure lasted for the first only.
  EXPECT_EQ(Count(log, "] LU decomposition"), 0) << log;
  EXPECT_EQ(Count(log, "] Configure: SOLVER_TYPE = lu; from the next BuildSolver\n"), 1) << log;
  EXPECT_EQ(Count(log, "Solution: valid"), 32) << log;
  EXPECT_EQ(Count(log, "] [Error] SetRow: the row index 3 is outside 1..2\n"), 1) << log;
  EXPECT_EQ(Count(log, " ended; waiting for the next client\n"), 33) << log;
  EXPECT_FALSE(Contains(log, "bytes held")) << log;
  // Nothing of the server is left in the pipe directory but its trace and its captured output.
  for (const std::string& name : Entries(server.PipeDirectory()))
    EXPECT_TRUE(name == "trace.log" || name.rfind("process", 0) == 0) << name;
}

// A client that gives up during a long iterative solve: the server notices within a second, ends
// that session and waits for the next client, whom it serves.
TEST(Serve, ClientThatGivesUpIsNoticedAndTheServerServesTheNext)
{
  Server server(EndlessSolverEnvironment(),
                {"--serve"});
  ASSERT_TRUE(server.WaitForPipes());
  double gaveUp = 0;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    SendLongSolve(client);
    gaveUp = Now();
  }
  ASSERT_TRUE(server.WaitForPipes(10));
  EXPECT_LT(Now() - gaveUp, 1.0);
  EXPECT_TRUE(Contains(server.Run().Stdout(), "] [Error] Solve: the client has gone"))
    << server.Run().Stdout();
  // A short session with a tolerance of 0 takes to the exact answer or the step limit; a
  // Configure gives it a tolerance it can meet.
  EXPECT_EQ(SolveSmall(server, "SOLVER_TOLERANCE=1e-12\nSOLVER_MAX_STEPS=100"),
            Wire::Outcome::Valid);
  server.Run().Signal(SIGTERM);
  EXPECT_EQ(server.Run().Wait(30), 128 + SIGTERM);
}

// Progress(1): before the answer of an iterative solve, one frame per step, whose residuals are
// the square roots of the log's step lines.
TEST(Progress, FramesEqualTheLogsSteps)
{
  Server server(Environment{{"SOLVER_TYPE", "8"}, {"PRECONDITIONER_TYPE", "0"},
                            {"LOG_LEVEL", "2"}, {"SOLVER_TOLERANCE", "1e-10"}});
  ASSERT_TRUE(server.WaitForPipes());
  std::vector<std::pair<int, double>> frames;
  std::vector<double> x(30);
  int32_t ack = -1, last = -1;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    unsigned char bytes[16];
    Wire::MakeEncoder([&](const void* b, size_t n) { client.Raw(b, n); }).Progress(1);
    client.Flush();
    client.ReadResult(bytes, 4);
    ack = Wire::DecodeInt32(bytes);
    Tridiagonal(30).Send(client);
    client.SetSolution(std::vector<double>(30, 0.0));
    client.SetRightHandSide(std::vector<double>(30, 1.0));
    client.SetFixedEquations(std::vector<bool>(30, false));
    client.BuildSolver();
    client.Command(Wire::Command::Solve);
    client.Flush();
    while (client.ReadResult(bytes, 4) == 4)
    {
      last = Wire::DecodeInt32(bytes);
      if (last != Wire::progressFrame)
        break;
      ASSERT_EQ(client.ReadResult(bytes, 12), 12u);
      frames.push_back({Wire::DecodeInt32(bytes), Wire::DecodeFloat64(bytes + 4)});
    }
    EXPECT_EQ(client.ReadResult(x.data(), 30 * sizeof(double)), 30 * sizeof(double));
    client.Stop();
  }
  EXPECT_EQ(server.Run().Wait(30), 0);
  EXPECT_EQ(ack, Wire::answerFollows);
  EXPECT_EQ(last, Wire::answerFollows);
  const std::string log = server.Run().Stdout();
  std::vector<std::pair<int, double>> steps;
  for (size_t at = log.find("-Step: "); at != std::string::npos; at = log.find("-Step: ", at + 1))
  {
    int step;
    double rho;
    if (sscanf(log.c_str() + at, "-Step: %d, r'*r = %lf", &step, &rho) == 2)
      steps.push_back({step, rho});
  }
  ASSERT_GT(steps.size(), 3u) << log;
  ASSERT_EQ(frames.size(), steps.size()) << log;
  for (size_t k = 0; k < steps.size(); ++k)
  {
    EXPECT_EQ(frames[k].first, steps[k].first);
    EXPECT_NEAR(frames[k].second * frames[k].second, steps[k].second, 1e-5 * steps[k].second);
  }
}
