#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "MultigridFixtures.h"
#include "Solver/Multigrid/Aggregation.h"
#include "Solver/Multigrid/Coarsening.h"
#include "Solver/Multigrid/Prolongator.h"
#include "Solver/Multigrid/SparseProduct.h"
#include "Solver/Multigrid/Strength.h"

using namespace kestrolin;
using namespace kestrolin::multigrid;
using namespace kestrolin::multigrid::test;

namespace
{
// Aggregates (and their count) of a matrix by the default strength.
std::vector<int> AggregatesOf(const RowMatrix& A, int blockSize, int& count)
{
  RowMatrix S;
  StrengthGraph(1, A.View(), blockSize, kDefaultStrength, S);
  std::vector<int> aggregate(S.rows);
  count = Aggregate(S, aggregate.data());
  return aggregate;
}

// For b unknowns per node, column a·b + c of P0 holds 1/√|a| on unknown c of each node of
// aggregate a and nothing else: unit columns, column sums √|a|, one entry per aggregated row.
TEST(TentativeProlongator, HasNormalisedConstantColumns)
{
  const int nodes = 11;
  const std::vector<int> aggregate = {0, 0, 1, 1, 1, kIsolated, 2, 2, 2, 2, 1};
  const std::vector<int> size = {2, 4, 4};
  for (int b : {1, 3})
  {
    RowMatrix P0;
    TentativeProlongator(nodes, b, aggregate.data(), 3, P0);
    ASSERT_EQ(P0.rows, nodes * b);
    ASSERT_EQ(P0.columns, 3 * b);
    const Dense D = ToDense(P0);
    for (int I = 0; I < nodes; ++I)
      for (int c = 0; c < b; ++c)
      {
        const int i = I * b + c;
        EXPECT_EQ(P0.Start()[i + 1] - P0.Start()[i], aggregate[I] == kIsolated ? 0 : 1);
        for (int j = 0; j < 3 * b; ++j)
        {
          const bool member = aggregate[I] != kIsolated && j == aggregate[I] * b + c;
          EXPECT_EQ(D[i][j], member ? 1.0 / sqrt(static_cast<double>(size[aggregate[I]])) : 0.0);
        }
      }
    for (int j = 0; j < 3 * b; ++j)
    {
      double sum = 0.0, squares = 0.0;
      for (int i = 0; i < nodes * b; ++i)
      {
        sum += D[i][j];
        squares += D[i][j] * D[i][j];
      }
      EXPECT_NEAR(squares, 1.0, 1e-15);
      EXPECT_NEAR(sum, sqrt(static_cast<double>(size[j / b])), 1e-14);
    }
  }
}

// ρ(D⁻¹A) of the 1D chain [−1 2 −1] is 1 + cos(π/(n + 1)); the power estimate approaches it from
// below.
TEST(SpectralRadius, ApproachesTheChainsRadiusFromBelow)
{
  const int n = 200;
  Rows rows(n);
  for (int i = 0; i < n; ++i)
  {
    rows[i][i] = 2.0;
    if (i > 0) rows[i][i - 1] = -1.0;
    if (i + 1 < n) rows[i][i + 1] = -1.0;
  }
  RowMatrix A;
  FromRows(rows, n, A);
  std::vector<double> d(n);
  Diagonal(1, A, d.data());
  const double rho = 1.0 + cos(M_PI / (n + 1));
  const double few = SpectralRadius(1, A, d.data(), 12);
  const double many = SpectralRadius(1, A, d.data(), 200);
  EXPECT_LE(few, rho * (1 + 1e-14));
  EXPECT_GT(few, 0.9 * rho);
  EXPECT_LE(many, rho * (1 + 1e-14));
  EXPECT_GE(many, few);
}

// P = (I − ω·D⁻¹A)·P0 entry by entry against the dense product, on a grid, on a matrix whose
// diagonal varies and on one row that stores no diagonal entry, for 1 and 2 unknowns per node.
TEST(SmoothedProlongator, MatchesTheDenseProduct)
{
  Rows varied = Poisson2D(9, 7);
  for (size_t i = 0; i < varied.size(); ++i)
    varied[i][static_cast<int>(i)] += 0.25 * static_cast<double>(i % 5);
  Rows noDiagonal = Poisson2D(6, 6);
  noDiagonal[0].erase(0);  // the row then has no diagonal: S gets a 1 there
  struct Case
  {
    Rows rows;
    int blockSize;
  };
  const std::vector<Case> cases = {{Poisson2D(8, 8), 1}, {varied, 1}, {Poisson2D(6, 6), 2}};
  for (const Case& c : cases)
  {
    const int n = static_cast<int>(c.rows.size());
    RowMatrix A, P0, P;
    FromRows(c.rows, n, A);
    int count = 0;
    const std::vector<int> aggregate = AggregatesOf(A, c.blockSize, count);
    TentativeProlongator(n / c.blockSize, c.blockSize, aggregate.data(), count, P0);
    std::vector<double> d(n);
    Diagonal(1, A, d.data());
    const double omega = ProlongatorDamping(SpectralRadius(1, A, d.data()));
    SmoothProlongator(1, A, d.data(), omega, P0, P);
    EXPECT_TRUE(RowsAscending(P));
    const Dense a = ToDense(A), p0 = ToDense(P0), p = ToDense(P);
    ASSERT_EQ(P.columns, P0.columns);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < P0.columns; ++j)
      {
        double expected = p0[i][j];
        for (int k = 0; k < n; ++k)
          expected -= omega / d[i] * a[i][k] * p0[k][j];
        EXPECT_NEAR(p[i][j], expected, 1e-14) << i << ", " << j;
      }
  }
  // A row without a stored diagonal keeps its P0 row plus the smoothing of its neighbours.
  RowMatrix A, P0, P;
  FromRows(noDiagonal, 36, A);
  const std::vector<int> aggregate(36, 0);
  TentativeProlongator(36, 1, aggregate.data(), 1, P0);
  std::vector<double> d(36, 4.0);
  SmoothProlongator(1, A, d.data(), 0.5, P0, P);
  EXPECT_NEAR(ToDense(P)[0][0], (1.0 + 0.5 / 4.0 * 2.0) / 6.0, 1e-15);
}

