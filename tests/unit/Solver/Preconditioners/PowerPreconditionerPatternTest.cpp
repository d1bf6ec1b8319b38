#include <gtest/gtest.h>

#include <math.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "SparseSystem.h"
#include "Solver/Preconditioners/PowerPreconditionerPattern.h"

using namespace kestrolin;

namespace
{
using Pattern = std::vector<int>;
}

TEST(PowerPreconditionerPattern, TridiagonalLevelsReachFartherLeft)
{
  const int n = 6;
  CSRMatrix<double> A(n, n);
  FillDense(A, Tridiagonal(n, 4.0, -1.0));
  const std::vector<std::pair<int, int>> reach = {{0, 1}, {1, 2}, {2, 3}, {7, 5}};
  for (auto [level, left] : reach)
  {
    LogCapture log;
    CSRMatrix<double> M(n, n);
    PowerPreconditionerPattern(A, M, level, 2, 0.1);
    for (int r = 1; r <= n; ++r)
    {
      Pattern expected;
      for (int c = std::max(1, r - left); c <= r; ++c)
        expected.push_back(c);
      EXPECT_EQ(PatternOf(M, r), expected) << "level " << level << " row " << r;
    }
    EXPECT_NE(log.Text().find("Matrix threshoding, nnz(thrA) = 10\n"), std::string::npos);
  }
}

TEST(PowerPreconditionerPattern, ThresholdIsExclusiveAndMissingDiagonalScalesByOne)
{
  // Scaled entries: a_12·(1/2)·(1/2) = 0.25 exactly; a_23 just above 0.25; row 4 has no diagonal,
  // so its entry 0.5·1·(1/2) = 0.25 is dropped too, yet row 4 still gets its diagonal column.
  const double above = nextafter(1.0, 2.0);
  CSRMatrix<double> A(4, 4);
  FillRows(A, {{{1, 4.0}, {2, 1.0}},
               {{1, 1.0}, {2, 4.0}, {3, above}},
               {{2, above}, {3, 4.0}, {4, 0.5}},
               {{3, 0.5}}});
  LogCapture log;
  CSRMatrix<double> M(4, 4);
  PowerPreconditionerPattern(A, M, 0, 1, 0.25);
  EXPECT_EQ(PatternOf(M, 1), Pattern{1});
  EXPECT_EQ(PatternOf(M, 2), Pattern{2});
  EXPECT_EQ(PatternOf(M, 3), (Pattern{2, 3}));
  EXPECT_EQ(PatternOf(M, 4), Pattern{4});
  EXPECT_NE(log.Text().find("nnz(thrA) = 2\n"), std::string::npos);
}

TEST(PowerPreconditionerPattern, NegativeThresholdKeepsStoredZerosAndNaNIsNeverKept)
{
  CSRMatrix<double> A(3, 3);
  FillRows(A, {{{1, 1.0}, {2, 0.0}}, {{1, 0.0}, {2, 1.0}, {3, NAN}}, {{2, NAN}, {3, 1.0}}});
  LogCapture log;
  CSRMatrix<double> M(3, 3);
  PowerPreconditionerPattern(A, M, 0, 1, -1.0);
  EXPECT_EQ(PatternOf(M, 2), (Pattern{1, 2}));
  EXPECT_EQ(PatternOf(M, 3), Pattern{3});
  CSRMatrix<double> zeroThreshold(3, 3);
  PowerPreconditionerPattern(A, zeroThreshold, 0, 1, 0.0);
  EXPECT_EQ(PatternOf(zeroThreshold, 2), Pattern{2});
}

