#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "MultigridFixtures.h"
#include "Solver/Multigrid/Aggregation.h"
#include "Solver/Multigrid/Strength.h"

using namespace kestrolin;
using namespace kestrolin::multigrid;
using namespace kestrolin::multigrid::test;

namespace
{
// A threshold that drops weak couplings.
const double theta = 0.08;

// The 1D chain [−1 2 −1] of n unknowns.
Rows Chain(int n)
{
  Rows rows(n);
  for (int i = 0; i < n; ++i)
  {
    rows[i][i] = 2.0;
    if (i > 0) rows[i][i - 1] = -1.0;
    if (i + 1 < n) rows[i][i + 1] = -1.0;
  }
  return rows;
}

std::vector<int> Aggregates(const Rows& rows, int blockSize, double theta, int& count)
{
  RowMatrix A, S;
  FromRows(rows, static_cast<int>(rows.size()), A);
  StrengthGraph(1, A.View(), blockSize, theta, S);
  std::vector<int> aggregate(S.rows);
  count = Aggregate(S, aggregate.data());
  return aggregate;
}

struct ChainCase
{
  int n;
  std::vector<int> aggregates;
};

class ChainAggregation : public ::testing::TestWithParam<ChainCase>
{
};

// Phase 1 takes roots 0, 3, 6, …; a node left over at the end joins in phase 2 (n = 9) or roots
// an aggregate of its own neighbourhood (n = 10, 11).
TEST_P(ChainAggregation, GivesTheExactAggregates)
{
  int count = 0;
  const std::vector<int> aggregate = Aggregates(Chain(GetParam().n), 1, kDefaultStrength, count);
  EXPECT_EQ(aggregate, GetParam().aggregates);
  EXPECT_EQ(count, GetParam().aggregates.back() + 1);
}

INSTANTIATE_TEST_SUITE_P(
  Chains, ChainAggregation,
  ::testing::Values(ChainCase{1, {kIsolated}}, ChainCase{2, {0, 0}}, ChainCase{5, {0, 0, 1, 1, 1}},
                    ChainCase{9, {0, 0, 1, 1, 1, 2, 2, 2, 2}},
                    ChainCase{10, {0, 0, 1, 1, 1, 2, 2, 2, 3, 3}},
                    ChainCase{11, {0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}}));

// Weak couplings (|a_ij| below θ·√(a_ii·a_jj)) leave the graph: on a strongly anisotropic grid
// only the x-neighbours are strong, and every aggregate lies within one grid line.
TEST(Strength, DropsWeakCouplingsOfAnAnisotropicGrid)
{
  const int nx = 7, ny = 5;
  RowMatrix A, S;
  FromRows(Poisson2D(nx, ny, 1.0, 0.001), nx * ny, A);
  StrengthGraph(1, A.View(), 1, theta, S);
  for (int i = 0; i < S.rows; ++i)
  {
    std::vector<int> expected;
    if (i % nx > 0) expected.push_back(i - 1);
    if (i % nx + 1 < nx) expected.push_back(i + 1);
    EXPECT_EQ(std::vector<int>(S.Column() + S.Start()[i], S.Column() + S.Start()[i + 1]), expected)
      << "row " << i;
  }
  std::vector<int> aggregate(S.rows);
  const int count = Aggregate(S, aggregate.data());
  EXPECT_EQ(count, ny * 3);
  for (int i = 0; i + 1 < S.rows; ++i)
    EXPECT_TRUE(aggregate[i] != aggregate[i + 1] || i / nx == (i + 1) / nx) << "node " << i;
  // The default θ = 0 keeps every coupling.
  StrengthGraph(1, A.View(), 1, kDefaultStrength, S);
  EXPECT_EQ(S.Entries(), A.Entries() - A.rows);
}

// θ sits exactly on a coupling: |a_ij| = θ·√(a_ii·a_jj) is strong, just above θ it is weak.
TEST(Strength, ThresholdIsInclusive)
{
  const Rows rows = {{{0, 4.0}, {1, -1.0}}, {{0, -1.0}, {1, 1.0}}};
  RowMatrix A, S;
  FromRows(rows, 2, A);
  StrengthGraph(1, A.View(), 1, 0.5, S);
  EXPECT_EQ(S.Entries(), 2);
  StrengthGraph(1, A.View(), 1, 0.5000001, S);
  EXPECT_EQ(S.Entries(), 0);
}

// With b unknowns per node the graph is that of the b × b blocks' Frobenius norms: a chain of
// 2 × 2 blocks aggregates as the scalar chain, and a coupling block whose norm falls below θ
// times the geometric mean of the diagonal blocks' norms cuts the chain.
TEST(Strength, BlocksUseTheFrobeniusNorm)
{
  const int nodes = 6;
  const double diagonal[2][2] = {{4.0, 1.0}, {1.0, 3.0}};  // ‖·‖_F = √27
  Rows rows(2 * nodes);
  auto couple = [&](int I, int J, double scale) {
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c)
        rows[2 * I + r][2 * J + c] = scale * (r == c ? -1.0 : -0.5);  // ‖·‖_F = √2.5·scale
  };
  for (int I = 0; I < nodes; ++I)
  {
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c)
        rows[2 * I + r][2 * I + c] = diagonal[r][c];
    if (I > 0) couple(I, I - 1, I == 3 ? 0.01 : 1.0);
    if (I + 1 < nodes) couple(I, I + 1, I == 2 ? 0.01 : 1.0);
  }
  int count = 0;
  EXPECT_EQ(Aggregates(rows, 2, theta, count), (std::vector<int>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(count, 2);
}

// A node without strong neighbours stays out of every aggregate, and a node whose only strong
// neighbour is such a node (a one-sided coupling) forms an aggregate of its own in phase 3.
TEST(Aggregation, IsolatedNodesStayOutAndLeftoversFormAggregates)
{
  RowMatrix S;
  // Node 0 → 1 only (1 has no strong neighbours); 2–3 a pair; 4 alone.
  FromRows({{{1, 1.0}}, {}, {{3, 1.0}}, {{2, 1.0}}, {}}, 5, S);
  std::vector<int> aggregate(5);
  const int count = Aggregate(S, aggregate.data());
  EXPECT_EQ(aggregate, (std::vector<int>{1, kIsolated, 0, 0, kIsolated}));
  EXPECT_EQ(count, 2);
}

// Every node with a strong neighbour is aggregated exactly once, and the strength graph is the
// same for one and two threads, on a grid large enough to run threaded.
TEST(Aggregation, CoversAGridAndIsTheSameForTwoThreads)
{
  const int nx = 200, ny = 150;
  RowMatrix A, S1, S2;
  FromRows(Poisson2D(nx, ny), nx * ny, A);
  StrengthGraph(1, A.View(), 1, kDefaultStrength, S1);
  StrengthGraph(2, A.View(), 1, kDefaultStrength, S2);
  ASSERT_TRUE(Identical(S1, S2));
  std::vector<int> aggregate(S1.rows);
  const int count = Aggregate(S1, aggregate.data());
  std::vector<int> sizes(count, 0);
  for (int a : aggregate)
  {
    ASSERT_GE(a, 0);
    ASSERT_LT(a, count);
    ++sizes[a];
  }
  for (int size : sizes)
  {
    EXPECT_GE(size, 2);
    EXPECT_LE(size, 9);
  }
  // Aggregates of 2 … 9 nodes coarsen a 5-point grid by well over a factor of four.
  EXPECT_LT(count, nx * ny / 4);
}
}

