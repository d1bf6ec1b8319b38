// The verdict over the server's FIFOs: "valid" only when the true residual of the eliminated
// system meets the tolerance and can be measured. Systems where a method must fail (an indefinite
// matrix under conjugate gradients, singular systems under every method, a tolerance below what
// the arithmetic gives, a stagnating run) are never answered as valid with a residual above the
// tolerance; the norms are those of the free equations, summed without underflow; a solve after
// the matrix changed since BuildSolver is answered, and called stale.

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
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

struct Problem
{
  SparseSystem system;
  std::vector<double> b;
  std::vector<bool> fixed;  // empty: all free
  std::vector<double> x0;   // empty: zeros (also the prescribed values of the fixed equations)
};

struct Answer
{
  std::vector<double> x;
  Wire::Status status;
  bool answered = false;
  std::string log;
  int exit = -1;
};

Answer SolveThroughPipes(const Environment& env, const Problem& p)
{
  Server server(env);
  Answer answer;
  EXPECT_TRUE(server.WaitForPipes());
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    const int n = p.system.n;
    p.system.Send(client);
    client.SetSolution(p.x0.empty() ? std::vector<double>(n, 0.0) : p.x0);
    client.SetRightHandSide(p.b);
    client.SetFixedEquations(p.fixed.empty() ? std::vector<bool>(n, false) : p.fixed);
    client.BuildSolver();
    answer.x = client.Solve(n);
    answer.answered = client.AskStatus(answer.status);
    client.Stop();
  }
  answer.exit = server.Run().Wait(120);
  answer.log = server.Run().Stdout();
  return answer;
}

// ‖b − A·x‖₂ over the free equations, the couplings to fixed values moved to b, in long double:
// the test's own measure of the true residual.
long double FreeResidual(const Problem& p, const std::vector<double>& x)
{
  long double sum = 0;
  for (int i = 0; i < p.system.n; ++i)
  {
    if (!p.fixed.empty() && p.fixed[i])
      continue;
    long double s = p.b[i];
    for (size_t k = 0; k < p.system.columns[i].size(); ++k)
      s -= static_cast<long double>(p.system.values[i][k]) * x[p.system.columns[i][k] - 1];
    sum += s * s;
  }
  return sqrtl(sum);
}

Problem Dense(const std::vector<std::vector<double>>& a, const std::vector<double>& b)
{
  return {FromDense(a), b, {}, {}};
}

// [[ε, 1], [1, 1]]: indefinite, b = A·(1, 1).
Problem TinyCorner(double epsilon)
{
  return Dense({{epsilon, 1}, {1, 1}}, {epsilon + 1, 2});
}

// The singular Neumann grid with b = 1, which is not in its range.
Problem NeumannProblem(int side)
{
  return {NeumannGrid(side), std::vector<double>(side * side, 1.0), {}, {}};
}

// GMRES from b = e_1 on the cyclic shift makes no progress until step n.
Problem ShiftProblem(int n)
{
  Problem p{CyclicShift(n), std::vector<double>(n, 0.0), {}, {}};
  p.b[0] = 1.0;
  return p;
}

