// The direct solvers (Cholesky, LDLᵀ, LU) through the server's pipes, on the reordered path:
// the delivered equation client, real matrices with fixed equations, breakdowns, and the
// client's data surviving the reordering.

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DirectServerSession.h"

namespace
{
// Each equation's own x_true (a slope added to the sine), every 20th fixed from `offset`.
Problem FixedProblem(SparseSystem matrix, int offset = 3)
{
  return Problem(std::move(matrix), offset, 0.001);
}

// Sends 494_bus to a session whose last system was not valid and checks that it is solved
// normally.
void ExpectTheNextSystemSolved(Session& session, const char* type)
{
  Problem next = FixedProblem(ReadMatrixMarket(SharedMatrix("494_bus.mtx")));
  next.Send(*session.client);
  session.client->BuildSolver();
  const std::vector<double> x = session.client->Solve(next.system.n);
  ASSERT_EQ(x.size(), 494u);
  EXPECT_LE(next.system.RelativeResidual(x, next.b), 1e-10) << "type " << type;
}

std::vector<double> ParseNumbers(const std::string& text)
{
  std::istringstream in(text);
  std::vector<double> values;
  double v;
  while (in >> v)
    values.push_back(v);
  return values;
}
}

TEST(DirectSolverServer, EquationClientPrintsTheExactSolution)
{
  const std::vector<double>& exact = EquationClientExactSolution();
  for (const char* type : DirectTypes())
  {
    Server server(Environment{{"SOLVER_TYPE", type}});
    ASSERT_TRUE(server.WaitForPipes());
    Process client(Program("equation_client"), {}, server.ClientEnvironment(),
                   server.PipeDirectory());
    ASSERT_EQ(client.Wait(60), 0) << client.Stderr();
    ASSERT_EQ(server.Run().Wait(60), 0);
    const std::vector<double> printed = ParseNumbers(client.Stdout());
    ASSERT_EQ(printed.size(), exact.size()) << client.Stdout();
    for (size_t i = 0; i < exact.size(); ++i)
      EXPECT_NEAR(printed[i], exact[i], 1.0000001e-6) << "type " << type << " equation " << i + 1;
    const std::string log = server.Run().Stdout();
    EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
    EXPECT_EQ(Count(server.Trace(), "Catch fatal exception"), 0);
  }
}

TEST(DirectSolverServer, RealMatricesWithFixedEquationsReachTheirSolution)
{
  struct Case
  {
    const char* type;
    std::vector<const char*> matrices;
  };
  const std::vector<const char*> spd = {"LFAT5.mtx", "bcsstk01.mtx", "494_bus.mtx", "bcsstk13.mtx"};
  std::vector<const char*> general = spd;
  general.push_back("fs_183_1.mtx");
  general.push_back("cryg2500.mtx");
  for (Case c : {Case{"2", spd}, Case{"3", spd}, Case{"5", general}})
  {
    // All systems through one connection: every BuildSolver orders and factorises afresh.
    Session session(c.type);
    for (const char* name : c.matrices)
    {
      Problem problem = FixedProblem(ReadMatrixMarket(SharedMatrix(name)));
      problem.Send(*session.client);
      session.client->BuildSolver();
      const std::vector<double> x = session.client->Solve(problem.system.n);
      ASSERT_EQ(static_cast<int>(x.size()), problem.system.n) << name;
      EXPECT_LE(problem.system.RelativeResidual(x, problem.b), 1e-10)
        << name << " type " << c.type;
      for (int i = 0; i < problem.system.n; ++i)
      {
        if (problem.fixed[i])
        {
          EXPECT_EQ(x[i], problem.xTrue[i]) << name << " equation " << i + 1;
        }
      }
    }
    const std::string log = session.Finish();
    EXPECT_EQ(Count(log, "Solution: valid"), static_cast<int>(c.matrices.size())) << log;
    EXPECT_EQ(Count(log, "Solution: INVALID"), 0);
  }
}

TEST(DirectSolverServer, ZeroPivotsAreReportedInvalidAndTheServerGoesOn)
{
  // west0067 has zero diagonal entries: the factorization without pivoting breaks down. The
  // answer still comes, the log says INVALID, and the next system is solved normally. (The
  // pivoting solvers solve it or, LDLT, refuse it as unsymmetric: PivotingServerTest.)
  for (const char* type : DirectTypes(true))
  {
    Session session(type);
    Problem broken = FixedProblem(ReadMatrixMarket(SharedMatrix("west0067.mtx")));
    broken.Send(*session.client);
    session.client->BuildSolver();
    EXPECT_EQ(session.client->Solve(broken.system.n).size(), 67u);

    ASSERT_NO_FATAL_FAILURE(ExpectTheNextSystemSolved(session, type));
    const std::string log = session.Finish();
    const size_t invalid = log.find("Solution: INVALID");
    ASSERT_NE(invalid, std::string::npos) << log;
    EXPECT_NE(log.find("Solution: valid", invalid), std::string::npos) << log;
  }
}