namespace
{
// On a 7-point grid a root whose neighbours all have six or fewer strong neighbours grows its
// cross towards the 3 × 3 × 3 cube around it: the grid coarsens by far more than the seven nodes
// of a cross, and every aggregate stays compact (the cube plus phase-2 joiners spans at most
// five nodes per axis).
TEST(Aggregation, GrowsSevenPointCrossesTowardsCubes)
{
  const int side = 21, n = side * side * side;
  int count = 0;
  const std::vector<int> aggregate = Aggregates(Poisson3D(side), 1, kDefaultStrength, count);
  std::vector<int> low(3 * count, side), high(3 * count, -1);
  for (int i = 0; i < n; ++i)
  {
    const int a = aggregate[i];
    ASSERT_GE(a, 0);
    ASSERT_LT(a, count);
    const int coordinate[3] = {i % side, (i / side) % side, i / (side * side)};
    for (int axis = 0; axis < 3; ++axis)
    {
      low[3 * a + axis] = std::min(low[3 * a + axis], coordinate[axis]);
      high[3 * a + axis] = std::max(high[3 * a + axis], coordinate[axis]);
    }
  }
  for (int a = 0; a < count; ++a)
    for (int axis = 0; axis < 3; ++axis)
      EXPECT_LE(high[3 * a + axis] - low[3 * a + axis], 4) << "aggregate " << a;
  EXPECT_LT(count, n / 15);
}
}
