// Conjugate gradient through a real server over its FIFOs: equation_client against the server's
// defaults, repeated solves and builds without re-sending, and real SPD matrices.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TextChecks.h"

namespace
{
using Environment = std::map<std::string, std::string>;

std::string Tolerance(double value)
{
  char text[40];
  snprintf(text, sizeof text, "%.17g", value);
  return text;
}

struct ClientCase
{
  std::string name;
  Environment parameters;
  bool exact; // tight tolerance: every value within one printed unit of the exact solution
};

// Test listings name the case instead of dumping its bytes.
void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class EquationClientAgainstServer : public ::testing::TestWithParam<ClientCase>
{
};
}

TEST_P(EquationClientAgainstServer, PrintsTheSolutionAndTheServerEndsNormally)
{
  Server server(GetParam().parameters);
  ASSERT_TRUE(server.WaitForPipes());
  Process client(Program("equation_client"), {}, server.ClientEnvironment(),
                 server.PipeDirectory());
  ASSERT_EQ(client.Wait(), 0) << client.Stderr();
  EXPECT_EQ(server.Run().Wait(), 0);

  std::vector<std::string> lines = Lines(client.Stdout());
  ASSERT_EQ(lines.size(), 22u) << client.Stdout();
  for (int i : {1, 2, 7})
    EXPECT_EQ(lines[i - 1], "273.000000") << i;
  EXPECT_EQ(lines[21 - 1], "293.000000");
  if (GetParam().exact)
  {
    for (int i = 0; i < 22; ++i)
      EXPECT_NEAR(atof(lines[i].c_str()), EquationClientExactSolution()[i], 1.0000001e-6) << "equation " << i + 1;
  }

  std::string log = server.Run().Stdout();
  EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
  EXPECT_EQ(Count(log, "Solution: INVALID"), 0) << log;
  EXPECT_EQ(Count(server.Trace(), "Catch fatal exception"), 0) << server.Trace();
}

INSTANTIATE_TEST_SUITE_P(
  Parameters, EquationClientAgainstServer,
  ::testing::Values(
    ClientCase{"Defaults", {}, false},
    ClientCase{"JacobiTight", {{"SOLVER_TOLERANCE", "1e-12"}}, true},
    ClientCase{"PlainTight", {{"SOLVER_TOLERANCE", "1e-12"}, {"PRECONDITIONER_TYPE", "0"}}, true},
    ClientCase{"TwoThreadsTight", {{"SOLVER_TOLERANCE", "1e-12"}, {"SOLVER_THREADS", "2"}}, true}),
  [](const ::testing::TestParamInfo<ClientCase>& info) { return info.param.name; });

namespace
{
// The 5-point Laplacian on a side × side grid with its boundary fixed at a linear function g:
// a linear function is discrete-harmonic, so the exact solution is g everywhere.
struct BoundaryProblem
{
  explicit BoundaryProblem(int side) : side(side), n(side * side)
  {
    system.n = n;
    system.columns.resize(n);
    system.values.resize(n);
    fixed.assign(n, false);
    for (int row = 0; row < side; ++row)
      for (int column = 0; column < side; ++column)
      {
        const int i = row * side + column;
        const int neighbours[5] = {i - side, i - 1, i, i + 1, i + side};
        for (int k = 0; k < 5; ++k)
        {
          const int j = neighbours[k];
          if ((k == 0 && row == 0) || (k == 1 && column == 0) || (k == 3 && column == side - 1) ||
              (k == 4 && row == side - 1))
            continue;
          system.columns[i].push_back(j + 1);
          system.values[i].push_back(j == i ? 4.0 : -1.0);
        }
        fixed[i] = row == 0 || column == 0 || row == side - 1 || column == side - 1;
      }
  }

  // g(row, column) = a + b·row + c·column.
  std::vector<double> Linear(double a, double b, double c) const
  {
    std::vector<double> g(n);
    for (int i = 0; i < n; ++i)
      g[i] = a + b * (i / side) + c * (i % side);
    return g;
  }

  // The initial guess: prescribed values on the boundary, 0 inside.
  std::vector<double> Guess(const std::vector<double>& g) const
  {
    std::vector<double> x(n, 0.0);
    for (int i = 0; i < n; ++i)
      if (fixed[i])
        x[i] = g[i];
    return x;
  }

