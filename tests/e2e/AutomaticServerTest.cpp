// The automatic method (SOLVER_TYPE=auto) through a real server over its FIFOs: the method it
// picks for each kind of system and its valid answer; a fallback within one Solve when the first
// choice fails, told in the log and the Reason notes; a singular system that ends not valid once
// the candidates are exhausted; auto over Configure and in a parameters file; and later Solves and
// builds that start from the candidate that answered.

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DirectoryEntries.h"
#include "ElasticitySystem.h"
#include "ServerProcess.h"
#include "TextChecks.h"
#include "Wire/Protocol.h"

using namespace kestrolin;

namespace
{
using Environment = std::map<std::string, std::string>;

// The settings of every server here: auto, a relative tolerance an iterative answer must meet.
Environment Automatic(Environment more = {})
{
  Environment env = {{"SOLVER_TYPE", "auto"},
                     {"SOLVER_THREADS", "2"},
                     {"SOLVER_TOLERANCE", "0"},
                     {"SOLVER_RELATIVE_TOLERANCE", "1e-10"}};
  for (const auto& [name, value] : more)
    env[name] = value;
  return env;
}

// The 2·d+1-point operator on k^d points: `centre` on the diagonal, `lower` / `upper` towards
// the lower and the higher neighbour in every direction.
SparseSystem Stencil(int k, int dimensions, double centre, double lower, double upper)
{
  int n = 1;
  for (int d = 0; d < dimensions; ++d)
    n *= k;
  SparseSystem s;
  s.n = n;
  s.columns.resize(n);
  s.values.resize(n);
  for (int i = 0; i < n; ++i)
  {
    std::map<int, double> row = {{i + 1, centre}};
    int stride = 1;
    for (int d = 0; d < dimensions; ++d, stride *= k)
    {
      const int position = (i / stride) % k;
      if (position > 0)
        row[i - stride + 1] = lower;
      if (position < k - 1)
        row[i + stride + 1] = upper;
    }
    for (const auto& [column, value] : row)
    {
      s.columns[i].push_back(column);
      s.values[i].push_back(value);
    }
  }
  return s;
}

// [[K, Cᵀ], [C, 0]]: K the Laplacian on the k^d grid, a constraint u_3r − u_3r+1 = 0 for every
// sixth node.
SparseSystem SaddlePoint(int k, int dimensions = 2)
{
  SparseSystem s = Stencil(k, dimensions, 2.0 * dimensions, -1.0, -1.0);
  const int nodes = s.n, constraints = nodes / 6;
  s.n = nodes + constraints;
  s.columns.resize(s.n);
  s.values.resize(s.n);
  for (int r = 0; r < constraints; ++r)
  {
    s.columns[3 * r].push_back(nodes + r + 1);
    s.values[3 * r].push_back(1.0);
    s.columns[3 * r + 1].push_back(nodes + r + 1);
    s.values[3 * r + 1].push_back(-1.0);
    s.columns[nodes + r] = {3 * r + 1, 3 * r + 2};
    s.values[nodes + r] = {1.0, -1.0};
  }
  return s;
}

// A system as a client sends it: A, b, x (guess and prescribed values) and the flags.
struct Problem
{
  SparseSystem system;
  std::vector<double> b, x;
  std::vector<bool> fixed;
};

// b = A·x_true for x_true(i) = 1 + sin(0.37 i), x = 0, nothing fixed.
Problem Plain(SparseSystem system)
{
  Problem p;
  p.system = std::move(system);
  std::vector<double> truth(p.system.n);
  for (int i = 0; i < p.system.n; ++i)
    truth[i] = 1.0 + sin(0.37 * (i + 1));
  p.b = p.system.Multiply(truth);
  p.x.assign(p.system.n, 0.0);
  p.fixed.assign(p.system.n, false);
  return p;
}

// The clamped block of ElasticitySystem.h under its weight.
Problem Elasticity(int dimension, int nodes)
{
  ElasticityBlock block;
  block.dimension = dimension;
  block.nodes = nodes;
  const ElasticitySystem e = AssembleElasticity(block);
  Problem p;
  p.system = e.matrix;
  p.b = e.load;
  p.x.assign(e.matrix.n, 0.0);
  p.fixed = e.clamped;
  return p;
}

// One session: the problem sent, then `solves` rounds of BuildSolver (when `buildEach`, else
// only before the first) and Solve, each answer with its status and Reason.
struct Session
{
  std::vector<std::vector<double>> answers;
  std::vector<Wire::Status> statuses;
  std::vector<std::string> reasons;
  std::string log;
  int exitStatus = -1;
};

Session Serve(const Environment& env, const Problem& p, int solves = 1, bool buildEach = false,
          const std::vector<std::string>& arguments = {})
{
  Session run;
  Server server(env, arguments);
  EXPECT_TRUE(server.WaitForPipes());
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    p.system.Send(client);
    client.SetRightHandSide(p.b);
    client.SetFixedEquations(p.fixed);
    for (int k = 0; k < solves; ++k)
    {
      client.SetSolution(p.x);
      if (k == 0 || buildEach)
        client.BuildSolver();
      run.answers.push_back(client.Solve(p.system.n));
      Wire::Status status;
      EXPECT_TRUE(client.AskStatus(status));
      run.statuses.push_back(status);
      run.reasons.push_back(client.AskReason());
    }
    client.Stop();
  }
  run.exitStatus = server.Run().Wait(120);
  run.log = server.Run().Stdout();
  EXPECT_EQ(Count(server.Run().Stderr(), "Memory leak"), 0) << server.Run().Stderr();
  return run;
}

