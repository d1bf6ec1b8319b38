// The factorized sparse approximate inverse (conjugate gradient, preconditioner 5) through a
// Kestrolin server over its FIFOs: a system with dense rows, whose power pattern would fill the
// lower triangle, gets the bounded pattern and still solves; an ordinary matrix keeps its whole
// pattern.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TextChecks.h"

using namespace kestrolin;

namespace
{
// SPD: rows and columns 1..dense couple to every equation, the rest is tridiagonal.
SparseSystem Arrow(int n, int dense)
{
  // Equation numbers are 1-based while the vectors are 0-based, so row i is stored at i - 1. The
  // inner loop runs j upwards, which leaves the columns of a row in ascending order.
  SparseSystem system;
  system.n = n;
  system.columns.resize(n);
  system.values.resize(n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
    {
      double v = 0.0;
      // The diagonal outweighs the rest of its row: an entry of a dense row is at most 0.5 + 0.06
      // = 0.56, so for n = 400 the other 399 add up to less than 224 against 1600.
      if (i == j)
        v = 4.0 * n;
      else if (i <= dense || j <= dense)
        v = 0.5 + 0.01 * ((i + 3 * j) % 7);
      else if (j == i - 1 || j == i + 1)
        v = -1.0;
      if (v != 0.0)
      {
        system.columns[i - 1].push_back(j);
        system.values[i - 1].push_back(v);
      }
    }
  return system;
}

struct InverseRun
{
  // The defaults fail the tests' checks, so a run that yields no exit status or no full solution
  // cannot pass by accident.
  int status = -1;
  std::string log;
  double relativeResidual = 1.0;
};

InverseRun SolveWithSparseApproximateInverse(const SparseSystem& system, const char* level)
{
  const int n = system.n;
  std::vector<double> truth(n);
  for (int i = 0; i < n; ++i)
    truth[i] = 1.0 + 0.5 * sin(0.37 * i);
  const std::vector<double> b = system.Multiply(truth);
  double normB = 0.0;
  for (double v : b)
    normB += v * v;
  char tolerance[32];
  // The tolerance is scaled by the 2-norm of b, which makes the stopping limit 1e-10 relative to
  // b. The caller's bound of 1.01e-10 leaves one percent for rounding.
  snprintf(tolerance, sizeof tolerance, "%.6e", 1e-10 * sqrt(normB));
  Server server(std::map<std::string, std::string>{{"SOLVER_TYPE", "1"},
                                                   {"PRECONDITIONER_TYPE", "5"},
                                                   {"PRECONDITIONER_LEVEL", level},
                                                   {"SOLVER_TOLERANCE", tolerance},
                                                   {"SOLVER_THREADS", "2"},
                                                   {"LOG_LEVEL", "1"}});
  InverseRun run;
  std::vector<double> x;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    system.Send(client);
    client.SetSolution(std::vector<double>(n, 0.0));
    client.SetRightHandSide(b);
    client.SetFixedEquations(std::vector<bool>(n, false));
    client.BuildSolver();
    x = client.Solve(n);
    client.Stop();
  }
  // The wait comes before the log is read, so that the log holds everything up to the server's
  // exit.
  run.status = server.Run().Wait(120);
  run.log = server.Run().Stdout();
  if (x.size() == static_cast<size_t>(n))
    run.relativeResidual = system.RelativeResidual(x, b);
  return run;
}
}

TEST(SparseApproximateInverseServer, DenseRowsGetTheBoundedPatternAndStillSolve)
{
  const int n = 400;
  const SparseSystem system = Arrow(n, 4);
  long nnzA = 0;
  for (const auto& row : system.columns)
    nnzA += static_cast<long>(row.size());
  const InverseRun run = SolveWithSparseApproximateInverse(system, "1");
  ASSERT_EQ(run.status, 0) << run.log;
  char found[160];
  // With n = 400 and 4 dense rows, nnz(A) = 4 x 400 + 2 x 6 + 394 x 7 = 4370, so the limit is
  // 13110, far below the full lower triangle of 80200. The text stops after "kept " because the
  // number kept is not pinned here.
  snprintf(found, sizeof found, "] Pattern bounded: nnz(M) = %i exceeds 3 x nnz(A) = %li; kept ",
           n * (n + 1) / 2, 3 * nnzA);
  EXPECT_TRUE(Contains(run.log, found)) << run.log;
  EXPECT_EQ(Count(run.log, "Pattern bounded"), 1) << run.log;
  EXPECT_TRUE(Contains(run.log, "Solution: valid")) << run.log;
  EXPECT_LT(run.relativeResidual, 1.01e-10);
}

TEST(SparseApproximateInverseServer, OrdinaryMatrixKeepsItsWholePattern)
{
  const InverseRun run = SolveWithSparseApproximateInverse(ReadMatrixMarket(SharedMatrix("494_bus.mtx")),
                                                    "2");
  ASSERT_EQ(run.status, 0) << run.log;
  EXPECT_FALSE(Contains(run.log, "Pattern bounded")) << run.log;
  // The closing newline is part of the match, so a longer number that merely starts with 4357
  // would fail.
  EXPECT_TRUE(Contains(run.log, "] Pattern calculated, nnz(M) = 4357\n")) << run.log;
  EXPECT_TRUE(Contains(run.log, "Solution: valid")) << run.log;
}
