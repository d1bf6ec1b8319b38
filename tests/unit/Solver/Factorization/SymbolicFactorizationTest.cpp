/*
 * Checks which entries SymbolicFactorization gives L and Lt, for complete and for level-limited
 * patterns. Symbolic takes a dense matrix through the factorization and returns both patterns as
 * lists of columns counted from 1. ExpectConsistent then compares the two with each other, while
 * CompleteReference works out the complete pattern independently by dense elimination. The last
 * tests cover the log, the empty matrix and failing allocations.
 */
#include <gtest/gtest.h>

#include <random>

#include "AllocationSweep.h"
#include "Basic/Memory.h"
#include "Solver/Factorization/SymbolicFactorization.h"
#include "LogCapture.h"
#include "MatrixFixtures.h"

using namespace kestrolin;

namespace
{
struct Factor
{
  RowPatterns lower;      // rows of L
  RowPatterns transposed; // rows of Lt
};

Factor Symbolic(const Dense& dense, int level)
{
  // L and Lt have to be n × n before the call, while A gets its size from the fill.
  CSRMatrix<double> A, L(static_cast<int>(dense.size()), static_cast<int>(dense.size())),
    Lt(static_cast<int>(dense.size()), static_cast<int>(dense.size()));
  FillFromDense(A, dense);
  SymbolicFactorization(A, level, L, Lt);
  return {PatternOf(L), PatternOf(Lt)};
}

// Lt must list exactly the transpose of L, both with ascending rows and the diagonal in place.
void ExpectConsistent(const Factor& factor)
{
  const int n = static_cast<int>(factor.lower.size());
  RowPatterns transposed(n);
  for (int i = 1; i <= n; ++i)
  {
    const auto& row = factor.lower[i - 1];
    // back() on an empty row would be undefined, so this check has to stop the function first.
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.back(), i);
    for (size_t k = 1; k < row.size(); ++k)
      EXPECT_LT(row[k - 1], row[k]);
    // Rows are visited by ascending i, so the transposed lists come out sorted and can be compared
    // directly.
    for (int j : row)
      transposed[j - 1].push_back(i);
  }
  EXPECT_EQ(transposed, factor.transposed);
}

