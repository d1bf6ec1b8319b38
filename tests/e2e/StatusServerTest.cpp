// The Status command over the server's FIFOs: the record of the last solve agrees with the
// "Solution:" line of the log for every method, tells why an answer is invalid, and is NoSolve
// before the first Solve.

#include <gtest/gtest.h>

#include <math.h>

#include <map>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TextChecks.h"
#include "Wire/Status.h"

using namespace kestrolin;

namespace
{
using Environment = std::map<std::string, std::string>;

// An input pairs a matrix with its right-hand side, so a case can spoil either one independently.
struct Input
{
  SparseSystem system;
  std::vector<double> b; // empty: b = A·1
};

Input Spd() { return {Tridiagonal(12), {}}; }
// One NaN among twelve entries is enough: it spreads to every norm or dot product taken over b.
Input NaNInB()
{
  Input input{Tridiagonal(12), std::vector<double>(12, 1.0)};
  input.b[6] = NAN;
  return input;
}
Input Cryg2500() { return {ReadMatrixMarket(SharedMatrix("cryg2500.mtx")), {}}; }
// The entry above the diagonal is 1 and the one below is 0. The right-hand side is A·1 = (4 + 1,
// 4), so the system itself has the plain answer (1, 1).
Input Unsymmetric() { return {FromDense({{4, 1}, {0, 4}}), {5, 4}}; }
// The true answer is close to (1, 1). Elimination on 1e-20 without a row exchange turns 1 - 1e20
// and 2 - 1e20 both into -1e20, giving x2 = 1 and x1 = (1 - 1) / 1e-20 = 0. The second equation is
// then off by 1, although every figure is finite.
Input TinyPivot() { return {FromDense({{1e-20, 1}, {1, 1}}), {1, 2}}; }

void SendSystem(WireClient& client, const Input& input)
{
  const int n = input.system.n;
  input.system.Send(client);
  client.SetSolution(std::vector<double>(n, 0.0));
  // With b = A·1 the expected solution is all ones, whatever the matrix, so no reference answer
  // has to be stored.
  client.SetRightHandSide(input.b.empty() ? input.system.Multiply(std::vector<double>(n, 1.0))
                                          : input.b);
  client.SetFixedEquations(std::vector<bool>(n, false));
}

struct StatusCase
{
  // This becomes part of the test's name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  std::string name;
  Environment parameters;
  // A function instead of a ready input: the matrix is made when the case runs, and listing the
  // cases reads no matrix file.
  Input (*make)();
  Wire::Outcome outcome;
  int steps; // expected steps; −1: some steps (> 0), as the method takes them
};

// GoogleTest finds this overload through the argument's namespace and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

std::vector<StatusCase> Cases()
{
  std::vector<StatusCase> cases;
  for (const char* p : {"0", "1", "2", "3", "5"})
    cases.push_back({"ConjugateGradientPreconditioner" + std::string(p),
                     {{"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", p}},
                     Spd,
                     Wire::Outcome::Valid,
                     -1});
  for (const char* p : {"0", "1", "4", "5"})
    cases.push_back({"BiconjugateGradientPreconditioner" + std::string(p),
                     {{"SOLVER_TYPE", "4"}, {"PRECONDITIONER_TYPE", p}},
                     Spd,
                     Wire::Outcome::Valid,
                     -1});
  // Direct methods do not iterate, so their records must show exactly 0 steps.
  for (const char* type : {"2", "3", "5"})
    cases.push_back(
      {"DirectType" + std::string(type), {{"SOLVER_TYPE", type}}, Spd, Wire::Outcome::Valid, 0});
  // The limit of 50 is meant to run out before convergence, so the record must report exactly 50
  // steps.
  cases.push_back({"StepLimit",
                   {{"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", "0"}, {"SOLVER_MAX_STEPS", "50"}},
                   Cryg2500,
                   Wire::Outcome::NotConverged,
                   50});
  // The breakdown must be noticed before the first step is counted, hence 0 steps and not the step
  // limit.
  cases.push_back({"NaNInBConjugateGradient",
                   {{"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", "1"}},
                   NaNInB,
                   Wire::Outcome::Breakdown,
                   0});
  cases.push_back({"NaNInBBiconjugateGradient",
                   {{"SOLVER_TYPE", "4"}, {"PRECONDITIONER_TYPE", "0"}},
                   NaNInB,
                   Wire::Outcome::Breakdown,
                   0});
  for (const char* type : {"2", "3"})
    cases.push_back({"UnsymmetricRefusedByType" + std::string(type),
                     {{"SOLVER_TYPE", type}},
                     Unsymmetric,
                     Wire::Outcome::Refused,
                     0});
  cases.push_back(
    {"TinyPivotLU", {{"SOLVER_TYPE", "5"}}, TinyPivot, Wire::Outcome::Inaccurate, 0});
  return cases;
}

class StatusRecord : public ::testing::TestWithParam<StatusCase>
{
};
}