TEST(DirectSolverServer, EmptyRowIsNotValidAndTheServerGoesOn)
{
  // Row 2 is never given an entry: the matrix is singular, its row holds no storage, and every
  // direct solver must say so without reading it (the sanitizers check the reading).
  for (const char* type : DirectTypes())
  {
    Session session(type);
    SparseSystem empty = FromDense({{4, 0, 1}, {0, 0, 0}, {1, 0, 3}});
    empty.columns[1].clear();
    empty.values[1].clear();
    empty.Send(*session.client);
    session.client->SetSolution({0, 0, 0});
    session.client->SetRightHandSide({5, 1, 4});
    session.client->SetFixedEquations({false, false, false});
    session.client->BuildSolver();
    EXPECT_EQ(session.client->Solve(3).size(), 3u) << "type " << type;

    ASSERT_NO_FATAL_FAILURE(ExpectTheNextSystemSolved(session, type));
    const std::string log = session.Finish();
    EXPECT_EQ(log.find("Solution: valid"), log.rfind("Solution: valid")) << log;
    EXPECT_LT(log.find("Solution: INVALID"), log.find("Solution: valid")) << log;
  }
}

TEST(DirectSolverServer, UnsymmetricPatternIsSolvedCorrectlyByLU)
{
  // Entries below the diagonal without a mirror above it (and the reverse) must all take part.
  const int n = 300;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0, 1), value(-1, 1);
  SparseSystem system;
  system.n = n;
  system.columns.resize(n);
  system.values.resize(n);
  for (int i = 1; i <= n; ++i)
  {
    double sum = 0;
    std::vector<std::pair<int, double>> row;
    for (int j = 1; j <= n; ++j)
      if (j != i && (unit(random) < 3.0 / n || j == i - 1 || (i % 7 == 0 && j == i - 5)))
      {
        row.push_back({j, value(random)});
        sum += fabs(row.back().second);
      }
    row.push_back({i, 1.5 + sum});
    std::sort(row.begin(), row.end());
    for (auto [j, v] : row)
    {
      system.columns[i - 1].push_back(j);
      system.values[i - 1].push_back(v);
    }
  }
  Problem problem = FixedProblem(system);
  Session session("5");
  problem.Send(*session.client);
  session.client->BuildSolver();
  const std::vector<double> x = session.client->Solve(n);
  ASSERT_EQ(x.size(), static_cast<size_t>(n));
  EXPECT_LE(problem.system.RelativeResidual(x, problem.b), 1e-12);
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(x[i], problem.xTrue[i], 1e-10) << "equation " << i + 1;
  EXPECT_EQ(Count(session.Finish(), "Solution: valid"), 1);
}

TEST(DirectSolverServer, ClientDataSurvivesTheReorderedRoundTrip)
{
  // After a solve the server's copy of the client's matrix and right-hand side are unchanged:
  // a second Solve without re-sending b, and a second BuildSolver without re-sending the matrix,
  // give the same answer. Each value belongs to its own equation (distinct x_true per equation)
  // and the fixed values come back exactly.
  for (const char* type : DirectTypes())
  {
    Problem problem = FixedProblem(ReadMatrixMarket(SharedMatrix("494_bus.mtx")), 0);
    Session session(type);
    problem.Send(*session.client);
    session.client->BuildSolver();
    const std::vector<double> first = session.client->Solve(problem.system.n);
    const std::vector<double> again = session.client->Solve(problem.system.n);
    session.client->SetSolution(problem.guess);
    session.client->BuildSolver();
    const std::vector<double> rebuilt = session.client->Solve(problem.system.n);
    ASSERT_EQ(first.size(), 494u);
    EXPECT_EQ(again, first) << "type " << type;
    EXPECT_EQ(rebuilt, first) << "type " << type;
    for (int i = 0; i < problem.system.n; ++i)
    {
      if (problem.fixed[i])
      {
        EXPECT_EQ(first[i], problem.xTrue[i]);
      }
      EXPECT_NEAR(first[i], problem.xTrue[i], 1e-9 * (1 + fabs(problem.xTrue[i])))
        << "type " << type << " equation " << i + 1;
    }
    EXPECT_EQ(Count(session.Finish(), "Solution: valid"), 3);
  }
}