struct ProductCase
{
  int n, coarse, perRow;
  unsigned seed;
};

// Pᵀ, A·P and Pᵀ·A·P of random sparse matrices (rows left empty included) against dense
// products; the transpose is exact, the products agree to rounding.
TEST(GalerkinProduct, MatchesTheDenseProduct)
{
  const std::vector<ProductCase> cases = {
    {1, 1, 1, 1}, {12, 5, 2, 2}, {40, 9, 4, 3}, {60, 60, 3, 4}, {35, 1, 1, 5}};
  for (const ProductCase& c : cases)
  {
    RowMatrix A, P, R, Ac;
    FromRows(RandomRows(c.n, c.n, c.perRow, c.seed), c.n, A);
    FromRows(RandomRows(c.n, c.coarse, 2, c.seed + 100), c.coarse, P);
    GalerkinProduct(1, A, P, R, Ac);
    const Dense a = ToDense(A), p = ToDense(P), r = ToDense(R), ac = ToDense(Ac);
    ASSERT_EQ(R.rows, c.coarse);
    ASSERT_EQ(R.columns, c.n);
    ASSERT_EQ(Ac.rows, c.coarse);
    ASSERT_EQ(Ac.columns, c.coarse);
    EXPECT_TRUE(RowsAscending(R));
    EXPECT_TRUE(RowsAscending(Ac));
    EXPECT_EQ(R.Entries(), P.Entries());
    for (int i = 0; i < c.n; ++i)
      for (int j = 0; j < c.coarse; ++j)
        EXPECT_EQ(r[j][i], p[i][j]);
    for (int i = 0; i < c.coarse; ++i)
      for (int j = 0; j < c.coarse; ++j)
      {
        double expected = 0.0, scale = 0.0;
        for (int k = 0; k < c.n; ++k)
          for (int l = 0; l < c.n; ++l)
          {
            expected += p[k][i] * a[k][l] * p[l][j];
            scale += fabs(p[k][i] * a[k][l] * p[l][j]);
          }
        EXPECT_NEAR(ac[i][j], expected, 1e-14 * (1.0 + scale)) << i << ", " << j;
      }
  }
}