struct VerdictCase
{
  std::string name;
  Environment env;
  Problem (*make)();
  std::vector<Wire::Outcome> outcomes; // the outcomes the server may answer
  std::vector<std::string> lines;      // lines the log must hold
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

std::vector<VerdictCase> Cases()
{
  using O = Wire::Outcome;
  const std::string farther = "it goes on from the true residual";
  const std::string unmeasurable = "-[Warning] The solution is too large for its residual to be "
                                   "measured";
  const std::string worse = "-[Warning] The residual exceeds ||b|| = ";
  std::vector<VerdictCase> cases = {
    {"IndefiniteConjugateGradientJacobi",
     {{"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", "1"}},
     [] { return TinyCorner(1e-16); },
     {O::Valid, O::NotConverged},
     {"ConjugateGradientJacobi met the tolerance by its recurrence after", farther}},
    {"TinyPivotBiconjugateGradientJacobi",
     {{"SOLVER_TYPE", "4"}, {"PRECONDITIONER_TYPE", "1"}},
     [] { return TinyCorner(1e-20); },
     {O::Valid, O::NotConverged},
     {"BiconjugateGradientJacobi met the tolerance by its recurrence after", farther}},
    {"SingularInconsistentGmresIncompleteLU",
     {{"SOLVER_TYPE", "8"}, {"PRECONDITIONER_TYPE", "4"}},
     [] { return Dense({{1, 1, 0}, {1, 1, 0}, {0, 0, 1}}, {1, 2, 1}); },
     {O::NotConverged},
     {unmeasurable}},
    {"StagnatingGmres",
     {{"SOLVER_TYPE", "8"}, {"PRECONDITIONER_TYPE", "0"}},
     [] { return ShiftProblem(3000); },
     {O::NotConverged},
     {"-[Warning] GeneralizedMinimalResidual stopped at step ",
      "the true residual has not fallen by half in 1000 steps", "the run stagnates"}},
    {"StagnationWindowSetting",
     {{"SOLVER_TYPE", "8"}, {"PRECONDITIONER_TYPE", "0"}, {"SOLVER_STAGNATION_STEPS", "300"}},
     [] { return ShiftProblem(3000); },
     {O::NotConverged},
     {"the true residual has not fallen by half in 300 steps"}},
    {"StagnationOff",
     {{"SOLVER_TYPE", "8"}, {"PRECONDITIONER_TYPE", "0"}, {"SOLVER_STAGNATION_STEPS", "0"},
      {"SOLVER_MAX_STEPS", "1500"}},
     [] { return ShiftProblem(3000); },
     {O::NotConverged},
     {"-[Warning] GeneralizedMinimalResidual did not converge in 1500 steps"}},
    {"DivergenceOff",
     {{"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", "1"}, {"SOLVER_DIVERGENCE_FACTOR", "0"},
      {"SOLVER_MAX_STEPS", "300"}},
     [] {
       Problem p{ReadMatrixMarket(SharedMatrix("fs_183_1.mtx")), {}, {}, {}};
       p.b = p.system.Multiply(std::vector<double>(p.system.n, 1.0));
       return p;
     },
     {O::NotConverged},
     {"-[Warning] ConjugateGradientJacobi did not converge in 300 steps"}},
    {"RelativeTolerance",
     {{"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", "1"}, {"SOLVER_RELATIVE_TOLERANCE", "1e-10"}},
     [] {
       Problem p{ReadMatrixMarket(SharedMatrix("bcsstk13.mtx")), {}, {}, {}};
       p.b = p.system.Multiply(std::vector<double>(p.system.n, 1.0));
       return p;
     },
     {O::Valid},
     {"] -Relative tolerance: 1e-10\n"}},
    {"ToleranceBelowTheRoundingFloor",
     {{"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", "1"}},
     [] {
       Problem p{ReadMatrixMarket(SharedMatrix("bcsstk13.mtx")), {}, {}, {}};
       p.b = p.system.Multiply(std::vector<double>(p.system.n, 1.0));
       return p;
     },
     {O::NotConverged},
     {"-[Warning] The tolerance 1.00000e-05 asks for less than the arithmetic can give"}},
    {"StrictToleranceOnBcsstk13",
     {{"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", "1"}, {"SOLVER_TOLERANCE", "1e-8"}},
     [] {
       Problem p{ReadMatrixMarket(SharedMatrix("bcsstk13.mtx")), {}, {}, {}};
       p.b = p.system.Multiply(std::vector<double>(p.system.n, 1.0));
       return p;
     },
     {O::NotConverged},
     {}},
  };
  for (const char* type : {"2", "3", "5", "6", "7"})
    cases.push_back({"SingularNeumannGridType" + std::string(type),
                     {{"SOLVER_TYPE", type}},
                     [] { return NeumannProblem(10); },
                     {O::Inaccurate},
                     {}});
  return cases;
}

class Verdict : public ::testing::TestWithParam<VerdictCase>
{
};
}

