// The Configure command over the server's FIFOs: settings for one session, taken from the next
// BuildSolver, read and checked as the environment's are; a refusal is answered with its reason
// and the session goes on with the settings it had.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TextChecks.h"
#include "Wire/Protocol.h"
#include "Wire/Status.h"

using namespace kestrolin;

namespace
{
using Environment = std::map<std::string, std::string>;

// [[4, 1], [0, 3]]·x = (5, 3): x = (1, 1); unsymmetric, so Cholesky refuses it.
void SendUnsymmetric(WireClient& client)
{
  FromDense({{4, 1}, {0, 3}}).Send(client);
  client.SetSolution({0, 0});
  client.SetRightHandSide({5, 3});
  client.SetFixedEquations({false, false});
}

Wire::Outcome SolveOutcome(WireClient& client, std::vector<double>* x = nullptr)
{
  std::vector<double> answer = client.Solve(2);
  if (x != nullptr)
    *x = answer;
  Wire::Status status;
  return client.AskStatus(status) ? status.outcome : Wire::Outcome::NoSolve;
}
}

// A matrix Cholesky refuses: the client chooses LU for the rest of the session and solves it,
// with no new server.
TEST(Configure, ChoosesAnotherMethodWithinTheSession)
{
  Server server(Environment{{"SOLVER_TYPE", "cholesky"}});
  ASSERT_TRUE(server.WaitForPipes());
  std::vector<double> x;
  Wire::Outcome refused, solved;
  bool answered, accepted = false;
  std::string reason;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    SendUnsymmetric(client);
    client.BuildSolver();
    refused = SolveOutcome(client);
    answered = client.Configure("SOLVER_TYPE = lu\n# a comment\n\nSOLVER_THREADS=2\n", accepted,
                                reason);
    client.BuildSolver();
    solved = SolveOutcome(client, &x);
    client.Stop();
  }
  EXPECT_EQ(server.Run().Wait(30), 0);
  const std::string log = server.Run().Stdout();
  ASSERT_TRUE(answered) << log;
  EXPECT_TRUE(accepted) << reason;
  EXPECT_EQ(reason, "");
  EXPECT_EQ(refused, Wire::Outcome::Refused) << log;
  EXPECT_EQ(solved, Wire::Outcome::Valid) << log;
  ASSERT_EQ(x.size(), 2u);
  EXPECT_NEAR(x[0], 1.0, 1e-12);
  EXPECT_NEAR(x[1], 1.0, 1e-12);
  EXPECT_TRUE(Contains(log, "] Configure: SOLVER_TYPE = lu, SOLVER_THREADS = 2; from the next "
                            "BuildSolver\n"))
    << log;
  EXPECT_TRUE(Contains(log, "] -Type:              LU decomposition (lu)\n")) << log;
}

