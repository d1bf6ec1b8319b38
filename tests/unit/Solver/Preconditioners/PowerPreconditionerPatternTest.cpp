#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <vector>

#include "LogCapture.h"
#include "MatrixFixtures.h"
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
