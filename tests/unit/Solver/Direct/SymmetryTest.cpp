/*
 * Checks IsSymmetric on small hand-written matrices and on tridiagonal ones of 60000 rows, with
 * one and two threads. The matrices start as lists of (column, value) pairs, which Matrix turns
 * into a CSRMatrix, so a test can change single entries before building it. For an unsymmetric
 * matrix the tests compare the reported entry and its mirror, which must not depend on the thread
 * count.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <limits>
#include <vector>

#include "Container/CSRMatrix.h"
#include "MatrixFixtures.h"
#include "Solver/Direct/Symmetry.h"

using namespace kestrolin;

namespace
{
using Row = std::vector<std::pair<int, double>>;

// The rows as given, in an n × n matrix.
struct Matrix
{
  explicit Matrix(const std::vector<Row>& rows)
    : A(static_cast<int>(rows.size()), static_cast<int>(rows.size()))
  {
    FillRows(A, rows);
  }
  CSRMatrix<double> A;
};

// The rows of the n × n tridiagonal matrix (−1, 4, −1).
std::vector<Row> TridiagonalRows(int n)
{
  // Columns are counted from 1 but the vectors from 0. Entries go in by ascending column, so in an
  // inner row position 0 is the lower neighbour and position 2 the upper one; the tests that
  // change entries rely on this.
  std::vector<Row> rows(n);
  for (int i = 1; i <= n; ++i)
  {
    if (i > 1)
      rows[i - 1].push_back({i - 1, -1.0});
    rows[i - 1].push_back({i, 4.0});
    if (i < n)
      rows[i - 1].push_back({i + 1, -1.0});
  }
  return rows;
}

struct SymmetryCase
{
  const char* name;
  std::vector<Row> rows;
  bool symmetric;
  Asymmetry found; // when not symmetric
};
}

TEST(SymmetryCheck, PatternValuesAndNaNsWithTheirFirstFinding)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A finding is row, column, value and mirror, with 0 for an absent mirror. The rounding cases
  // lie on both sides of 4 · 1e-12 = 4e-12, where 4 is the diagonal: a difference of 3e-12 passes
  // and 5e-12 does not.
  const std::vector<SymmetryCase> cases = {
    {"symmetric",
     {{{1, 4.0}, {2, -1.0}, {3, -0.5}},
      {{1, -1.0}, {2, 4.0}, {3, -1.0}},
      {{1, -0.5}, {2, -1.0}, {3, 4.0}, {4, -1.0}},
      {{3, -1.0}, {4, 4.0}, {5, -1.0}},
      {{4, -1.0}, {5, 4.0}}},
     true,
     {}},
    {"upper entry without mirror", {{{1, 4.0}, {2, 1.0}}, {{2, 4.0}}}, false, {1, 2, 1.0, 0.0}},
    {"lower entry without mirror", {{{1, 4.0}}, {{1, 1.0}, {2, 4.0}}}, false, {2, 1, 1.0, 0.0}},
    {"rounding within 1e-12 of the row scale",
     {{{1, 4.0}, {2, 1.0}}, {{1, 1.0 + 3e-12}, {2, 4.0}}}, true, {}},
    {"difference beyond 1e-12 of the row scale",
     {{{1, 4.0}, {2, 1.0}}, {{1, 1.0 + 5e-12}, {2, 4.0}}}, false, {1, 2, 1.0, 1.0 + 5e-12}},
    {"tiny entry without mirror", {{{1, 4.0}, {2, 1e-13}}, {{2, 4.0}}}, true, {}},
    {"NaN on the diagonal", {{{1, 4.0}}, {{2, nan}}}, false, {2, 2, nan, nan}},
    {"NaN above the diagonal", {{{1, 4.0}, {2, nan}}, {{1, 1.0}, {2, 4.0}}}, false,
     {1, 2, nan, 1.0}},
    {"lower entry without mirror above a later difference",
     {{{1, 4.0}}, {{1, 1.0}, {2, 4.0}}, {{3, 4.0}, {4, 2.0}}, {{3, 1.0}, {4, 4.0}}}, false,
     {2, 1, 1.0, 0.0}},
    {"lowest row reported",
     {{{1, 4.0}}, {{2, 4.0}, {3, 2.0}}, {{2, 1.0}, {3, 4.0}, {4, 1.0}}, {{4, 4.0}}}, false,
     {2, 3, 2.0, 1.0}},
  };
  for (const SymmetryCase& c : cases)
  {
    Matrix s(c.rows);
    Asymmetry found;
    EXPECT_EQ(IsSymmetric(s.A, kSymmetryTolerance, 1, found), c.symmetric) << c.name;
    if (c.symmetric)
      continue;
    EXPECT_EQ(found.row, c.found.row) << c.name;
    EXPECT_EQ(found.column, c.found.column) << c.name;
    // NaN is unequal to itself, so an expected NaN needs the second test.
    EXPECT_TRUE(found.value == c.found.value || (isnan(found.value) && isnan(c.found.value)))
      << c.name;
    EXPECT_TRUE(found.mirror == c.found.mirror || (isnan(found.mirror) && isnan(c.found.mirror)))
      << c.name;
  }
}

TEST(SymmetryCheck, TwoThreadsReportTheLowestRowAsOneDoes)
{
  const int n = 60000;
  std::vector<Row> rows = TridiagonalRows(n);
  Asymmetry found;
  Matrix symmetric(rows);
  EXPECT_TRUE(IsSymmetric(symmetric.A, kSymmetryTolerance, 2, found));
  rows[n - 11][2].second = -2.0; // A(n − 10, n − 9)
  // Row 30000 meets this entry first as the mirror of its own −1, hence the finding (30000,
  // 30001). It ends the first half of the rows, while the mirror is in the second.
  rows[30000][0].second = -3.0;  // A(30001, 30000)
  Matrix s(rows);
  for (int threads : {1, 2})
  {
    Asymmetry f;
    EXPECT_FALSE(IsSymmetric(s.A, kSymmetryTolerance, threads, f));
    EXPECT_EQ(f.row, 30000) << threads;
    EXPECT_EQ(f.column, 30001) << threads;
    EXPECT_EQ(f.value, -1.0);
    EXPECT_EQ(f.mirror, -3.0);
  }
}

// A symmetric verdict tells whether the stored pattern is symmetric too: an entry small enough
// to pass without a mirror leaves the pattern unsymmetric, on one thread and two.
TEST(SymmetryCheck, TellsWhetherEveryEntryHasItsMirrorStored)
{
  const int n = 60000;
  for (bool lone : {false, true})
  {
    std::vector<Row> rows = TridiagonalRows(n);
    // Inserted at the front to keep the columns ascending.
    if (lone)
      rows[n - 1].insert(rows[n - 1].begin(), {1, 1e-14}); // A(n, 1), no A(1, n)
    Matrix s(rows);
    for (int threads : {1, 2})
    {
      Asymmetry found;
      // Starts as the wrong answer, so a call that leaves it unwritten fails the test.
      bool mirrored = lone;
      EXPECT_TRUE(IsSymmetric(s.A, kSymmetryTolerance, threads, found, &mirrored));
      EXPECT_EQ(mirrored, !lone) << threads;
    }
  }
}