namespace
{
// An SPD arrow: rows and columns 1..dense couple to every equation, the rest is tridiagonal. One
// expansion through a dense column reaches every column, so level 1 fills the lower triangle.
Dense Arrow(int n, int dense)
{
  Dense a(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
  {
    a[i][i] = 4.0 * n;
    if (i > 0)
      a[i][i - 1] = a[i - 1][i] = -1.0;
    for (int d = 0; d < dense && d < i; ++d)
      a[i][d] = a[d][i] = 0.5 + 0.01 * ((i + 3 * d) % 7);
  }
  return a;
}

// The pattern by its definition: every column within level + 1 steps of r in the graph of the
// non-zero off-diagonal entries (threshold 0), those ≤ r, ascending.
std::vector<Pattern> ReferencePattern(const CSRMatrix<double>& A, int level)
{
  const int n = A.Rows();
  std::vector<Pattern> rows(n + 1);
  for (int r = 1; r <= n; ++r)
  {
    std::vector<int> distance(n + 1, -1);
    std::vector<int> frontier = {r};
    distance[r] = 0;
    for (int step = 1; step <= level + 1; ++step)
    {
      std::vector<int> next;
      for (int l : frontier)
        for (int k = 1; k <= A.Length(l); ++k)
        {
          const int c = A.Indices(l)[k];
          if (c != l && A.Values(l)[k] != 0.0 && distance[c] < 0)
          {
            distance[c] = step;
            next.push_back(c);
          }
        }
      frontier = next;
    }
    for (int c = 1; c <= r; ++c)
      if (distance[c] >= 0)
        rows[r].push_back(c);
  }
  return rows;
}

long Entries(const CSRMatrix<double>& M)
{
  long entries = 0;
  for (int r = 1; r <= M.Rows(); ++r)
    entries += M.Length(r);
  return entries;
}
}

// A pattern beyond kPatternBound × nnz(A) keeps, in each row, r and the heaviest columns up to
// kPatternBound × the row's entries in A, and says so in one line; 1 and 2 threads agree.
TEST(PowerPreconditionerPattern, PatternOfDenseRowsIsBoundedInProportionToTheMatrix)
{
  const int n = 200;
  CSRMatrix<double> A(n, n);
  FillDense(A, Arrow(n, 3));
  const long nnzA = Entries(A);
  CSRMatrix<double> one(n, n), two(n, n);
  std::string text;
  {
    LogCapture log;
    PowerPreconditionerPattern(A, one, 1, 1, 0.0);
    text = log.Text();
  }
  {
    LogCapture log;
    PowerPreconditionerPattern(A, two, 1, 2, 0.0);
    EXPECT_EQ(log.Text(), text);
  }
  const long kept = Entries(one);
  EXPECT_LE(kept, kPatternBound * nnzA);
  char line[256];
  snprintf(line, sizeof line,
           "Pattern bounded: nnz(M) = %li exceeds 3 x nnz(A) = %li; kept %li, in each row the "
           "heaviest paths, at most 3 x the row's entries in A\n"
           "Pattern calculated, nnz(M) = %li\n",
           static_cast<long>(n) * (n + 1) / 2, kPatternBound * nnzA, kept, kept);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  for (int r = 1; r <= n; ++r)
  {
    EXPECT_EQ(PatternOf(one, r), PatternOf(two, r)) << r;
    const Pattern row = PatternOf(one, r);
    const long cap = std::min<long>(r, kPatternBound * A.Length(r));
    ASSERT_EQ(static_cast<long>(row.size()), cap) << r;
    EXPECT_EQ(row.back(), r);
    // The heaviest columns are A's own: the dense columns and the left neighbour.
    for (int c : {1, 2, 3, r - 1})
      if (c >= 1 && c < r)
      {
        EXPECT_TRUE(std::binary_search(row.begin(), row.end(), c)) << r << " " << c;
      }
  }
}

// Patterns within the bound are the power patterns, as before; no bound line.
TEST(PowerPreconditionerPattern, OrdinaryMatricesKeepTheirWholePattern)
{
  struct Case
  {
    const char* matrix;
    int level;
  } cases[] = {{"494_bus.mtx", 1}, {"494_bus.mtx", 2}, {"bcsstk13.mtx", 1}};
  for (const Case& c : cases)
  {
    CSRMatrix<double> A(1, 1);
    FillFromSystem(A, ReadMatrixMarket(SharedMatrix(c.matrix)));
    CSRMatrix<double> M(A.Rows(), A.Rows());
    LogCapture log;
    PowerPreconditionerPattern(A, M, c.level, 2, 0.0);
    EXPECT_EQ(log.Text().find("bounded"), std::string::npos) << log.Text();
    const std::vector<Pattern> expected = ReferencePattern(A, c.level);
    for (int r = 1; r <= A.Rows(); ++r)
      ASSERT_EQ(PatternOf(M, r), expected[r]) << c.matrix << " row " << r;
  }
}
