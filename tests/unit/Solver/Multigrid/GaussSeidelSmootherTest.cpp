#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <vector>

#include "MultigridFixtures.h"
#include "Solver/Multigrid/Smoothers.h"

using namespace kestrolin::multigrid;
using namespace kestrolin::multigrid::test;

namespace
{
// The reference sweep: rows of each block of `block` rows in order (or reverse order), each with
// the newest values of its block and the values from before the sweep elsewhere.
std::vector<double> ReferenceSweep(const Dense& a, const std::vector<double>& b,
                                   std::vector<double> x, bool forward, int block)
{
  const int n = static_cast<int>(a.size());
  const std::vector<double> before = x;
  for (int first = 0; first < n; first += block)
  {
    const int end = std::min(n, first + block);
    for (int k = 0; k < end - first; ++k)
    {
      const int i = forward ? first + k : end - 1 - k;
      double s = b[i];
      for (int j = 0; j < n; ++j)
        if (j != i)
          s -= a[i][j] * (j >= first && j < end ? x[j] : before[j]);
      x[i] = s / a[i][i];
    }
  }
  return x;
}

// An unsymmetric, diagonally dominant matrix of n rows (a multiple of 40): a 2D
// convection–diffusion stencil plus a few random couplings between distant rows.
Rows Unsymmetric(int n)
{
  Rows rows = Poisson2D(n / 40, 40);
  std::mt19937 random(11);
  std::uniform_int_distribution<int> any(0, n - 1);
  for (int i = 0; i < n; ++i)
  {
    rows[i][i] += 2.0;
    if (i > 0)
      rows[i][i - 1] -= 0.7;
    rows[i][any(random)] += 0.05;
  }
  return rows;
}
}

// Forward and backward sweeps, from a guess and from zero, match the reference sweep over the
// fixed blocks on a matrix of three blocks, for 1 and 2 threads alike (the same bits).
TEST(GaussSeidelSmoother, SweepsMatchTheBlockReference)
{
  const int n = 40 * 37; // three blocks
  const Rows rows = Unsymmetric(n);
  RowMatrix A;
  FromRows(rows, n, A);
  const Dense a = ToDense(A);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> b(n), guess(n);
  for (int i = 0; i < n; ++i)
  {
    b[i] = uniform(random);
    guess[i] = uniform(random);
  }
  const std::vector<double> forward = ReferenceSweep(a, b, guess, true, kGaussSeidelBlock);
  const std::vector<double> backward = ReferenceSweep(a, b, guess, false, kGaussSeidelBlock);
  const std::vector<double> fromZero =
    ReferenceSweep(a, b, std::vector<double>(n, 0.0), true, kGaussSeidelBlock);
  std::vector<double> first;
  for (int threads : {1, 2})
  {
    GaussSeidelSmoother smoother;
    smoother.Setup(threads, A, 1);
    std::vector<double> x = guess;
    smoother.Forward(b.data(), x.data());
    for (int i = 0; i < n; ++i)
      ASSERT_NEAR(x[i], forward[i], 1e-13) << i;
    x = guess;
    smoother.Backward(b.data(), x.data());
    for (int i = 0; i < n; ++i)
      ASSERT_NEAR(x[i], backward[i], 1e-13) << i;
    x.assign(n, 123.0); // ignored
    smoother.ForwardFromZero(b.data(), x.data());
    for (int i = 0; i < n; ++i)
      ASSERT_NEAR(x[i], fromZero[i], 1e-13) << i;
    if (threads == 1)
      first = x;
    else
      EXPECT_EQ(x, first);
  }
}

// Within one block a forward sweep solves a lower triangular system exactly, and repeated
// sweeps of a diagonally dominant system converge to its solution.
TEST(GaussSeidelSmoother, LowerTriangularSolvedInOneSweepAndSweepsConverge)
{
  const int n = 200;
  Rows lower(n);
  for (int i = 0; i < n; ++i)
  {
    lower[i][i] = 2.0 + i % 3;
    if (i > 0)
      lower[i][i - 1] = -1.0;
    if (i > 5)
      lower[i][i - 6] = 0.5;
  }
  RowMatrix L;
  FromRows(lower, n, L);
  std::vector<double> truth(n), b(n, 0.0), x(n);
  for (int i = 0; i < n; ++i)
    truth[i] = sin(0.1 * i);
  for (int i = 0; i < n; ++i)
    for (const auto& entry : lower[i])
      b[i] += entry.second * truth[entry.first];
  GaussSeidelSmoother smoother;
  smoother.Setup(1, L, 1);
  smoother.ForwardFromZero(b.data(), x.data());
  for (int i = 0; i < n; ++i)
    ASSERT_NEAR(x[i], truth[i], 1e-12) << i;

  const int m = 40 * 28; // three blocks
  RowMatrix A;
  FromRows(Unsymmetric(m), m, A);
  std::vector<double> ones(m, 1.0), bm(m, 0.0), y(m, 0.0);
  for (int i = 0; i < m; ++i)
    for (int p = A.Start()[i]; p < A.Start()[i + 1]; ++p)
      bm[i] += A.Value()[p];
  GaussSeidelSmoother sweeps;
  sweeps.Setup(2, A, 3);
  for (int k = 0; k < 100; ++k)
    sweeps.Forward(bm.data(), y.data());
  for (int i = 0; i < m; ++i)
    ASSERT_NEAR(y[i], 1.0, 1e-10) << i;
}