// ‖b − A·x‖ / ‖b‖ over the free equations, the fixed ones holding their values.
double FreeResidual(const Problem& p, const std::vector<double>& x)
{
  std::vector<double> held = x;
  for (int i = 0; i < p.system.n; ++i)
    if (p.fixed[i])
      held[i] = p.x[i];
  const std::vector<double> ax = p.system.Multiply(held);
  double r = 0, b = 0;
  for (int i = 0; i < p.system.n; ++i)
    if (!p.fixed[i])
    {
      r += (p.b[i] - ax[i]) * (p.b[i] - ax[i]);
      b += p.b[i] * p.b[i];
    }
  return b > 0 ? sqrt(r / b) : sqrt(r);
}

struct KindCase
{
  const char* name;
  std::function<Problem()> problem;
  const char* chosen;   // the first candidate
  const char* kindWord; // a word of the kind the log names
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class AutomaticKind : public ::testing::TestWithParam<KindCase>
{
};
}

// Each kind gets the method documented for it, which answers validly at once: the log and the
// Reason name the choice with its figures and the answer; no candidate is left.
TEST_P(AutomaticKind, PicksAsDocumentedAndAnswersValid)
{
  const KindCase& c = GetParam();
  const Problem p = c.problem();
  const Session run = Serve(Automatic(), p);
  ASSERT_EQ(run.exitStatus, 0) << run.log;
  ASSERT_EQ(run.answers[0].size(), static_cast<size_t>(p.system.n)) << run.log;
  EXPECT_EQ(run.statuses[0].outcome, Wire::Outcome::Valid) << run.log;
  EXPECT_LE(FreeResidual(p, run.answers[0]), 1e-8) << run.log;
  const std::string chose = std::string("Automatic: chose ") + c.chosen + " for a ";
  EXPECT_EQ(Count(run.log, chose), 1) << run.log;
  EXPECT_TRUE(Contains(run.log, c.kindWord)) << run.log;
  EXPECT_EQ(Count(run.log, std::string("Automatic: answered by ") + c.chosen + "\n"), 1)
    << run.log;
  EXPECT_EQ(Count(run.log, "Automatic: left"), 0) << run.log;
  EXPECT_EQ(Count(run.log, "Solution: valid"), 1) << run.log;
  EXPECT_EQ(Count(run.reasons[0], chose), 1) << run.reasons[0];
  EXPECT_TRUE(Contains(run.reasons[0], std::to_string(p.system.n - static_cast<int>(std::count(
                                          p.fixed.begin(), p.fixed.end(), true))) +
                                          " equations"))
    << run.reasons[0];
}

