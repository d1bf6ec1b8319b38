// A client in a time-stepping or Newton loop re-sends a system of the same pattern with new values:
// the server reuses the ordering and the symbolic factorization, says so in its log, and answers
// exactly as a fresh server would; a changed pattern or changed fixed equations are built afresh.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "Solver/SolverCatalogue.h"
#include "TextChecks.h"

namespace
{
using Environment = std::map<std::string, std::string>;
const char* const reuseLine = "Reusing the ordering and symbolic factorization of the last system";

// The direct solvers of the catalogue, as SOLVER_TYPE values.
std::vector<const char*> DirectTypes()
{
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> codes;
    for (const SolverEntry& entry : SolverCatalogue())
      if (entry.IsDirect())
        codes.push_back(std::to_string(static_cast<int>(entry.solver)));
    return codes;
  }();
  std::vector<const char*> types;
  for (const std::string& text : texts)
    types.push_back(text.c_str());
  return types;
}

// b = A·x_true with every 20th equation (from `offset`) fixed at its x_true value.
struct Problem
{
  SparseSystem system;
  std::vector<double> xTrue, b, guess;
  std::vector<bool> fixed;

  Problem(SparseSystem matrix, int offset) : system(std::move(matrix))
  {
    const int n = system.n;
    xTrue.resize(n);
    guess.assign(n, 0.0);
    fixed.assign(n, false);
    for (int i = 0; i < n; ++i)
    {
      xTrue[i] = 1.0 + sin(0.37 * (i + 1));
      if (i % 20 == offset)
      {
        fixed[i] = true;
        guess[i] = xTrue[i];
      }
    }
    b = system.Multiply(xTrue);
  }

  void Send(WireClient& client) const
  {
    system.Send(client); // SetSize and every row
    client.SetSolution(guess);
    client.SetRightHandSide(b);
    client.SetFixedEquations(fixed);
  }

  double RelativeResidual(const std::vector<double>& x) const
  {
    return system.RelativeResidual(x, b);
  }
};

// The next step's matrix: same pattern, values 1.5·A + I (still positive definite).
SparseSystem NextStep(SparseSystem system)
{
  for (int i = 0; i < system.n; ++i)
    for (size_t k = 0; k < system.values[i].size(); ++k)
      system.values[i][k] = 1.5 * system.values[i][k] + (system.columns[i][k] == i + 1 ? 1.0 : 0.0);
  return system;
}

struct Session
{
  explicit Session(const char* type)
    : server(Environment{{"SOLVER_TYPE", type}, {"SOLVER_THREADS", "2"}})
  {
    EXPECT_TRUE(server.WaitForPipes());
    client = new WireClient(server.DataPipe(), server.ResultPipe());
  }
  ~Session() { delete client; }

  std::vector<double> BuildAndSolve(const Problem& problem)
  {
    problem.Send(*client);
    client->BuildSolver();
    return client->Solve(problem.system.n);
  }

  // Stops the server, checks a clean end and returns its log.
  std::string Finish()
  {
    client->Stop();
    delete client;
    client = nullptr;
    EXPECT_EQ(server.Run().Wait(120), 0);
    EXPECT_EQ(Count(server.Trace(), "Catch fatal exception"), 0) << server.Trace();
    EXPECT_EQ(Count(server.Run().Stderr(), "Memory leak"), 0) << server.Run().Stderr();
    return server.Run().Stdout();
  }

  Server server;
  WireClient* client = nullptr;
};
}

