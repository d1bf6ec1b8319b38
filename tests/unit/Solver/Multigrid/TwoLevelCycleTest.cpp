/*
 * Tests a two-level multigrid cycle and its smoothers on 2D Poisson matrices. A Level builds the
 * fine matrix, coarsens it and estimates a spectral radius; Rate factors the coarse operator and
 * repeats Cycle, so the measured contraction reflects the smoother and the transfer operators, not
 * an approximate coarse solve. Smoothers reach these helpers as callables that update x in place,
 * which lets Jacobi and Chebyshev share one path. The remaining tests check the smoothers alone:
 * symmetry, the start from zero, and equal bits across thread counts.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <random>
#include <vector>

#include "Basic/Memory.h"
#include "MultigridFixtures.h"
#include "Solver/Multigrid/Coarsening.h"
#include "Solver/Multigrid/Prolongator.h"
#include "Solver/Multigrid/Smoothers.h"

using namespace kestrolin;
using namespace kestrolin::multigrid;
using namespace kestrolin::multigrid::test;

namespace
{
using Smooth = std::function<void(const double* b, double* x)>;

double Dot(const std::vector<double>& u, const std::vector<double>& v)
{
  double s = 0.0;
  for (size_t i = 0; i < u.size(); ++i)
    s += u[i] * v[i];
  return s;
}

std::vector<double> Times(const RowMatrix& M, const std::vector<double>& v)
{
  std::vector<double> w(M.rows, 0.0);
  for (int i = 0; i < M.rows; ++i)
    for (int p = M.Start()[i]; p < M.Start()[i + 1]; ++p)
      w[i] += M.Value()[p] * v[M.Column()[p]];
  return w;
}

std::vector<double> RandomVector(int n, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v)
    x = value(random);
  return v;
}

// The exact coarse solve: a dense Cholesky factorisation of the coarse operator.
struct DenseCholesky
{
  int n = 0;
  Dense L;

  explicit DenseCholesky(const RowMatrix& A) : n(A.rows), L(ToDense(A))
  {
    // Factors in place, column by column, and needs a positive definite A for the square roots.
    // For [4 2; 2 5] it gives L00 = 2, L10 = 2/2 = 1 and L11 = √(5 − 1·1) = 2. Entries above the
    // diagonal keep A's values and are not part of the factor.
    for (int j = 0; j < n; ++j)
    {
      for (int k = 0; k < j; ++k)
        L[j][j] -= L[j][k] * L[j][k];
      L[j][j] = sqrt(L[j][j]);
      for (int i = j + 1; i < n; ++i)
      {
        for (int k = 0; k < j; ++k)
          L[i][j] -= L[i][k] * L[j][k];
        L[i][j] /= L[j][j];
      }
    }
  }

  // b is taken by value and overwritten in place: first L·y = b from the top down, then Lᵀ·x = y
  // from the bottom up.
  std::vector<double> Solve(std::vector<double> b) const
  {
    for (int i = 0; i < n; ++i)
    {
      for (int k = 0; k < i; ++k)
        b[i] -= L[i][k] * b[k];
      b[i] /= L[i][i];
    }
    for (int i = n - 1; i >= 0; --i)
    {
      // L[k][i] with k > i reads Lᵀ from the lower triangle; L[i][k] would pick up the leftover
      // entries of A.
      for (int k = i + 1; k < n; ++k)
        b[i] -= L[k][i] * b[k];
      b[i] /= L[i][i];
    }
    return b;
  }
};

// One two-level cycle on A·x = b: pre-smoothing, the coarse correction P·Ac⁻¹·R·(b − A·x),
// post-smoothing.
void Cycle(const RowMatrix& A, const RowMatrix& P, const RowMatrix& R, const DenseCholesky& coarse,
           const Smooth& smooth, const std::vector<double>& b, std::vector<double>& x)
{
  smooth(b.data(), x.data());
  // The residual must be taken after pre-smoothing, since the correction is added to the smoothed
  // x.
  std::vector<double> r = Times(A, x);
  for (size_t i = 0; i < r.size(); ++i)
    r[i] = b[i] - r[i];
  const std::vector<double> correction = Times(P, coarse.Solve(Times(R, r)));
  for (size_t i = 0; i < x.size(); ++i)
    x[i] += correction[i];
  smooth(b.data(), x.data());
}

struct Level
{
  RowMatrix A, P, R, Ac;
  double rho = 0.0;

  // Fills A first, as the coarsening and the diagonal both read it. rho is estimated from D⁻¹A of
  // the fine matrix and later feeds the Jacobi damping and the Chebyshev setup.
  Level(int nx, int ny, bool smoothed)
  {
    FromRows(Poisson2D(nx, ny), nx * ny, A);
    CoarseningOptions options;
    options.smooth = smoothed;
    Coarsen(1, A, options, P, R, Ac);
    std::vector<double> d(A.rows);
    Diagonal(1, A, d.data());
    rho = SpectralRadius(1, A, d.data());
  }
};

// The A-norm contraction per cycle of the error on A·x = 0 from a random start, averaged over
// the last of `cycles` cycles.
double Rate(const Level& level, const Smooth& smooth, int cycles)
{
  const int n = level.A.rows;
  const DenseCholesky coarse(level.Ac);
  // With b = 0 the exact solution is 0, so x is itself the error and no reference solution is
  // needed.
  const std::vector<double> b(n, 0.0);
  std::vector<double> x = RandomVector(n, 11);
  double previous = sqrt(Dot(x, Times(level.A, x))), rate = 0.0;
  for (int k = 0; k < cycles; ++k)
  {
    Cycle(level.A, level.P, level.R, coarse, smooth, b, x);
    const double energy = sqrt(Dot(x, Times(level.A, x)));
    // Overwritten in each pass, so the last ratio is what gets returned: norms 8, 2, 1 give 0.25,
    // then 0.5, and the result is 0.5. Early ratios would flatter the cycle, as a random start
    // holds error parts that fade quickly.
    rate = energy / previous;
    previous = energy;
  }
  return rate;
}

// Smoothed aggregation with Jacobi or Chebyshev smoothing, and plain aggregation with
// Chebyshev, each contract the error of a 2D Poisson problem by a fixed factor well below 1.
TEST(TwoLevelCycle, ConvergesOnTwoDimensionalPoisson)
{
  const Level smoothed(32, 32, true);
  const Level plain(32, 32, false);
  JacobiSmoother jacobi;
  jacobi.Setup(1, smoothed.A, JacobiDamping(smoothed.rho), 2);
  ChebyshevSmoother chebyshev, plainChebyshev;
  chebyshev.Setup(1, smoothed.A, smoothed.rho, 3);
  plainChebyshev.Setup(1, plain.A, plain.rho, 3);
  const double jacobiRate =
    Rate(smoothed, [&](const double* b, double* x) { jacobi.Apply(b, x); }, 12);
  const double chebyshevRate =
    Rate(smoothed, [&](const double* b, double* x) { chebyshev.Apply(b, x); }, 12);
  const double plainRate =
    Rate(plain, [&](const double* b, double* x) { plainChebyshev.Apply(b, x); }, 12);
  // These are upper limits on the twelfth cycle's ratio; plain aggregation gets the loosest one,
  // as its unsmoothed prolongator represents smooth error less well.
  EXPECT_LT(jacobiRate, 0.35);
  EXPECT_LT(chebyshevRate, 0.2);
  EXPECT_LT(plainRate, 0.75);
}

// x ← x + M⁻¹(b − A·x) with a symmetric M⁻¹: from x = 0 the smoother gives M⁻¹·b, and
// u·M⁻¹v = v·M⁻¹u; a second application from a non-zero x gives the same step.
TEST(Smoothers, AreSymmetricAndAffine)
{
  Rows rows = Poisson2D(15, 11);
  // Gives diagonals 4, 4.5, 5, 4 and so on. A constant diagonal commutes with A, so a wrong order
  // of D⁻¹ and A in a smoother would not show.
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i][static_cast<int>(i)] += 0.5 * static_cast<double>(i % 3);  // a varying diagonal
  RowMatrix A;
  FromRows(rows, static_cast<int>(rows.size()), A);
  const int n = A.rows;
  std::vector<double> d(n);
  Diagonal(1, A, d.data());
  const double rho = SpectralRadius(1, A, d.data());
  JacobiSmoother jacobi;
  jacobi.Setup(1, A, JacobiDamping(rho), 3);
  ChebyshevSmoother chebyshev2, chebyshev3;
  chebyshev2.Setup(1, A, rho, 2);
  chebyshev3.Setup(1, A, rho, 3);
  const std::vector<Smooth> smoothers = {
    [&](const double* b, double* x) { jacobi.Apply(b, x); },
    [&](const double* b, double* x) { chebyshev2.Apply(b, x); },
    [&](const double* b, double* x) { chebyshev3.Apply(b, x); }};
  const std::vector<double> u = RandomVector(n, 1), v = RandomVector(n, 2), x0 = RandomVector(n, 3);
  for (size_t s = 0; s < smoothers.size(); ++s)
  {
    std::vector<double> Mu(n, 0.0), Mv(n, 0.0);
    smoothers[s](u.data(), Mu.data());
    smoothers[s](v.data(), Mv.data());
    EXPECT_NEAR(Dot(u, Mv), Dot(v, Mu), 1e-12 * fabs(Dot(u, Mv))) << "smoother " << s;
    EXPECT_GT(Dot(u, Mu), 0.0);
    // From x0: x0 + M⁻¹(u − A·x0).
    std::vector<double> x = x0, r = Times(A, x0);
    for (int i = 0; i < n; ++i)
      r[i] = u[i] - r[i];
    // Mr starts at zero and so receives M⁻¹·r, while x starts at x0 and is smoothed with u; both
    // routes must agree row by row.
    std::vector<double> Mr(n, 0.0);
    smoothers[s](r.data(), Mr.data());
    smoothers[s](u.data(), x.data());
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(x[i], x0[i] + Mr[i], 1e-12) << "smoother " << s << ", row " << i;
  }
}

// ApplyFromZero gives the bits of Apply from x = 0, whatever x held before.
TEST(Smoothers, FromZeroIsApplyFromZero)
{
  RowMatrix A;
  FromRows(Poisson2D(23, 17), 23 * 17, A);
  const int n = A.rows;
  std::vector<double> d(n);
  Diagonal(1, A, d.data());
  const double rho = SpectralRadius(1, A, d.data());
  const std::vector<double> b = RandomVector(n, 12);
  for (int sweeps = 1; sweeps <= 3; ++sweeps)
  {
    JacobiSmoother jacobi;
    ChebyshevSmoother chebyshev;
    jacobi.Setup(1, A, JacobiDamping(rho), sweeps);
    chebyshev.Setup(1, A, rho, sweeps);
    // Random values in fromZero expose a read of the old x; zeros would hide it.
    std::vector<double> zero(n, 0.0), fromZero = RandomVector(n, 13);
    jacobi.Apply(b.data(), zero.data());
    jacobi.ApplyFromZero(b.data(), fromZero.data());
    // memcmp compares bits, so 0.0 and −0.0 count as different, unlike with ==.
    EXPECT_EQ(0, memcmp(zero.data(), fromZero.data(), sizeof(double) * n)) << "Jacobi " << sweeps;
    zero.assign(n, 0.0);
    fromZero = RandomVector(n, 14);
    chebyshev.Apply(b.data(), zero.data());
    chebyshev.ApplyFromZero(b.data(), fromZero.data());
    EXPECT_EQ(0, memcmp(zero.data(), fromZero.data(), sizeof(double) * n))
      << "Chebyshev " << sweeps;
  }
}

// The smoothers give the same bits on one and two threads, on a system large enough to run
// threaded, and allocate nothing when applied.
TEST(Smoothers, AreBitIdenticalForOneAndTwoThreads)
{
  RowMatrix A;
  FromRows(Poisson2D(300, 200), 300 * 200, A);
  const int n = A.rows;
  std::vector<double> d(n);
  Diagonal(1, A, d.data());
  const double rho = SpectralRadius(1, A, d.data());
  EXPECT_EQ(rho, SpectralRadius(2, A, d.data()));
  const std::vector<double> b = RandomVector(n, 5);
  for (int kind = 0; kind < 2; ++kind)
  {
    std::vector<double> x1 = RandomVector(n, 6), x2 = x1;
    JacobiSmoother j1, j2;
    ChebyshevSmoother c1, c2;
    // All four setups run before allocation failure is switched on, so that only the applications
    // are held to allocating nothing.
    j1.Setup(1, A, JacobiDamping(rho), 2);
    j2.Setup(2, A, JacobiDamping(rho), 2);
    c1.Setup(1, A, rho, 3);
    c2.Setup(2, A, rho, 3);
    Memory::FailAfter(0);  // an application that allocated would raise Memory::Exception
    for (int k = 0; k < 3; ++k)
    {
      if (kind == 0)
      {
        j1.Apply(b.data(), x1.data());
        j2.Apply(b.data(), x2.data());
      }
      else
      {
        c1.Apply(b.data(), x1.data());
        c2.Apply(b.data(), x2.data());
      }
    }
    // Switched off before the next pass, whose setups may need memory.
    Memory::FailNever();
    EXPECT_EQ(0, memcmp(x1.data(), x2.data(), sizeof(double) * n)) << "smoother " << kind;
  }
}
}