TEST(DirectSolverServer, SolutionDoesNotDependOnTheThreadCount)
{
  Problem problem = FixedProblem(ReadMatrixMarket(SharedMatrix("bcsstk13.mtx")));
  for (const char* type : DirectTypes())
  {
    std::vector<double> reference;
    for (const char* threads : {"1", "2", "8"})
    {
      Session session(type, threads);
      problem.Send(*session.client);
      session.client->BuildSolver();
      const std::vector<double> x = session.client->Solve(problem.system.n);
      session.Finish();
      if (reference.empty())
        reference = x;
      else
        EXPECT_EQ(x, reference) << "type " << type << " threads " << threads;
    }
  }
}

TEST(DirectSolverServer, DiagonalAndUnsortedSystemsRoundTrip)
{
  for (const char* type : DirectTypes())
  {
    Session session(type);
    // A diagonal system: METIS gets a graph without edges.
    const int n = 9;
    session.client->SetSize(n);
    std::vector<double> b(n), guess(n, 0.0);
    std::vector<bool> fixed(n, false);
    for (int i = 1; i <= n; ++i)
    {
      session.client->SetRow(i, {i}, {2.0 * i});
      b[i - 1] = 2.0 * i * (10 + i);
    }
    fixed[4] = true;
    guess[4] = 15.0;
    session.client->SetSolution(guess);
    session.client->SetRightHandSide(b);
    session.client->SetFixedEquations(fixed);
    session.client->BuildSolver();
    const std::vector<double> x = session.client->Solve(n);
    ASSERT_EQ(x.size(), static_cast<size_t>(n));
    for (int i = 1; i <= n; ++i)
      EXPECT_DOUBLE_EQ(x[i - 1], 10.0 + i) << "type " << type;

    // A tridiagonal system whose rows arrive in descending column order.
    const int m = 40;
    session.client->SetSize(m);
    std::vector<double> xTrue(m), rhs(m, 0.0), start(m, 0.0);
    for (int i = 0; i < m; ++i)
      xTrue[i] = 1.0 + 0.25 * i;
    for (int i = 1; i <= m; ++i)
    {
      std::vector<int> columns;
      std::vector<double> values;
      if (i < m)
        columns.push_back(i + 1), values.push_back(-1.0);
      columns.push_back(i), values.push_back(4.0);
      if (i > 1)
        columns.push_back(i - 1), values.push_back(-1.0);
      session.client->SetRow(i, columns, values);
      for (size_t k = 0; k < columns.size(); ++k)
        rhs[i - 1] += values[k] * xTrue[columns[k] - 1];
    }
    session.client->SetSolution(start);
    session.client->SetRightHandSide(rhs);
    session.client->SetFixedEquations(std::vector<bool>(m, false));
    session.client->BuildSolver();
    const std::vector<double> y = session.client->Solve(m);
    ASSERT_EQ(y.size(), static_cast<size_t>(m));
    for (int i = 0; i < m; ++i)
      EXPECT_NEAR(y[i], xTrue[i], 1e-13) << "type " << type << " equation " << i + 1;
    EXPECT_EQ(Count(session.Finish(), "Solution: valid"), 2);
  }
}

TEST(DirectSolverServer, IndefiniteSystemBreaksCholeskyOnly)
{
  // [[1, 2], [2, 1]]·x = (3, 3): LDLᵀ (D = (1, −3)) and LU give x = (1, 1); Cholesky meets the
  // pivot −3, warns and answers NaN, logged as INVALID.
  for (const char* type : DirectTypes())
  {
    Session session(type);
    session.client->SetSize(2);
    session.client->SetRow(1, {1, 2}, {1.0, 2.0});
    session.client->SetRow(2, {1, 2}, {2.0, 1.0});
    session.client->SetSolution({0.0, 0.0});
    session.client->SetRightHandSide({3.0, 3.0});
    session.client->SetFixedEquations({false, false});
    session.client->BuildSolver();
    const std::vector<double> x = session.client->Solve(2);
    ASSERT_EQ(x.size(), 2u);
    const std::string log = session.Finish();
    if (atoi(type) == static_cast<int>(SolverType::Cholesky))
    {
      EXPECT_TRUE(isnan(x[0]) || isnan(x[1]));
      EXPECT_EQ(Count(log, "Solution: INVALID"), 1) << log;
      EXPECT_EQ(Count(log, "-[Warning] The matrix is not positive definite: 1 pivots are not "
                           "positive"),
                1)
        << log;
    }
    else
    {
      EXPECT_NEAR(x[0], 1.0, 1e-15) << "type " << type;
      EXPECT_NEAR(x[1], 1.0, 1e-15) << "type " << type;
      EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
    }
  }
}
