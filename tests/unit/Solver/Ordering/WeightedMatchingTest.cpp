#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "Container/SparseRows.h"
#include "Solver/Ordering/WeightedMatching.h"
#include "SparseSystem.h"

using namespace kestrolin;

namespace
{
// A 0-based copy of a sparse system that a SparseRows view can point into.
struct Rows
{
  explicit Rows(const SparseSystem& s) : n(s.n), start(1, 0)
  {
    for (int i = 0; i < n; ++i)
    {
      for (size_t p = 0; p < s.columns[i].size(); ++p)
      {
        column.push_back(s.columns[i][p] - 1);
        value.push_back(s.values[i][p]);
      }
      start.push_back(static_cast<int>(column.size()));
    }
  }
  SparseRows View() const { return {n, start.data(), column.data(), value.data()}; }
  double At(int i, int j) const
  {
    for (int p = start[i]; p < start[i + 1]; ++p)
      if (column[p] == j)
        return value[p];
    return 0.0;
  }
  int n;
  std::vector<int> start, column;
  std::vector<double> value;
};

// Checks the matching is a permutation on non-zero entries and that the scalings bound every
// entry by 1 and make the matched ones 1.
void ExpectScaledMatching(const Rows& a, const WeightedMatching& m)
{
  const int n = a.n;
  ASSERT_EQ(m.matched, n);
  std::vector<bool> used(n, false);
  for (int i = 0; i < n; ++i)
  {
    const int j = m.columnOfRow.Data()[i];
    ASSERT_GE(j, 0);
    ASSERT_LT(j, n);
    EXPECT_FALSE(used[j]);
    used[j] = true;
    EXPECT_NEAR(fabs(m.rowScale.Data()[i] * a.At(i, j) * m.columnScale.Data()[j]), 1.0, 1e-10);
    for (int p = a.start[i]; p < a.start[i + 1]; ++p)
      EXPECT_LE(fabs(m.rowScale.Data()[i] * a.value[p] * m.columnScale.Data()[a.column[p]]),
                1.0 + 1e-10);
  }
}

// log Π |a_{i,σ(i)}| of a matching.
double LogProduct(const Rows& a, const int* columnOfRow)
{
  double sum = 0.0;
  for (int i = 0; i < a.n; ++i)
    sum += log(fabs(a.At(i, columnOfRow[i])));
  return sum;
}

SparseSystem RandomSparse(int n, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-10.0, 10.0);
  std::vector<std::vector<double>> dense(n, std::vector<double>(n, 0.0));
  std::vector<int> shuffle(n);
  std::iota(shuffle.begin(), shuffle.end(), 0);
  std::shuffle(shuffle.begin(), shuffle.end(), random);
  for (int i = 0; i < n; ++i)
  {
    dense[i][shuffle[i]] = value(random); // a perfect matching exists
    for (int j = 0; j < n; ++j)
      if (random() % 3 == 0)
        dense[i][j] = value(random);
  }
  SparseSystem s;
  s.n = n;
  s.columns.resize(n);
  s.values.resize(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (dense[i][j] != 0.0)
      {
        s.columns[i].push_back(j + 1);
        s.values[i].push_back(dense[i][j]);
      }
  return s;
}
}

// The matching's product is the largest over all permutations (brute force on small random
// matrices) and the scalings have the bounds.
TEST(WeightedMatching, FindsTheLargestProductOnRandomMatrices)
{
  for (unsigned seed = 1; seed <= 40; ++seed)
  {
    const int n = 2 + static_cast<int>(seed % 6);
    const Rows a(RandomSparse(n, seed));
    WeightedMatching m;
    FindMaximumProductMatching(a.View(), m);
    ExpectScaledMatching(a, m);
    std::vector<int> sigma(n);
    std::iota(sigma.begin(), sigma.end(), 0);
    double best = -INFINITY;
    do
    {
      bool possible = true;
      for (int i = 0; i < n; ++i)
        possible = possible && a.At(i, sigma[i]) != 0.0;
      if (possible)
        best = std::max(best, LogProduct(a, sigma.data()));
    } while (std::next_permutation(sigma.begin(), sigma.end()));
    EXPECT_NEAR(LogProduct(a, m.columnOfRow.Data()), best, 1e-9) << "seed " << seed;
  }
}

// Real matrices with mostly zero diagonals: a perfect matching is found.
TEST(WeightedMatching, MatchesMatricesWithZeroDiagonals)
{
  for (const char* name : {"west0067.mtx", "west0479.mtx", "bp_1200.mtx", "impcol_a.mtx",
                           "adder_dcop_05.mtx", "cryg2500.mtx"})
  {
    SCOPED_TRACE(name);
    const Rows a(ReadMatrixMarket(SharedMatrix(name)));
    WeightedMatching m;
    FindMaximumProductMatching(a.View(), m);
    ExpectScaledMatching(a, m);
  }
}

// A structurally singular matrix: the matching says how far it got, explicit zeros are not
// matched, and an empty row still gets a finite scaling.
TEST(WeightedMatching, ReportsAStructurallySingularMatrix)
{
  SparseSystem s;
  s.n = 3;
  s.columns = {{1, 2}, {1, 2}, {1, 3}};
  s.values = {{1.0, 2.0}, {3.0, 4.0}, {5.0, 0.0}};
  const Rows a(s);
  WeightedMatching m;
  FindMaximumProductMatching(a.View(), m);
  EXPECT_EQ(m.matched, 2);
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(std::isfinite(m.rowScale.Data()[i]) && m.rowScale.Data()[i] > 0.0);
}

TEST(WeightedMatching, HandlesEmptyAndOneByOne)
{
  WeightedMatching m;
  FindMaximumProductMatching(SparseRows{}, m);
  EXPECT_EQ(m.matched, 0);
  const int start[] = {0, 1}, column[] = {0};
  const double value[] = {-4.0};
  FindMaximumProductMatching({1, start, column, value}, m);
  EXPECT_EQ(m.matched, 1);
  EXPECT_DOUBLE_EQ(m.rowScale.Data()[0] * 4.0 * m.columnScale.Data()[0], 1.0);
}

// A saddle point [[K, Cᵀ], [C, 0]]: the zero block's rows pair with their constraint partners,
// the pairs are entries of A, and the symmetric scaling bounds every entry by 1.
TEST(SymmetricMatching, PairsTheZeroBlockWithItsPartners)
{
  const std::vector<std::vector<double>> dense = {
    {4, -1, 0, 1, 0}, {-1, 4, -1, 1, 1}, {0, -1, 4, 0, 1}, {1, 1, 0, 0, 0}, {0, 1, 1, 0, 0}};
  const Rows a(FromDense(dense));
  SymmetricMatching m;
  FindSymmetricMatching(a.View(), m);
  EXPECT_EQ(m.matched, 5);
  EXPECT_GE(m.pairs, 1);
  for (int i = 0; i < 5; ++i)
  {
    const int j = m.partner.Data()[i];
    if (j >= 0)
    {
      EXPECT_EQ(m.partner.Data()[j], i);
      EXPECT_NE(a.At(i, j), 0.0);
    }
    for (int p = a.start[i]; p < a.start[i + 1]; ++p)
      EXPECT_LE(fabs(m.scale.Data()[i] * a.value[p] * m.scale.Data()[a.column[p]]), 1.0 + 1e-12);
  }
  // Both zero-diagonal rows are paired: a 1×1 pivot on them would be zero.
  EXPECT_GE(m.partner.Data()[3], 0);
  EXPECT_GE(m.partner.Data()[4], 0);
}