// Each refusal names its reason; nothing of a refused Configure is taken, not even the settings
// before the bad line, and the session goes on: the next build is still Cholesky's.
TEST(Configure, RefusalsKeepTheSessionAndItsSettings)
{
  const struct
  {
    const char* settings;
    const char* reason;
  } cases[] = {
    {"SOLVER_TYPE=lu\nSOLVER_TOLERANCE=1e-8x",
     "SOLVER_TOLERANCE is \"1e-8x\", which is not a number; give a decimal number such as 1e-8"},
    {"SOLVER_TYPE=lu\nSOLVER_COLOUR=blue", "SOLVER_COLOUR is not a setting; a session may set "
                                           "SOLVER_TYPE, SOLVER_THREADS, "},
    {"KESTROLIN_MEMORY_LIMIT=1G", "KESTROLIN_MEMORY_LIMIT is read when the server starts, not "
                                  "for a session"},
    {"SOLVER_TYPE=gmres\nPRECONDITIONER_TYPE=ic",
     "there is no solver for type 8 (gmres) with preconditioner 2 (ic)"},
    {"SOLVER_TYPE lu", "line 1 \"SOLVER_TYPE lu\" is not NAME=VALUE"},
    {"SOLVER_TYPE=cg\nSOLVER_RELATIVE_TOLERANCE=1", "the relative tolerance 1 is refused"},
  };
  Server server(Environment{{"SOLVER_TYPE", "cholesky"}});
  ASSERT_TRUE(server.WaitForPipes());
  std::vector<std::pair<bool, std::string>> answers;
  Wire::Outcome outcome;
  bool answered = true;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    SendUnsymmetric(client);
    for (const auto& c : cases)
    {
      bool accepted = true;
      std::string reason;
      answered = client.Configure(c.settings, accepted, reason) && answered;
      answers.push_back({accepted, reason});
    }
    client.BuildSolver();
    outcome = SolveOutcome(client);
    client.Stop();
  }
  EXPECT_EQ(server.Run().Wait(30), 0);
  const std::string log = server.Run().Stdout();
  ASSERT_TRUE(answered) << log;
  for (size_t k = 0; k < answers.size(); ++k)
  {
    SCOPED_TRACE(cases[k].settings);
    EXPECT_FALSE(answers[k].first);
    EXPECT_TRUE(Contains(answers[k].second, cases[k].reason)) << answers[k].second;
    EXPECT_TRUE(Contains(log, "] [Warning] Configure refused: " + answers[k].second +
                                "; the session keeps its settings\n"))
      << log;
  }
  EXPECT_EQ(outcome, Wire::Outcome::Refused) << log; // still Cholesky
  EXPECT_EQ(Count(log, "[Error]"), 1) << log;        // Cholesky's refusal of the matrix only
}

// Settings take effect at the next BuildSolver: a Solve before it answers with the solver built,
// and the iterative settings reach the method.
TEST(Configure, AppliesFromTheNextBuild)
{
  Server server(Environment{{"SOLVER_TYPE", "lu"}});
  ASSERT_TRUE(server.WaitForPipes());
  Wire::Status before, after;
  bool answered = false, accepted = false;
  std::string reason;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    SendUnsymmetric(client);
    client.BuildSolver();
    answered = client.Configure("SOLVER_TYPE=gmres\nPRECONDITIONER_TYPE=none\n"
                                "SOLVER_RELATIVE_TOLERANCE=1e-12\nSOLVER_TOLERANCE=0",
                                accepted, reason);
    client.Solve(2);
    answered = client.AskStatus(before) && answered;
    client.BuildSolver();
    client.SetSolution({0, 0}); // x holds the last answer: start GMRES afresh
    client.Solve(2);
    answered = client.AskStatus(after) && answered;
    client.Stop();
  }
  EXPECT_EQ(server.Run().Wait(30), 0);
  const std::string log = server.Run().Stdout();
  ASSERT_TRUE(answered) << log;
  EXPECT_TRUE(accepted) << reason;
  EXPECT_EQ(before.outcome, Wire::Outcome::Valid);
  EXPECT_EQ(before.steps, 0) << log; // LU
  EXPECT_EQ(after.outcome, Wire::Outcome::Valid);
  EXPECT_GT(after.steps, 0) << log; // GMRES
  EXPECT_TRUE(Contains(log, "] GeneralizedMinimalResidual:\n")) << log;
  EXPECT_TRUE(Contains(log, "] -Relative tolerance: 1e-12\n")) << log;
}

// A text longer than the protocol allows ends the session as any bad field does.
TEST(Configure, OverlongTextEndsTheSession)
{
  Server server;
  ASSERT_TRUE(server.WaitForPipes());
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    client.Command(Wire::Command::Configure);
    const unsigned char length[4] = {0x01, 0x00, 0x01, 0x00}; // 65537
    client.Raw(length, sizeof length);
    client.Flush();
    char byte;
    EXPECT_EQ(client.ReadResult(&byte, 1), 0u);
  }
  EXPECT_EQ(server.Run().Wait(30), 2);
  EXPECT_TRUE(Contains(server.Run().Stdout(),
                       "[Error] Configure: the text length 65537 is outside 0..65536\n"))
    << server.Run().Stdout();
}