  int side, n;
  SparseSystem system;
  std::vector<bool> fixed;
};

void ExpectSolution(const std::vector<double>& x, const std::vector<double>& expected,
                    const std::string& what)
{
  ASSERT_EQ(x.size(), expected.size()) << what;
  for (size_t i = 0; i < x.size(); ++i)
    ASSERT_NEAR(x[i], expected[i], 1e-7) << what << ", equation " << i + 1;
}

class RepeatedCommands : public ::testing::TestWithParam<int>
{
};
}

// Solve twice without re-sending b, build twice without re-sending the rows: the client's system
// is never changed under it, so every answer is the first one. New prescribed values still take
// effect at the next solve.
TEST_P(RepeatedCommands, GiveTheSameAnswerWithoutReSending)
{
  Server server(Environment{{"SOLVER_TOLERANCE", "1e-11"},
                            {"PRECONDITIONER_TYPE", std::to_string(GetParam())}});
  ASSERT_TRUE(server.WaitForPipes());
  BoundaryProblem problem(12);
  std::vector<double> g = problem.Linear(3.0, 2.0, -1.5);
  std::vector<double> b(problem.n, 0.0);
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    problem.system.Send(client);
    client.SetSolution(problem.Guess(g));
    client.SetRightHandSide(b);
    client.SetFixedEquations(problem.fixed);
    client.BuildSolver();
    ExpectSolution(client.Solve(problem.n), g, "first solve");
    ExpectSolution(client.Solve(problem.n), g, "second solve, b not re-sent");
    client.BuildSolver();
    ExpectSolution(client.Solve(problem.n), g, "after a second build, rows not re-sent");
    client.BuildSolver();
    client.BuildSolver();
    ExpectSolution(client.Solve(problem.n), g, "after two more builds");

    std::vector<double> h = problem.Linear(-7.0, 0.5, 4.0);
    client.SetSolution(problem.Guess(h));
    ExpectSolution(client.Solve(problem.n), h, "new prescribed values, same solver");
    client.Stop();
  }
  EXPECT_EQ(server.Run().Wait(), 0);
  EXPECT_EQ(Count(server.Run().Stdout(), "Solution: valid"), 5);
}

INSTANTIATE_TEST_SUITE_P(Preconditioner, RepeatedCommands, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("Plain") : std::string("Jacobi");
                         });

namespace
{
class RealMatrix : public ::testing::TestWithParam<std::string>
{
};

// Sends the system with b = A·x_true and every 20th equation fixed at x_true, solves with CG +
// Jacobi on the given thread count; returns the answer.
std::vector<double> SolveThroughServer(const SparseSystem& system, const std::vector<double>& xTrue,
                                       const std::vector<bool>& fixed, double tolerance,
                                       int threads, std::string& log)
{
  Server server(Environment{{"SOLVER_TOLERANCE", Tolerance(tolerance)},
                 {"SOLVER_THREADS", std::to_string(threads)},
                 {"SOLVER_MAX_STEPS", "100000"},
                 {"LOG_LEVEL", "1"}});
  EXPECT_TRUE(server.WaitForPipes());
  std::vector<double> x;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    system.Send(client);
    std::vector<double> guess(system.n, 0.0);
    for (int i = 0; i < system.n; ++i)
      if (fixed[i])
        guess[i] = xTrue[i];
    client.SetSolution(guess);
    client.SetRightHandSide(system.Multiply(xTrue));
    client.SetFixedEquations(fixed);
    client.BuildSolver();
    x = client.Solve(system.n);
    client.Stop();
  }
  EXPECT_EQ(server.Run().Wait(), 0);
  log = server.Run().Stdout();
  return x;
}

double Norm(const std::vector<double>& v)
{
  double sum = 0;
  for (double value : v)
    sum += value * value;
  return sqrt(sum);
}
}