TEST(PatternReuseServer, RepeatedPatternIsReusedAndAnsweredAsByAFreshServer)
{
  const SparseSystem matrix = ReadMatrixMarket(SharedMatrix("494_bus.mtx"));
  const Problem step1(matrix, 3);
  const Problem step2(NextStep(matrix), 3);  // same pattern and flags, new values
  const Problem refixed(NextStep(matrix), 7); // other fixed equations
  for (const char* type : DirectTypes())
  {
    Session session(type);
    const std::vector<double> x1 = session.BuildAndSolve(step1);
    const std::vector<double> x2 = session.BuildAndSolve(step2);
    const std::vector<double> x3 = session.BuildAndSolve(refixed);
    const std::string log = session.Finish();
    ASSERT_EQ(x1.size(), 494u);
    ASSERT_EQ(x2.size(), 494u);
    ASSERT_EQ(x3.size(), 494u);
    EXPECT_LE(step1.RelativeResidual(x1), 1e-10) << "type " << type;
    EXPECT_LE(step2.RelativeResidual(x2), 1e-10) << "type " << type;
    EXPECT_LE(refixed.RelativeResidual(x3), 1e-10) << "type " << type;
    // Only the second build reuses: the symbolic factorization runs for the first and third.
    EXPECT_EQ(Count(log, reuseLine), 1) << log;
    EXPECT_EQ(Count(log, "SymbolicCholeskyDecomposition:"), 2) << log;
    const size_t first = log.find("Solution: valid");
    const size_t reuse = log.find(reuseLine);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_GT(reuse, first) << log;
    EXPECT_LT(reuse, log.find("Solution: valid", first + 1)) << log;

    Session fresh(type);
    const std::vector<double> expected = fresh.BuildAndSolve(step2);
    EXPECT_EQ(Count(fresh.Finish(), reuseLine), 0);
    ASSERT_EQ(expected.size(), x2.size());
    EXPECT_EQ(memcmp(expected.data(), x2.data(), sizeof(double) * x2.size()), 0)
      << "type " << type << ": the reused build differs from a fresh one";
  }
}

// A refused build is never reused: it reuses the pattern of the successful build before it (and
// refuses before any factorization work), but the next build of that pattern analyses afresh and
// answers exactly as a fresh server.
TEST(PatternReuseServer, RefusedBuildLeavesNothingToReuse)
{
  const SparseSystem matrix = ReadMatrixMarket(SharedMatrix("494_bus.mtx"));
  // Same pattern, one entry above the diagonal doubled, in a row and a column left free.
  SparseSystem skewed = matrix;
  const auto isFixed = [](int equation) { return (equation - 1) % 20 == 3; };
  bool changed = false;
  for (int i = 1; i <= skewed.n && !changed; ++i)
    for (size_t k = 0; k < skewed.columns[i - 1].size() && !changed; ++k)
    {
      const int j = skewed.columns[i - 1][k];
      if (j > i && !isFixed(i) && !isFixed(j))
      {
        skewed.values[i - 1][k] *= 2.0;
        changed = true;
      }
    }
  ASSERT_TRUE(changed);
  const Problem step1(matrix, 3);
  const Problem refused(skewed, 3);
  const Problem step3(NextStep(matrix), 3);
  for (const char* type : {"2", "3"})
  {
    Session session(type);
    const std::vector<double> x1 = session.BuildAndSolve(step1);
    const std::vector<double> x2 = session.BuildAndSolve(refused);
    const std::vector<double> x3 = session.BuildAndSolve(step3);
    const std::string log = session.Finish();
    ASSERT_EQ(x3.size(), 494u);
    EXPECT_EQ(Count(log, reuseLine), 1) << log;
    EXPECT_EQ(Count(log, "SymbolicCholeskyDecomposition:"), 2) << log;
    EXPECT_EQ(Count(log, "the matrix is not symmetric after elimination"), 1) << log;
    EXPECT_EQ(Count(log, "Solution: valid"), 2) << log;
    EXPECT_EQ(Count(log, "Solution: INVALID"), 1) << log;
    // The refusal came after the reuse line and before the second symbolic factorization.
    const size_t reuse = log.find(reuseLine);
    const size_t refusal = log.find("the matrix is not symmetric");
    EXPECT_LT(reuse, refusal) << log;
    EXPECT_LT(refusal, log.rfind("SymbolicCholeskyDecomposition:")) << log;

    Session fresh(type);
    const std::vector<double> expected = fresh.BuildAndSolve(step3);
    fresh.Finish();
    ASSERT_EQ(expected.size(), x3.size());
    EXPECT_EQ(memcmp(expected.data(), x3.data(), sizeof(double) * x3.size()), 0)
      << "type " << type << ": the build after a refusal differs from a fresh one";
  }
}