INSTANTIATE_TEST_SUITE_P(
  Kinds, AutomaticKind,
  testing::Values(
    KindCase{"SmallSymmetricPositiveDefinite",
             [] { return Plain(ReadMatrixMarket(SharedMatrix("bcsstk13.mtx"))); },
             "PivotingLDLT", "small symmetric system"},
    KindCase{"LargeMMatrixPoisson2D", [] { return Plain(Stencil(90, 2, 4.0, -1.0, -1.0)); },
             "ConjugateGradientMultigrid", "M-matrix-like"},
    KindCase{"Elasticity2D", [] { return Elasticity(2, 60); }, "PivotingLDLT",
             "not M-matrix-like"},
    KindCase{"Elasticity3D", [] { return Elasticity(3, 14); }, "ConjugateGradientMultigrid",
             "many flops per nonzero"},
    KindCase{"SaddlePoint", [] { return Plain(SaddlePoint(40)); }, "PivotingLDLT",
             "saddle point"},
    KindCase{"SaddlePoint3D", [] { return Plain(SaddlePoint(24, 3)); },
             "ConjugateGradientIncompleteLDLT", "saddle point"},
    KindCase{"Helmholtz", [] { return Plain(Stencil(40, 2, 3.7, -1.0, -1.0)); },
             "PivotingLDLT", "negative energy"},
    KindCase{"UnsymmetricDominant2D", [] { return Plain(Stencil(60, 2, 6.0, -2.0, -1.0)); },
             "PivotingLU", "unsymmetric"},
    KindCase{"UnsymmetricLarge3D", [] { return Plain(Stencil(30, 3, 7.5, -1.5, -1.0)); },
             "GeneralizedMinimalResidualMultigrid", "many flops per nonzero"},
    KindCase{"ZeroDiagonal", [] { return Plain(ReadMatrixMarket(SharedMatrix("west0479.mtx"))); },
             "PivotingLU", "small unsymmetric"}),
  [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

namespace
{
// Two systems side by side, uncoupled: −Δ + 6 on a 70 × 70 grid, and −Δ − 1.5 on a 50 × 50 one,
// strongly indefinite. Together they have a positive diagonal, M-matrix signs and positive energy
// of the ones vector (plain and scaled), so nothing in their figures tells them from a Poisson
// system: multigrid conjugate gradients come first, and must fail.
Problem HiddenIndefinite()
{
  const SparseSystem definite = Stencil(70, 2, 10.0, -1.0, -1.0);
  const SparseSystem indefinite = Stencil(50, 2, 2.5, -1.0, -1.0);
  SparseSystem both = definite;
  both.n = definite.n + indefinite.n;
  for (int i = 0; i < indefinite.n; ++i)
  {
    std::vector<int> columns = indefinite.columns[i];
    for (int& column : columns)
      column += definite.n;
    both.columns.push_back(columns);
    both.values.push_back(indefinite.values[i]);
  }
  return Plain(both);
}
}

// The first choice fails and the next candidate answers within the same Solve: the answer and
// the status are the valid one's, the log and the Reason tell what was tried and why each was
// left. A second Solve of the build starts from the candidate that answered and leaves none; a
// second build of the same system starts from it too.
TEST(AutomaticFallback, NextCandidateAnswersWithinOneSolve)
{
  const Problem p = HiddenIndefinite();
  const Session run = Serve(Automatic(), p, 2);
  ASSERT_EQ(run.exitStatus, 0) << run.log;
  ASSERT_EQ(run.answers.size(), 2u);
  for (int k = 0; k < 2; ++k)
  {
    SCOPED_TRACE(k);
    EXPECT_EQ(run.statuses[k].outcome, Wire::Outcome::Valid) << run.log;
    EXPECT_LE(FreeResidual(p, run.answers[k]), 1e-8) << run.log;
    EXPECT_TRUE(Contains(run.reasons[k], "Automatic: answered by PivotingLDLT\n"))
      << run.reasons[k];
  }
  EXPECT_EQ(Count(run.log, "Automatic: chose ConjugateGradientMultigrid for a "), 1) << run.log;
  EXPECT_EQ(Count(run.log, "Automatic: left ConjugateGradientMultigrid: "), 1) << run.log;
  EXPECT_EQ(Count(run.log, "Automatic: answered by PivotingLDLT\n"), 2) << run.log;
  EXPECT_EQ(Count(run.log, "Pivoting LDLT analysis:"), 1) << run.log;
  EXPECT_EQ(Count(run.log, "Solution: valid"), 2) << run.log;
  EXPECT_EQ(Count(run.log, "Solution: INVALID"), 0) << run.log;
  // The first Solve's notes: the choice with its figures, the candidate left with its outcome.
  EXPECT_TRUE(Contains(run.reasons[0], "Automatic: chose ConjugateGradientMultigrid for a "))
    << run.reasons[0];
  EXPECT_TRUE(Contains(run.reasons[0], "7400 equations")) << run.reasons[0];
  EXPECT_TRUE(Contains(run.reasons[0], "Automatic: left ConjugateGradientMultigrid: "))
    << run.reasons[0];
  EXPECT_TRUE(Contains(run.reasons[0], "; next PivotingLDLT, ")) << run.reasons[0];
  // The second Solve uses the candidate that answered: nothing left, nothing built.
  EXPECT_FALSE(Contains(run.reasons[1], "Automatic: left")) << run.reasons[1];
}

TEST(AutomaticFallback, LaterBuildStartsFromTheCandidateThatAnswered)
{
  const Problem p = HiddenIndefinite();
  const Session run = Serve(Automatic(), p, 2, true);
  ASSERT_EQ(run.exitStatus, 0) << run.log;
  EXPECT_EQ(run.statuses[1].outcome, Wire::Outcome::Valid) << run.log;
  EXPECT_EQ(Count(run.log, "Automatic: left ConjugateGradientMultigrid: "), 1) << run.log;
  EXPECT_EQ(Count(run.log, "Automatic: starts from PivotingLDLT, which answered the last build "
                           "of these candidates"),
            1)
    << run.log;
  EXPECT_TRUE(Contains(run.reasons[1], "Automatic: starts from PivotingLDLT")) << run.reasons[1];
  EXPECT_EQ(Count(run.log, "Automatic: answered by PivotingLDLT\n"), 2) << run.log;
}

namespace
{
// The pure Neumann Laplacian on a k × k grid with b = 1: singular, b outside its range.
Problem Singular(int k)
{
  SparseSystem s = Stencil(k, 2, 0.0, -1.0, -1.0);
  for (int i = 0; i < s.n; ++i)
    for (size_t e = 0; e < s.columns[i].size(); ++e)
      if (s.columns[i][e] == i + 1)
        s.values[i][e] = static_cast<double>(s.columns[i].size() - 1);
  Problem p = Plain(s);
  p.b.assign(s.n, 1.0);
  return p;
}
}

// No method can solve a singular system: every candidate is tried once, each left with its
// outcome, and the answer is the last one's, not valid, in bounded time; the session goes on.
TEST(AutomaticFallback, SingularSystemEndsNotValidAfterTheCandidates)
{
  for (int k : {30, 80})
  {
    SCOPED_TRACE(k);
    const Problem p = Singular(k);
    const double start = Now();
    const Session run = Serve(Automatic(), p);
    EXPECT_LT(Now() - start, 60.0);
    ASSERT_EQ(run.exitStatus, 0) << run.log;
    EXPECT_NE(run.statuses[0].outcome, Wire::Outcome::Valid) << run.log;
    EXPECT_NE(run.statuses[0].outcome, Wire::Outcome::NoSolve) << run.log;
    EXPECT_EQ(Count(run.log, "Automatic: left "), 2) << run.log;
    EXPECT_EQ(Count(run.log, "Automatic: no candidate answered validly; the answer is "
                             "GeneralizedMinimalResidualIncompleteLU's"),
              1)
      << run.log;
    EXPECT_EQ(Count(run.log, "Automatic: answered by"), 0) << run.log;
    EXPECT_EQ(Count(run.log, "Solution: INVALID"), 1) << run.log;
    EXPECT_TRUE(Contains(run.reasons[0], "Automatic: no candidate answered validly"))
      << run.reasons[0];
    EXPECT_EQ(run.answers[0].size(), static_cast<size_t>(p.system.n));
  }
}

// Configure turns the automatic method on and off within a session, by its name in any case;
// its listing names it "Automatic (auto)".
TEST(AutomaticConfigure, TurnsTheMethodOnForTheNextBuild)
{
  const Problem p = Plain(SaddlePoint(20));
  Server server(Environment{{"SOLVER_TYPE", "cg"}});
  ASSERT_TRUE(server.WaitForPipes());
  std::vector<Wire::Status> statuses;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    p.system.Send(client);
    client.SetRightHandSide(p.b);
    client.SetFixedEquations(p.fixed);
    for (const char* settings : {"SOLVER_TYPE=Auto\n", "SOLVER_TYPE=lu\n"})
    {
      bool accepted = false;
      std::string reason;
      ASSERT_TRUE(client.Configure(settings, accepted, reason));
      EXPECT_TRUE(accepted) << reason;
      client.SetSolution(p.x);
      client.BuildSolver();
      client.Solve(p.system.n);
      Wire::Status status;
      EXPECT_TRUE(client.AskStatus(status));
      statuses.push_back(status);
    }
    client.Stop();
  }
  ASSERT_EQ(server.Run().Wait(60), 0);
  const std::string log = server.Run().Stdout();
  EXPECT_TRUE(Contains(log, "] Configure: SOLVER_TYPE = Auto; from the next BuildSolver\n")) << log;
  EXPECT_EQ(Count(log, "] -Type:              Automatic (auto)\n"), 1) << log;
  EXPECT_EQ(Count(log, "Automatic: chose PivotingLDLT for a "), 1) << log;
  EXPECT_EQ(Count(log, "Automatic: answered by PivotingLDLT"), 1) << log;
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].outcome, Wire::Outcome::Valid) << log;
  // LU without pivoting meets the zero block: the method is the one configured, no fallback.
  EXPECT_EQ(statuses[1].outcome, Wire::Outcome::Inaccurate) << log;
  EXPECT_EQ(Count(log, "Automatic: "), 2) << log;
}