// Lower pattern of the complete factor of the symmetrised pattern by dense boolean elimination.
RowPatterns CompleteReference(const Dense& dense)
{
  const int n = static_cast<int>(dense.size());
  std::vector<std::vector<bool>> p(n, std::vector<bool>(n, false));
  // An entry on either side of the diagonal counts for both, and the diagonal is always in.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (dense[i][j] != 0.0 || dense[j][i] != 0.0 || i == j)
        p[i][j] = true;
  // Eliminating k joins each pair of later rows that have an entry in column k. In the arrow
  // matrix the first step joins all the others, so the factor fills completely.
  for (int k = 0; k < n; ++k)
    for (int i = k + 1; i < n; ++i)
      if (p[i][k])
        for (int j = k + 1; j < n; ++j)
          if (p[j][k])
            p[i][j] = p[j][i] = true;
  RowPatterns rows(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      if (p[i][j])
        rows[i].push_back(j + 1);
  return rows;
}

// Full first row and column plus the diagonal. The second assignment turns the corner from 4 to 1,
// which does not matter here because only the pattern is compared.
Dense Arrow(int n)
{
  Dense a(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
  {
    a[i][i] = 4;
    a[0][i] = a[i][0] = 1;
  }
  return a;
}

}

TEST(SymbolicFactorization, DiagonalMatrixGivesTheDiagonalAtEveryLevel)
{
  Dense a = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  // Levels below −1 belong here too; the arrow test shows that −2 and −7 give the pattern of level
  // 0.
  for (int level : {-1, -2, 0, 1, 7})
  {
    LogCapture log;
    Factor f = Symbolic(a, level);
    EXPECT_EQ(f.lower, (RowPatterns{{1}, {2}, {3}}));
    ExpectConsistent(f);
    EXPECT_NE(log.Raw().find("-nnz(L'): 3\n"), std::string::npos);
    EXPECT_NE(log.Raw().find("-nnz(L):  3\n"), std::string::npos);
  }
}

TEST(SymbolicFactorization, RowWithoutStoredDiagonalStillGetsItsDiagonal)
{
  Dense a = {{1, 1, 0}, {1, 0, 1}, {0, 1, 0}};
  Factor f = Symbolic(a, -1);
  EXPECT_EQ(f.lower, (RowPatterns{{1}, {1, 2}, {2, 3}}));
  ExpectConsistent(f);
}

TEST(SymbolicFactorization, TridiagonalHasNoFillAtAnyLevel)
{
  const Dense a = Tridiagonal(6, 2, -1);
  // Each column has a single entry below the diagonal, so elimination finds no pair to join.
  const RowPatterns expected = {{1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}};
  for (int level : {-3, -1, 0, 1, 2, 5, 100})
  {
    Factor f = Symbolic(a, level);
    EXPECT_EQ(f.lower, expected) << "level " << level;
    ExpectConsistent(f);
  }
}

TEST(SymbolicFactorization, ArrowFillsCompletelyAtLevelMinusOneAndOnceAtLevelOne)
{
  const Dense a = Arrow(5);
  Factor complete = Symbolic(a, -1);
  EXPECT_EQ(complete.lower, (RowPatterns{{1}, {1, 2}, {1, 2, 3}, {1, 2, 3, 4}, {1, 2, 3, 4, 5}}));
  ExpectConsistent(complete);

  // Column 2 takes row 3 from its child 1 and stops at row 4; nothing else fills.
  Factor band = Symbolic(a, 1);
  EXPECT_EQ(band.lower, (RowPatterns{{1}, {1, 2}, {1, 2, 3}, {1, 4}, {1, 5}}));
  ExpectConsistent(band);

  Factor none = Symbolic(a, 0);
  EXPECT_EQ(none.lower, (RowPatterns{{1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}));
  EXPECT_EQ(Symbolic(a, -2).lower, none.lower);
  EXPECT_EQ(Symbolic(a, -7).lower, none.lower);
}

TEST(SymbolicFactorization, BandStopsTheWholeChildScanAtTheFirstDistantEntry)
{
  // Column 3 has children 1 (rows 3, 6) and 2 (rows 3, 4). At level 1 child 1 offers row 6,
  // three below the diagonal, so child 2's row 4 — inside the band — is not collected either.
  Dense a(6, std::vector<double>(6, 0.0));
  for (int i = 0; i < 6; ++i)
    a[i][i] = 1;
  for (auto [i, j] : {std::pair{1, 3}, {1, 6}, {2, 3}, {2, 4}})
    a[i - 1][j - 1] = a[j - 1][i - 1] = 1;
  Factor band = Symbolic(a, 1);
  EXPECT_EQ(band.transposed[2], (std::vector<int>{3}));
  Factor wider = Symbolic(a, 3);
  // Row 6 lies 6 − 3 = 3 below the diagonal and now fits the band, so the scan goes on to child 2
  // and collects row 4 as well.
  EXPECT_EQ(wider.transposed[2], (std::vector<int>{3, 4, 6}));
  EXPECT_EQ(Symbolic(a, -1).lower, CompleteReference(a));
}

TEST(SymbolicFactorization, LowerEntriesWithoutMirrorBelongToThePattern)
{
  // Lower bidiagonal plus one far lower entry, nothing above the diagonal.
  Dense a = {{1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 1, 0}, {1, 0, 0, 1}};
  EXPECT_EQ(Symbolic(a, 0).lower, (RowPatterns{{1}, {1, 2}, {2, 3}, {1, 4}}));
  Factor complete = Symbolic(a, -1);
  EXPECT_EQ(complete.lower, CompleteReference(a));
  // Column 1 holds rows 2 and 4, which creates (4, 2). Column 2 then holds 3 and 4, which creates
  // (4, 3).
  EXPECT_EQ(complete.lower, (RowPatterns{{1}, {1, 2}, {2, 3}, {1, 2, 3, 4}}));
  ExpectConsistent(complete);
}

TEST(SymbolicFactorization, CompletePatternMatchesDenseEliminationOnRandomPatterns)
{
  std::mt19937 random(7);
  for (int trial = 0; trial < 40; ++trial)
  {
    // Sizes run from 5 to 34 with about three random entries per row. The fixed seed makes a
    // failing trial repeatable.
    const int n = 5 + trial % 30;
    const bool symmetric = trial % 2 == 0;
    std::uniform_real_distribution<double> unit(0, 1);
    Dense a(n, std::vector<double>(n, 0.0));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (unit(random) < 3.0 / n)
        {
          a[i][j] = 1;
          if (symmetric)
            a[j][i] = 1;
        }
    Factor f = Symbolic(a, -1);
    EXPECT_EQ(f.lower, CompleteReference(a)) << "trial " << trial;
    ExpectConsistent(f);
    // A band as wide as the matrix admits everything.
    EXPECT_EQ(Symbolic(a, n).lower, f.lower);
  }
}

TEST(SymbolicFactorization, LogShowsTheLevelAsPassedAndColumnProgress)
{
  const int n = 2500;
  CSRMatrix<double> A(n, n), L(n, n), Lt(n, n);
  for (int i = 1; i <= n; ++i)
  {
    A.AllocateRow(i, 1);
    // The values are not set, as this test looks only at the pattern and the log.
    A.Indices(i)[1] = i;
  }
  LogCapture log;
  SymbolicFactorization(A, -1, L, Lt);
  const std::string text = log.Raw();
  EXPECT_NE(text.find("] SymbolicCholeskyDecomposition:\n"), std::string::npos);
  EXPECT_NE(text.find("] -Level:   -1\n"), std::string::npos);
  EXPECT_NE(text.find("]  -Column:    1000\n"), std::string::npos);
  EXPECT_NE(text.find("]  -Column:    2000\n"), std::string::npos);
  // Only full thousands are logged, so the last column gets no line of its own.
  EXPECT_EQ(text.find("-Column:    2500"), std::string::npos);
  EXPECT_NE(text.find("] -nnz(L'): 2500\n"), std::string::npos);
}

TEST(SymbolicFactorization, EmptyMatrix)
{
  LogCapture log;
  Factor f = Symbolic({}, -1);
  EXPECT_TRUE(f.lower.empty());
  EXPECT_NE(log.Raw().find("-nnz(L'): 0\n"), std::string::npos);
  EXPECT_NE(log.Raw().find("-nnz(L):  0\n"), std::string::npos);
}

TEST(SymbolicFactorization, AllocationFailureIsRaisedAndReleasesTheWorkingStorage)
{
  const Dense a = Arrow(40);
  CSRMatrix<double> A;
  FillFromDense(A, a);
  const int failures = SweepAllocationFailures([&](long successes) {
    // Built before the countdown is set, so their own construction cannot be what fails.
    CSRMatrix<double> L(40, 40), Lt(40, 40);
    Memory::FailAfter(successes);
    SymbolicFactorization(A, -1, L, Lt);
  });
  // At least three separate allocations must have been made to fail, so the sweep cannot pass
  // without reaching any.
  EXPECT_GE(failures, 3);
}
