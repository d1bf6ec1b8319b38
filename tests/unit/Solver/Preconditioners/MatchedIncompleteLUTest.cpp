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
// Â = P·Dr·A·Dc as the factorization defines it, dense.
Dense MatchedMatrix(const MatchedIncompleteLU& f, const Dense& a)
{
  const int n = static_cast<int>(a.size());
  Dense hat(n, std::vector<double>(n, 0.0));
  for (int k = 1; k <= n; ++k)
  {
    const int i = f.rowAt[k];
    for (int j = 1; j <= n; ++j)
      hat[k - 1][j - 1] = f.rowScale[i] * a[i - 1][j - 1] * f.columnScale[j];
  }
  return hat;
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
  SparseRows rows = DenseToRows(a);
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
  const SparseSystem west = ReadMatrixMarket(SharedMatrix("west0067.mtx"));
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

// Level 0 keeps Â's pattern (its diagonal included) and L·U equals Â there; level 1 on the
// 5-point grid adds exactly the two fill diagonals a row's west and south neighbours create;
// every level holds the one below, and the complete fill holds them all.
TEST(MatchedIncompleteLU, LevelsOfFill)
{
  for (const Dense& a : {ZeroDiagonal(), Grid(5)})
  {
    const int n = static_cast<int>(a.size());
    SCOPED_TRACE(n);
    CSRMatrix<double> A;
    FillFromDense(A, a);
    LogCapture capture;
    MatchedIncompleteLU f(A, 0);
    const Dense hat = MatchedMatrix(f, a);
    std::set<std::pair<int, int>> expected;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (hat[i][j] != 0.0 || i == j)
          expected.insert({i + 1, j + 1});
    EXPECT_EQ(FactorPattern(f), expected);
    const Dense product = Multiply(ToDense(f.L), ToDense(f.U));
    for (const auto& entry : expected)
      EXPECT_NEAR(product[entry.first - 1][entry.second - 1],
                  hat[entry.first - 1][entry.second - 1], 1e-14);
    std::set<std::pair<int, int>> previous = FactorPattern(f);
    for (int level : {1, 2, 3, -1})
    {
      MatchedIncompleteLU g(A, level);
      const std::set<std::pair<int, int>> pattern = FactorPattern(g);
      EXPECT_TRUE(std::includes(pattern.begin(), pattern.end(), previous.begin(), previous.end()))
        << level;
      previous = pattern;
    }
  }
  // A level below −1 is no fill, as 0.
  CSRMatrix<double> A;
  FillFromDense(A, ZeroDiagonal());
  LogCapture capture;
  MatchedIncompleteLU zero(A, 0), below(A, -3);
  EXPECT_EQ(FactorPattern(zero), FactorPattern(below));

  const int side = 5;
  FillFromDense(A, Grid(side));
  MatchedIncompleteLU f(A, 1);
  for (int k = 1; k <= side * side; ++k)
    ASSERT_EQ(f.rowAt[k], k); // the diagonal dominates: the matching keeps it
  std::set<std::pair<int, int>> expected;
  for (int i = 0; i < side * side; ++i)
  {
    const int x = i % side, y = i / side;
    for (int j = 0; j < side * side; ++j)
      if (Grid(side)[i][j] != 0.0)
        expected.insert({i + 1, j + 1});
    if (x > 0 && y + 1 < side)
      expected.insert({i + 1, i + side});
    if (y > 0 && x + 1 < side)
      expected.insert({i + 1, i - side + 2});
  }
  EXPECT_EQ(FactorPattern(f), expected);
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
    int row; // the row of Â with the perturbed pivot
  } cases[] = {
    {{{1, 1}, {1, 1}}, 2, 1, 2},
    {{{2, 1, 0}, {0, 0, 0}, {1, 0, 3}}, 2, 1, 2},
    {{{1, 2, 0}, {2, 4, 0}, {0, 0, 5}}, 3, 1, 2},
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
    EXPECT_EQ(f.U.Indices(c.row)[1], c.row);
    EXPECT_EQ(fabs(f.U.Values(c.row)[1]), f.threshold);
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