TEST_P(StatusRecord, MatchesTheSolutionLine)
{
  const StatusCase& c = GetParam();
  Environment env = c.parameters;
  env["SOLVER_THREADS"] = "2";
  Server server(env);
  ASSERT_TRUE(server.WaitForPipes());
  const Input input = c.make();
  // The record and the flag outlive the client's block, because they are checked after the server
  // has exited and its log is complete.
  Wire::Status status;
  bool answered = false;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    SendSystem(client, input);
    client.BuildSolver();
    // A full-length solution is expected even when the outcome is not valid. The result stream
    // therefore has the same layout in every case, and the status record follows the n values.
    EXPECT_EQ(client.Solve(input.system.n).size(), static_cast<size_t>(input.system.n));
    answered = client.AskStatus(status);
    client.Stop();
  }
  // A failed solve is an answer and not a server error, so the exit status must be 0 for invalid
  // outcomes too.
  EXPECT_EQ(server.Run().Wait(120), 0);
  const std::string log = server.Run().Stdout();
  ASSERT_TRUE(answered) << log;
  EXPECT_EQ(status.outcome, c.outcome) << Wire::OutcomeName(status.outcome) << "\n" << log;
  const bool valid = c.outcome == Wire::Outcome::Valid;
  EXPECT_EQ(Count(log, valid ? "] Solution: valid\n" : "] Solution: INVALID\n"), 1) << log;
  // The step count is taken from the received record and not from the case, so this line checks
  // that record and log agree. The expected count is checked separately below.
  EXPECT_TRUE(Contains(log, "] Status: " + std::string(Wire::OutcomeName(c.outcome)) + ", " +
                              std::to_string(status.steps) + " steps, ||b-A*x|| = "))
    << log;
  if (c.steps < 0)
  {
    EXPECT_GT(status.steps, 0);
  }
  else
  {
    EXPECT_EQ(status.steps, c.steps);
  }
  if (c.outcome == Wire::Outcome::Refused)
  {
    // A refused system is never solved, so the norms keep their zeros.
    EXPECT_EQ(status.residualNorm, 0.0);
    EXPECT_EQ(status.rightHandSideNorm, 0.0);
  }
  else if (c.outcome == Wire::Outcome::Breakdown)
  {
    // The NaN in b reaches b - A*x, and a comparison with NaN is always false, so isnan is the
    // only usable check.
    EXPECT_TRUE(isnan(status.residualNorm)) << status.residualNorm;
  }
  else
  {
    EXPECT_GT(status.rightHandSideNorm, 0.0);
    // A valid answer must have a residual small relative to b. For an unconverged or inaccurate
    // one the size is left open, but it must still be a finite number.
    EXPECT_TRUE(valid ? status.residualNorm < 1e-6 * status.rightHandSideNorm
                      : isfinite(status.residualNorm))
      << status.residualNorm;
  }
  if (c.outcome == Wire::Outcome::Inaccurate)
  {
    EXPECT_GT(status.backwardError, 1e-8);
  }
  // Timings vary from run to run, so only a plausible range is checked. NaN and negative values
  // fail it.
  EXPECT_GE(status.buildSeconds, 0.0);
  EXPECT_LT(status.buildSeconds, 600.0);
  EXPECT_GE(status.solveSeconds, 0.0);
  EXPECT_LT(status.solveSeconds, 600.0);
  EXPECT_GT(status.peakMemory, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusRecord, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                           return info.param.name;
                         });