TEST_P(RealMatrix, ConvergesWithFixedValuesExactOnOneAndTwoThreads)
{
  SparseSystem system = ReadMatrixMarket(SharedMatrix(GetParam() + ".mtx"));
  const int n = system.n;
  std::vector<double> xTrue(n);
  std::vector<bool> fixed(n);
  for (int i = 0; i < n; ++i)
  {
    xTrue[i] = 1.0 + 0.5 * sin(0.7 * (i + 1));
    fixed[i] = i % 20 == 0;
  }
  std::vector<double> b = system.Multiply(xTrue);
  const double tolerance = 1e-12 * Norm(b); // the server's test is absolute: scale it to b

  std::string log1, log2;
  std::vector<double> one = SolveThroughServer(system, xTrue, fixed, tolerance, 1, log1);
  std::vector<double> two = SolveThroughServer(system, xTrue, fixed, tolerance, 2, log2);
  ASSERT_EQ(one.size(), static_cast<size_t>(n));
  ASSERT_EQ(two.size(), static_cast<size_t>(n));
  EXPECT_EQ(Count(log1, "Solution: valid"), 1) << log1;
  EXPECT_EQ(Count(log1, "did not converge"), 0) << log1;
  EXPECT_EQ(Count(log2, "Solution: valid"), 1) << log2;

  std::vector<double> residual = system.Multiply(one);
  for (int i = 0; i < n; ++i)
    residual[i] -= b[i];
  EXPECT_LE(Norm(residual), 4 * tolerance);
  for (int i = 0; i < n; ++i)
  {
    if (fixed[i])
    {
      ASSERT_EQ(one[i], xTrue[i]) << "fixed equation " << i + 1;
      ASSERT_EQ(two[i], xTrue[i]) << "fixed equation " << i + 1;
    }
    ASSERT_NEAR(one[i], xTrue[i], 1e-5) << "equation " << i + 1;
    ASSERT_NEAR(two[i], one[i], 1e-5) << "equation " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Shared, RealMatrix,
                         ::testing::Values("LFAT5", "bcsstk01", "494_bus", "bcsstk13"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

namespace
{
struct OutcomeCase
{
  std::string name;
  Environment parameters;
  bool missingDiagonal;    // row 2 stores no diagonal entry
  std::string warning;     // the solver's warning line
  std::string solution;    // "valid" or "INVALID"
};

// Test listings name the case instead of dumping its bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class SolveOutcome : public ::testing::TestWithParam<OutcomeCase>
{
};
}

// What a client cannot see on the result pipe shows in the server log: a breakdown makes the
// answer invalid, and so does a step limit that leaves the tolerance unreached.
TEST_P(SolveOutcome, IsLoggedAndTheServerCarriesOn)
{
  const OutcomeCase& c = GetParam();
  Server server(c.parameters);
  ASSERT_TRUE(server.WaitForPipes());
  BoundaryProblem problem(6);
  if (c.missingDiagonal)
  {
    problem.system.columns[8].erase(problem.system.columns[8].begin() + 2);
    problem.system.values[8].erase(problem.system.values[8].begin() + 2);
  }
  std::vector<double> g = problem.Linear(1.0, 1.0, 1.0);
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    problem.system.Send(client);
    client.SetSolution(problem.Guess(g));
    client.SetRightHandSide(std::vector<double>(problem.n, 0.0));
    client.SetFixedEquations(problem.fixed);
    client.BuildSolver();
    EXPECT_EQ(client.Solve(problem.n).size(), static_cast<size_t>(problem.n));
    client.Stop();
  }
  EXPECT_EQ(server.Run().Wait(), 0);
  std::string log = server.Run().Stdout();
  EXPECT_EQ(Count(log, c.warning), 1) << log;
  EXPECT_EQ(Count(log, "Solution: " + c.solution), 1) << log;
}

INSTANTIATE_TEST_SUITE_P(
  Cases, SolveOutcome,
  ::testing::Values(
    OutcomeCase{"MissingDiagonalUnderJacobi", {}, true,
                "-[Warning] ConjugateGradientJacobi cannot apply its preconditioner: the Jacobi "
                "preconditioner has a zero or non-finite diagonal entry in equation ",
                "INVALID"},
    OutcomeCase{"StepLimit", {{"SOLVER_MAX_STEPS", "2"}, {"PRECONDITIONER_TYPE", "0"}}, false,
                "-[Warning] ConjugateGradient did not converge in 2 steps", "INVALID"}),
  [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });
