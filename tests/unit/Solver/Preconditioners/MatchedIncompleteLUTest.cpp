#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <cfloat>
#include <set>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "TextChecks.h"
#include "Solver/Preconditioners/MatchedIncompleteLU.h"

using namespace kestrolin;

namespace
{
// Â = Q·P·Dr·A·Dc·Qᵀ as the factorization defines it, dense; checks that rowAt and columnAt are
// permutations and positionOf inverts columnAt.
Dense MatchedMatrix(const MatchedIncompleteLU& f, const Dense& a)
{
  const int n = static_cast<int>(a.size());
  std::set<int> rows, columns;
  for (int k = 1; k <= n; ++k)
  {
    rows.insert(f.rowAt[k]);
    columns.insert(f.columnAt[k]);
    EXPECT_EQ(f.positionOf[f.columnAt[k]], k);
  }
  EXPECT_EQ(static_cast<int>(rows.size()), n);
  EXPECT_EQ(static_cast<int>(columns.size()), n);
  Dense hat(n, std::vector<double>(n, 0.0));
  for (int k = 1; k <= n; ++k)
  {
    const int i = f.rowAt[k];
    for (int l = 1; l <= n; ++l)
    {
      const int j = f.columnAt[l];
      hat[k - 1][l - 1] = f.rowScale[i] * a[i - 1][j - 1] * f.columnScale[j];
    }
  }
  return hat;
}

// The pattern of ILU(level) of a dense matrix by the textbook rule: an entry of a (or the
// diagonal) has level 0, eliminating row k from row i offers level lev(i,k) + lev(k,j) + 1 to
// (i, j), and entries above `level` are dropped.
std::set<std::pair<int, int>> LevelPattern(const Dense& a, int level)
{
  const int n = static_cast<int>(a.size());
  const int none = 1 << 20;
  std::vector<std::vector<int>> lev(n, std::vector<int>(n, none));
  for (int i = 0; i < n; ++i)
  {
    for (int j = 0; j < n; ++j)
      if (a[i][j] != 0.0 || i == j)
        lev[i][j] = 0;
    for (int k = 0; k < i; ++k)
      if (lev[i][k] <= level)
        for (int j = k + 1; j < n; ++j)
          if (lev[k][j] <= level)
            lev[i][j] = std::min(lev[i][j], lev[i][k] + lev[k][j] + 1);
  }
  std::set<std::pair<int, int>> pattern;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (lev[i][j] <= level)
        pattern.insert({i + 1, j + 1});
  return pattern;
}

// Doolittle LU without pivoting: L unit lower and U in one table.
Dense DenseLU(Dense a)
{
  const size_t n = a.size();
  for (size_t k = 0; k < n; ++k)
    for (size_t i = k + 1; i < n; ++i)
    {
      a[i][k] /= a[k][k];
      for (size_t j = k + 1; j < n; ++j)
        a[i][j] -= a[i][k] * a[k][j];
    }
  return a;
}

// The entries L and U store, L's unit diagonal left out, as one pattern.
std::set<std::pair<int, int>> FactorPattern(const MatchedIncompleteLU& f)
{
  std::set<std::pair<int, int>> pattern;
  for (int i = 1; i <= f.L.Rows(); ++i)
  {
    for (int q = 1; q < f.L.Length(i); ++q)
      pattern.insert({i, f.L.Indices(i)[q]});
    for (int q = 1; q <= f.U.Length(i); ++q)
      pattern.insert({i, f.U.Indices(i)[q]});
  }
  return pattern;
}

// An unsymmetric 8×8 matrix whose diagonal is zero but for two entries, regular.
Dense ZeroDiagonal()
{
  return {{0, 3, 0, 0, 0, 0, 0.1, 0},   {0, 0, 0, 5, 0, 0, 0, 0.2}, {2, 0, 0, 0, 0, 1, 0, 0},
          {0, 0, 4, 0, 0, 0, 0, 0},     {0, 0.5, 0, 0, 0, 0, 0, 7}, {0, 0, 0, 0, 6, 0, 0.3, 0},
          {1e-3, 0, 0, 0.4, 0, 0, 8, 0}, {0, 0, 0, 0, 0, 2, 0, 1}};
}

// Fills A with the nonzero entries of a, each row in descending column order.
void FillReversed(CSRMatrix<double>& A, const Dense& a)
{
  EntryRows rows = DenseToRows(a);
  for (auto& row : rows)
    std::reverse(row.begin(), row.end());
  A.Resize(static_cast<int>(a.size()), static_cast<int>(a.size()));
  FillRows(A, rows);
}

// 5-point operator on a side × side grid, diagonal dominant (unsymmetric).
Dense Grid(int side)
{
  const int n = side * side;
  Dense a(n, std::vector<double>(n, 0.0));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
    {
      const int i = y * side + x;
      a[i][i] = 4.0;
      if (x > 0)
        a[i][i - 1] = -1.9;
      if (x + 1 < side)
        a[i][i + 1] = -0.3;
      if (y > 0)
        a[i][i - side] = -1.4;
      if (y + 1 < side)
        a[i][i + side] = -0.5;
    }
  return a;
}
}

// Complete fill (level −1) is the exact LU of Â: the matching puts entries of magnitude 1 on the
// diagonal and none larger anywhere, L and U match a dense elimination, and M⁻¹·(A·x) = x. Rows
// given in any order.
TEST(MatchedIncompleteLU, CompleteFillIsTheExactLUOfTheMatchedMatrix)
{
  const SparseSystem west = ReadMatrixMarket(SharedMatrix("west0479.mtx"));
  Dense westDense(west.n, std::vector<double>(west.n, 0.0));
  for (int i = 0; i < west.n; ++i)
    for (size_t k = 0; k < west.columns[i].size(); ++k)
      westDense[i][west.columns[i][k] - 1] += west.values[i][k];
  for (const Dense& a : {ZeroDiagonal(), westDense})
  {
    const int n = static_cast<int>(a.size());
    SCOPED_TRACE(n);
    CSRMatrix<double> A;
    FillReversed(A, a);
    LogCapture capture;
    MatchedIncompleteLU f(A, -1);
    EXPECT_EQ(f.matched, n);
    EXPECT_EQ(f.perturbed, 0);
    const Dense hat = MatchedMatrix(f, a);
    for (int i = 0; i < n; ++i)
    {
      EXPECT_NEAR(fabs(hat[i][i]), 1.0, 1e-12) << i;
      for (int j = 0; j < n; ++j)
        EXPECT_LE(fabs(hat[i][j]), 1.0 + 1e-12);
    }
    const Dense lu = DenseLU(hat);
    const Dense l = ToDense(f.L), u = ToDense(f.U);
    double largest = 0.0;
    for (const auto& row : lu)
      for (double e : row)
        largest = std::max(largest, fabs(e));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
      {
        const double expected = j < i ? lu[i][j] : j == i ? 1.0 : 0.0;
        EXPECT_NEAR(l[i][j], expected, 1e-12 * largest) << i << "," << j;
        EXPECT_NEAR(u[i][j], j >= i ? lu[i][j] : 0.0, 1e-12 * largest) << i << "," << j;
      }
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i)
      x[i] = 1.0 + 0.5 * sin(0.37 * i);
    Vector<double> v(n), z(n);
    for (int i = 0; i < n; ++i)
    {
      v[i + 1] = 0.0;
      for (int j = 0; j < n; ++j)
        v[i + 1] += a[i][j] * x[j];
    }
    f.Apply(v, z);
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(z[i + 1], x[i], 1e-9) << i;
    EXPECT_TRUE(Contains(capture.Text(), "-Fill:     nnz(L+U) = " +
                                           std::to_string(f.factorEntries) + " for nnz(A) = " +
                                           std::to_string(f.entries) +
                                           "; perturbed pivots: 0 (replaced by +-"))
      << capture.Text();
  }
}

// Level 0 keeps Â's pattern (its diagonal included), level k the entries of level up to k, and
// L·U equals Â on the kept pattern: every update that lands there is applied. Each level holds
// the one below; a level below −1 is no fill, as 0.
TEST(MatchedIncompleteLU, LevelsOfFill)
{
  for (const Dense& a : {ZeroDiagonal(), Grid(6)})
  {
    const int n = static_cast<int>(a.size());
    CSRMatrix<double> A;
    FillFromDense(A, a);
    LogCapture capture;
    std::set<std::pair<int, int>> previous;
    for (int level : {0, 1, 2, 3, -1})
    {
      SCOPED_TRACE(std::to_string(n) + " level " + std::to_string(level));
      MatchedIncompleteLU f(A, level);
      const Dense hat = MatchedMatrix(f, a);
      const std::set<std::pair<int, int>> pattern = FactorPattern(f);
      EXPECT_EQ(pattern, LevelPattern(hat, level == -1 ? n : level));
      const Dense lu = Multiply(ToDense(f.L), ToDense(f.U));
      for (const auto& entry : pattern)
        EXPECT_NEAR(lu[entry.first - 1][entry.second - 1], hat[entry.first - 1][entry.second - 1],
                    1e-13)
          << entry.first << "," << entry.second;
      EXPECT_TRUE(std::includes(pattern.begin(), pattern.end(), previous.begin(), previous.end()));
      previous = pattern;
    }
    if (n == 36) // level 1 adds fill here
    {
      EXPECT_GT(FactorPattern(MatchedIncompleteLU(A, 1)).size(),
                FactorPattern(MatchedIncompleteLU(A, 0)).size());
    }
  }
  CSRMatrix<double> A;
  FillFromDense(A, ZeroDiagonal());
  LogCapture capture;
  MatchedIncompleteLU zero(A, 0), below(A, -3);
  EXPECT_EQ(FactorPattern(zero), FactorPattern(below));
}

// A pivot that elimination makes zero, and one of a structurally singular matrix (an empty row),
// is replaced by +threshold = √ε·max|Â| and counted; the factors stay finite and M can be applied.
TEST(MatchedIncompleteLU, ZeroPivotsArePerturbedAndCounted)
{
  struct Case
  {
    Dense a;
    int matched;
    int perturbed;
  } cases[] = {
    {{{1, 1}, {1, 1}}, 2, 1},
    {{{2, 1, 0}, {0, 0, 0}, {1, 0, 3}}, 2, 1},
    {{{1, 2, 0}, {2, 4, 0}, {0, 0, 5}}, 3, 1},
    {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 0, 3},
  };
  for (const Case& c : cases)
  {
    const int n = static_cast<int>(c.a.size());
    SCOPED_TRACE(n);
    CSRMatrix<double> A;
    FillFromDense(A, c.a);
    LogCapture capture;
    MatchedIncompleteLU f(A, -1);
    EXPECT_EQ(f.matched, c.matched);
    EXPECT_EQ(f.perturbed, c.perturbed);
    const double threshold = sqrt(DBL_EPSILON); // max|Â| = 1
    EXPECT_NEAR(f.threshold, threshold, 1e-15);
    int atThreshold = 0;
    for (int k = 1; k <= n; ++k)
    {
      EXPECT_EQ(f.U.Indices(k)[1], k);
      atThreshold += fabs(f.U.Values(k)[1]) == f.threshold ? 1 : 0;
    }
    EXPECT_EQ(atThreshold, c.perturbed);
    EXPECT_TRUE(Contains(capture.Text(), "-Matching: " + std::to_string(c.matched) + " of " +
                                           std::to_string(n) + " rows matched to large entries\n"))
      << capture.Text();
    EXPECT_TRUE(Contains(capture.Text(), "; perturbed pivots: " + std::to_string(c.perturbed) +
                                           " (replaced by +-1.490e-08)\n"))
      << capture.Text();
    Vector<double> v(n), z(n), divisors(n);
    for (int i = 1; i <= n; ++i)
      v[i] = 1.0;
    f.Apply(v, z);
    f.Divisors(divisors);
    for (int i = 1; i <= n; ++i)
    {
      EXPECT_TRUE(isfinite(z[i])) << i;
      EXPECT_TRUE(isfinite(divisors[i]) && divisors[i] != 0.0) << i;
    }
  }
}

// An infinite entry of A leaves entries that are not finite in the factors: Divisors gives an
// infinite value for an equation, which makes the preconditioner unusable.
TEST(MatchedIncompleteLU, AnInfiniteEntryShowsInTheDivisors)
{
  CSRMatrix<double> A;
  FillFromDense(A, {{4, 1, 0}, {1, 4, 1}, {0, 1, 4}});
  A.Values(2)[2] = HUGE_VAL;
  LogCapture capture;
  MatchedIncompleteLU f(A, 1);
  Vector<double> divisors(3);
  f.Divisors(divisors);
  int infinite = 0;
  for (int i = 1; i <= 3; ++i)
    infinite += isinf(divisors[i]) ? 1 : 0;
  EXPECT_GE(infinite, 1);
}