// The products, the transpose and a whole coarsening step give the same bits on one and two
// threads, on systems large enough to run threaded.
TEST(GalerkinProduct, IsBitIdenticalForOneAndTwoThreads)
{
  const int n = 30000, coarse = 4000;
  RowMatrix A, P;
  FromRows(RandomRows(n, n, 6, 7), n, A);
  FromRows(RandomRows(n, coarse, 2, 8), coarse, P);
  RowMatrix R1, R2, Ac1, Ac2;
  GalerkinProduct(1, A, P, R1, Ac1);
  GalerkinProduct(2, A, P, R2, Ac2);
  EXPECT_TRUE(Identical(R1, R2));
  EXPECT_TRUE(Identical(Ac1, Ac2));

  RowMatrix grid;
  FromRows(Poisson2D(250, 200), 250 * 200, grid);
  for (bool smooth : {true, false})
  {
    CoarseningOptions options;
    options.smooth = smooth;
    RowMatrix Q1, Q2, S1, S2, C1, C2;
    EXPECT_EQ(Coarsen(1, grid, options, Q1, S1, C1), Coarsen(2, grid, options, Q2, S2, C2));
    EXPECT_TRUE(Identical(Q1, Q2));
    EXPECT_TRUE(Identical(S1, S2));
    EXPECT_TRUE(Identical(C1, C2));
  }
}

// The coarse operator of a symmetric matrix is symmetric, and the constant, which the smoothed
// prolongator still reproduces where A·1 = 0, stays in the coarse null space: with u_a = √|a|,
// P·u = 1 and Ac·u = 0.
TEST(Coarsening, KeepsSymmetryAndTheNearNullSpace)
{
  const int nx = 20, ny = 20, n = nx * ny;
  Rows rows = Poisson2D(nx, ny);
  for (int i = 0; i < n; ++i)  // zero row sums: the Neumann operator
  {
    double offDiagonal = 0.0;
    for (const auto& entry : rows[i])
      offDiagonal += entry.first == i ? 0.0 : entry.second;
    rows[i][i] = -offDiagonal;
  }
  RowMatrix A, P, R, Ac;
  FromRows(rows, n, A);
  const int count = Coarsen(1, A, CoarseningOptions(), P, R, Ac);
  ASSERT_GT(count, 1);
  ASSERT_LT(count, n / 4);
  int strengthCount = 0;
  const std::vector<int> aggregate = AggregatesOf(A, 1, strengthCount);
  ASSERT_EQ(strengthCount, count);
  std::vector<double> u(count, 0.0);
  for (int i = 0; i < n; ++i)
    u[aggregate[i]] += 1.0;
  for (double& value : u)
    value = sqrt(value);
  const Dense ac = ToDense(Ac), p = ToDense(P);
  for (int i = 0; i < n; ++i)
  {
    double pu = 0.0;
    for (int j = 0; j < count; ++j)
      pu += p[i][j] * u[j];
    EXPECT_NEAR(pu, 1.0, 1e-13) << "row " << i;
  }
  for (int i = 0; i < count; ++i)
  {
    double acu = 0.0;
    for (int j = 0; j < count; ++j)
    {
      EXPECT_NEAR(ac[i][j], ac[j][i], 1e-13);
      acu += ac[i][j] * u[j];
    }
    EXPECT_NEAR(acu, 0.0, 1e-12) << "row " << i;
  }
}

// The 3D Poisson matrix (7-point stencil) on a side³ grid.
Rows Poisson3D(int side)
{
  const int n = side * side * side;
  Rows rows(n);
  const int stride[3] = {1, side, side * side};
  for (int i = 0; i < n; ++i)
  {
    const int coordinate[3] = {i % side, (i / side) % side, i / (side * side)};
    rows[i][i] = 6.0;
    for (int axis = 0; axis < 3; ++axis)
    {
      if (coordinate[axis] > 0) rows[i][i - stride[axis]] = -1.0;
      if (coordinate[axis] + 1 < side) rows[i][i + stride[axis]] = -1.0;
    }
  }
  return rows;
}

// With the default options every level of 3D Poisson coarsens: the smoothed coarse operators,
// whose couplings are all small against the diagonal, leave no node isolated.
TEST(Coarsening, CoarsensEveryLevelOfThreeDimensionalPoisson)
{
  RowMatrix levels[3];
  FromRows(Poisson3D(20), 8000, levels[0]);
  for (int l = 0; l < 2; ++l)
  {
    RowMatrix P, R;
    const int count = Coarsen(1, levels[l], CoarseningOptions(), P, R, levels[l + 1]);
    EXPECT_LT(count, levels[l].rows / 4) << "level " << l;
    for (int i = 0; i < P.rows; ++i)
      EXPECT_GT(P.Start()[i + 1], P.Start()[i]) << "level " << l << ", row " << i;
  }
}
}