TEST_P(Verdict, IsValidOnlyWhenTheTrueResidualMeetsTheTolerance)
{
  const VerdictCase& c = GetParam();
  Environment env = c.env;
  env["SOLVER_THREADS"] = "2";
  const Problem p = c.make();
  const Answer a = SolveThroughPipes(env, p);
  ASSERT_EQ(a.exit, 0) << a.log;
  ASSERT_TRUE(a.answered) << a.log;
  ASSERT_EQ(a.x.size(), static_cast<size_t>(p.system.n));
  bool allowed = false;
  for (Wire::Outcome o : c.outcomes)
    allowed = allowed || a.status.outcome == o;
  EXPECT_TRUE(allowed) << Wire::OutcomeName(a.status.outcome) << "\n" << a.log;
  for (const std::string& line : c.lines)
    EXPECT_TRUE(Contains(a.log, line)) << line << "\n" << a.log;
  const bool valid = a.status.outcome == Wire::Outcome::Valid;
  EXPECT_EQ(Count(a.log, valid ? "] Solution: valid\n" : "] Solution: INVALID\n"), 1) << a.log;
  if (valid)
  {
    // The test is ‖b − A·x‖ ≤ max(tolerance, relative tolerance · ‖b‖) (no fixed equations here
    // but in the tests that say so).
    double tolerance = env.count("SOLVER_TOLERANCE") ? stod(env["SOLVER_TOLERANCE"]) : 1e-5;
    if (env.count("SOLVER_RELATIVE_TOLERANCE"))
    {
      long double b2 = 0;
      for (double v : p.b)
        b2 += static_cast<long double>(v) * v;
      tolerance = std::max(tolerance,
                           stod(env["SOLVER_RELATIVE_TOLERANCE"]) * static_cast<double>(sqrtl(b2)));
    }
    EXPECT_LE(static_cast<double>(FreeResidual(p, a.x)), tolerance) << a.log;
    EXPECT_LE(a.status.residualNorm, tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Verdict, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<VerdictCase>& info) {
                           return info.param.name;
                         });

// The figures of the status record and of the log leave the fixed equations out: ‖b‖ is that of
// the free equations with the prescribed values' couplings moved in, never the prescribed values
// themselves, whatever the method.
TEST(VerdictNorms, TakeTheFreeEquationsOnly)
{
  // Tridiagonal (−1, 3, −1) of order 6, equations 1 and 6 fixed at 1000 and −2000.
  Problem p{Tridiagonal(6), {1, 1, 1, 1, 1, 1}, {true, false, false, false, false, true},
            {1000, 0, 0, 0, 0, -2000}};
  // b of the free equations after elimination: b_i + (couplings to the fixed values).
  const double free2 = (1 + 1000.0) * (1 + 1000.0) + 1 + 1 + (1 - 2000.0) * (1 - 2000.0);
  for (const char* type : {"1", "2", "6", "8"})
  {
    SCOPED_TRACE(type);
    const Answer a = SolveThroughPipes({{"SOLVER_TYPE", type}, {"SOLVER_TOLERANCE", "1e-9"}}, p);
    ASSERT_TRUE(a.answered) << a.log;
    EXPECT_EQ(a.status.outcome, Wire::Outcome::Valid) << a.log;
    EXPECT_NEAR(a.status.rightHandSideNorm, sqrt(free2), 1e-9 * sqrt(free2));
    EXPECT_EQ(a.x[0], 1000);
    EXPECT_EQ(a.x[5], -2000);
    EXPECT_LE(static_cast<double>(FreeResidual(p, a.x)), 1e-9 * 1.0001) << a.log;
  }
}

// A right-hand side of 1e-300 keeps its norm: squares are summed scaled.
TEST(VerdictNorms, TinyRightHandSideIsNotLostToUnderflow)
{
  Problem p = Dense({{2, 1}, {1, 2}}, {1e-300, 1e-300});
  for (const char* type : {"1", "2"})
  {
    const Answer a = SolveThroughPipes({{"SOLVER_TYPE", type}}, p);
    ASSERT_TRUE(a.answered) << a.log;
    EXPECT_EQ(a.status.outcome, Wire::Outcome::Valid) << a.log;
    EXPECT_NEAR(a.status.rightHandSideNorm, sqrt(2.0) * 1e-300, 1e-310) << a.log;
  }
}

// SetRow or SetFixedEquations after BuildSolver: the next Solve still answers, with the solver of
// the last build, and calls the answer stale; BuildSolver again makes it valid. SetSolution and
// SetRightHandSide change nothing the build depends on.
TEST(StaleSolver, ChangedMatrixOrFlagsAfterBuildIsNotValid)
{
  for (const char* type : {"1", "2", "6"})
  {
    SCOPED_TRACE(type);
    Server server(Environment{{"SOLVER_TYPE", type}});
    ASSERT_TRUE(server.WaitForPipes());
    Wire::Status status[5];
    std::vector<double> x[5];
    bool answered = true;
    {
      WireClient client(server.DataPipe(), server.ResultPipe());
      FromDense({{4, 1}, {1, 3}}).Send(client);
      client.SetSolution({0, 0});
      client.SetRightHandSide({1, 2});
      client.SetFixedEquations({false, false});
      client.BuildSolver();
      x[0] = client.Solve(2);
      answered = client.AskStatus(status[0]) && answered;
      client.SetRightHandSide({2, 4});
      client.SetSolution({0, 0});
      x[1] = client.Solve(2); // b and x change nothing the build holds
      answered = client.AskStatus(status[1]) && answered;
      client.SetRow(1, {1, 2}, {5, 1});
      x[2] = client.Solve(2);
      answered = client.AskStatus(status[2]) && answered;
      client.BuildSolver();
      x[3] = client.Solve(2);
      answered = client.AskStatus(status[3]) && answered;
      client.SetFixedEquations({true, false});
      x[4] = client.Solve(2);
      answered = client.AskStatus(status[4]) && answered;
      client.Stop();
    }
    EXPECT_EQ(server.Run().Wait(60), 0);
    const std::string log = server.Run().Stdout();
    ASSERT_TRUE(answered) << log;
    const Wire::Outcome expected[5] = {Wire::Outcome::Valid, Wire::Outcome::Valid,
                                       Wire::Outcome::Stale, Wire::Outcome::Valid,
                                       Wire::Outcome::Stale};
    for (int k = 0; k < 5; ++k)
    {
      EXPECT_EQ(status[k].outcome, expected[k]) << k << "\n" << log;
      ASSERT_EQ(x[k].size(), 2u);
    }
    // The stale answer is that of the old matrix, b = (2, 4): x = (2, 14) / 11.
    EXPECT_NEAR(x[2][0], 2.0 / 11, 1e-6);
    EXPECT_NEAR(x[2][1], 14.0 / 11, 1e-6);
    // The rebuilt one is that of [[5, 1], [1, 3]]: x = (2, 18) / 14.
    EXPECT_NEAR(x[3][0], 2.0 / 14, 1e-6);
    EXPECT_NEAR(x[3][1], 18.0 / 14, 1e-6);
    EXPECT_EQ(Count(log, "[Warning] Solve: the matrix or the fixed equations changed after "
                         "BuildSolver; this answer is of the system of the last build: send "
                         "BuildSolver again"),
              2)
      << log;
    EXPECT_EQ(Count(log, "] Solution: INVALID\n"), 2) << log;
    EXPECT_TRUE(Contains(log, "] Status: stale, ")) << log;
  }
}