// The type of a parameters file may be `auto`; the automatic method then takes the file's
// tolerance and steps for its iterative candidates, and the report of a solve names the method
// that answered.
TEST(AutomaticParameters, FileTypeAndReportNameTheMethods)
{
  TemporaryDirectory files;
  const std::string parameters = files / "parameters.txt";
  WriteFile(parameters, "{Solver}\nauto ; the type\n2 0 200 1 1 0.0\n{Substructuring} 0 0.0 0\n"
                        "30 1 1e-10\n");
  const std::string reports = files / "reports";
  const Problem p = Plain(Stencil(90, 2, 4.0, -1.0, -1.0));
  const Session run = Serve({{"KESTROLIN_REPORT_DIR", reports}}, p, 1, false, {parameters});
  ASSERT_EQ(run.exitStatus, 0) << run.log;
  EXPECT_TRUE(Contains(run.log, "] -Type:              Automatic (auto)\n")) << run.log;
  EXPECT_TRUE(Contains(run.log, "] -Relative tolerance: 1e-10\n")) << run.log;
  EXPECT_TRUE(Contains(run.log, "] -Preconditioner:    chosen with the method\n")) << run.log;
  EXPECT_EQ(run.statuses[0].outcome, Wire::Outcome::Valid) << run.log;
  EXPECT_TRUE(Contains(run.log, "Automatic: answered by ConjugateGradientMultigrid")) << run.log;
  std::string page;
  for (const std::string& name : Entries(reports))
    if (name.rfind("report-", 0) == 0)
      page = ReadFile(reports + "/" + name);
  EXPECT_TRUE(Contains(page, "ConjugateGradientMultigrid")) << run.log;
  EXPECT_TRUE(Contains(page, "Algebraic multigrid")) << page.substr(0, 2000);
}

// Systems with no free equation at all: the empty system, and one whose every equation is
// fixed. The figures are of nothing, a candidate still builds and the answer is valid.
TEST(AutomaticKindEdges, SystemsWithoutFreeEquationsAreAnswered)
{
  Problem none;
  none.system.n = 0;
  Session run = Serve(Automatic(), none);
  ASSERT_EQ(run.exitStatus, 0) << run.log;
  EXPECT_EQ(run.answers[0].size(), 0u);
  EXPECT_EQ(run.statuses[0].outcome, Wire::Outcome::Valid) << run.log;
  EXPECT_TRUE(Contains(run.log, "(0 equations, 0 nonzeros")) << run.log;
  Problem fixed = Plain(Stencil(5, 2, 4.0, -1.0, -1.0));
  fixed.fixed.assign(25, true);
  fixed.x.assign(25, 2.5);
  run = Serve(Automatic(), fixed);
  ASSERT_EQ(run.exitStatus, 0) << run.log;
  ASSERT_EQ(run.answers[0].size(), 25u);
  EXPECT_EQ(run.answers[0], std::vector<double>(25, 2.5));
  EXPECT_EQ(run.statuses[0].outcome, Wire::Outcome::Valid) << run.log;
}