// Status before any Solve answers NoSolve with every figure 0, and the session goes on; two
// solves of one system, the second with a NaN in b, each answer their own status, asked before
// the solution is read and after it.
TEST(StatusCommand, BeforeAnySolveAndAfterEachSolve)
{
  Server server(Environment{{"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", "1"}});
  ASSERT_TRUE(server.WaitForPipes());
  const Input input = Spd();
  const int n = input.system.n;
  Wire::Status before, first, second;
  std::vector<double> x(n);
  bool answered[3] = {false, false, false};
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    // Asked before any size or matrix has been sent, so the reply cannot depend on a system.
    answered[0] = client.AskStatus(before);
    SendSystem(client, input);
    client.BuildSolver();
    x = client.Solve(n);
    answered[1] = client.AskStatus(first);
    // Solve and Status sent together: the solution comes first, then the record.
    client.SetRightHandSide(NaNInB().b);
    // A length of 0 sends the command without reading values back, so the n values stay in the
    // result stream until ReadResult takes them. The matrix and the built solver are reused, as
    // only b has changed.
    client.Solve(0);
    client.Command(Wire::Command::Status);
    client.Flush();
    std::vector<double> y(n);
    // The solution must be read first and in full. Otherwise the record read below would begin in
    // the middle of its values.
    EXPECT_EQ(client.ReadResult(y.data(), y.size() * sizeof(double)), y.size() * sizeof(double));
    unsigned char record[Wire::statusRecordBytes];
    // The short-circuit keeps DecodeStatus from seeing a partly filled record.
    answered[2] = client.ReadResult(record, sizeof record) == sizeof record &&
                  Wire::DecodeStatus(record, second);
    client.Stop();
  }
  EXPECT_EQ(server.Run().Wait(60), 0);
  const std::string log = server.Run().Stdout();
  ASSERT_TRUE(answered[0] && answered[1] && answered[2]) << log;

  EXPECT_EQ(before.outcome, Wire::Outcome::NoSolve);
  EXPECT_EQ(before.steps, 0);
  EXPECT_EQ(before.residualNorm, 0.0);
  EXPECT_EQ(before.rightHandSideNorm, 0.0);
  EXPECT_EQ(before.backwardError, 0.0);
  EXPECT_EQ(before.buildSeconds, 0.0);
  EXPECT_EQ(before.solveSeconds, 0.0);
  EXPECT_TRUE(Contains(log, "] Status: no solve, 0 steps, ||b-A*x|| = 0.00000e+00, ")) << log;

  EXPECT_EQ(first.outcome, Wire::Outcome::Valid);
  EXPECT_GT(first.steps, 0);
  for (double value : x)
    EXPECT_NEAR(value, 1.0, 1e-6);
  EXPECT_EQ(second.outcome, Wire::Outcome::Breakdown);
  EXPECT_EQ(second.steps, 0);
  // Both records come from one process, whose peak can only stay or grow.
  EXPECT_GE(second.peakMemory, first.peakMemory);
  EXPECT_EQ(Count(log, "] Status: "), 3) << log;
  EXPECT_EQ(Count(log, "] Solution: valid\n"), 1) << log;
  EXPECT_EQ(Count(log, "] Solution: INVALID\n"), 1) << log;
  EXPECT_LT(log.find("] Solution: valid\n"), log.find("] Status: valid, ")) << log;
  EXPECT_LT(log.find("] Solution: INVALID\n"), log.find("] Status: breakdown, ")) << log;
}
