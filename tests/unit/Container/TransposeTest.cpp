/*
 * Checks Transpose (rows to rows of the transposed matrix) and Convert (columns to rows) on small
 * matrices whose results are written out by hand. Both must deliver rows sorted by column,
 * whatever the order in the source. The tests also cover the target's storage: rows of the right
 * length are reused, stale ones replaced, and a failed allocation loses no memory.
 */
#include <gtest/gtest.h>

#include "Basic/Memory.h"
#include "Container/Transpose.h"
#include "MatrixFixtures.h"

using namespace kestrolin;

namespace
{
using Row = std::vector<std::pair<int, double>>;
}

TEST(Transpose, MovesEveryValueWithItsEntryAndTwiceGivesTheSortedSource)
{
  CSRMatrix<double> A(3, 3);
  FillRows(A, {{{3, 13.0}, {2, 12.0}}, {{1, 21.0}}, {{3, 33.0}}}); // row 1 unsorted
  CSRMatrix<double> T(3, 3);
  Transpose(A, T);
  EXPECT_EQ(RowOf(T, 1), (Row{{2, 21.0}}));
  EXPECT_EQ(RowOf(T, 2), (Row{{1, 12.0}}));
  EXPECT_EQ(RowOf(T, 3), (Row{{1, 13.0}, {3, 33.0}}));
  CSRMatrix<double> back(3, 3);
  // Row 1 of A is stored as columns 3, 2 and comes back as 2, 3, because each pass visits its
  // source rows in ascending order.
  Transpose(T, back);
  EXPECT_EQ(RowOf(back, 1), (Row{{2, 12.0}, {3, 13.0}}));
  EXPECT_EQ(RowOf(back, 2), (Row{{1, 21.0}}));
  EXPECT_EQ(RowOf(back, 3), (Row{{3, 33.0}}));
}

TEST(Transpose, EmptyRowsGiveEmptyRowsAndRectangularShapesWork)
{
  // 2 × 4: row 1 empty; columns 1 and 3 receive nothing.
  CSRMatrix<double> A(2, 4);
  FillRows(A, {{}, {{4, 1.0}, {2, 2.0}}});
  CSRMatrix<double> T(4, 2);
  FillRows(T, {{{1, 9.0}}, {{1, 9.0}}, {{1, 9.0}}, {{1, 9.0}}}); // stale contents are replaced
  Transpose(A, T);
  EXPECT_EQ(T.Length(1), 0);
  EXPECT_EQ(RowOf(T, 2), (Row{{2, 2.0}}));
  EXPECT_EQ(T.Length(3), 0);
  EXPECT_EQ(RowOf(T, 4), (Row{{2, 1.0}}));

  CSRMatrix<double> none(0, 0), target(0, 0);
  Transpose(none, target);
  EXPECT_EQ(target.Rows(), 0);
}

TEST(Transpose, RowsWhoseLengthMatchesKeepTheirBlocks)
{
  CSRMatrix<double> A(2, 2);
  FillDense(A, {{1, 2}, {0, 4}});
  CSRMatrix<double> T(2, 2);
  FillRows(T, {{{2, 0.0}}, {{1, 0.0}, {2, 0.0}}}); // lengths 1 and 2, as Aᵀ needs
  const double* values1 = T.Values(1);
  const int* indices2 = T.Indices(2);
  // The pointers were taken before the call, so equality below proves that the blocks were reused
  // and not merely refilled with equal contents.
  Transpose(A, T);
  EXPECT_EQ(T.Values(1), values1);
  EXPECT_EQ(T.Indices(2), indices2);
  EXPECT_EQ(RowOf(T, 1), (Row{{1, 1.0}}));
  EXPECT_EQ(RowOf(T, 2), (Row{{1, 2.0}, {2, 4.0}}));
}

TEST(Transpose, FailedAllocationRaisesMemoryExceptionAndLeaksNothing)
{
  const uint64_t before = Memory::allocated;
  {
    CSRMatrix<double> A(3, 3);
    FillDense(A, {{1, 2, 0}, {0, 3, 4}, {5, 0, 6}});
    CSRMatrix<double> T(3, 3);
    int failures = 0;
    // Each round allows one more allocation to succeed, so every allocation in Transpose gets its
    // turn to fail. T is carried over from the failed rounds and must still accept a complete
    // result.
    for (long successes = 0;; ++successes)
    {
      Memory::FailAfter(successes);
      bool failed = false;
      try
      {
        Transpose(A, T);
      }
      catch (Memory::Exception&)
      {
        failed = true;
      }
      Memory::FailNever();
      if (!failed)
        break;
      ++failures;
    }
    EXPECT_GE(failures, 2);
    EXPECT_EQ(ToDense(T), (std::vector<std::vector<double>>{{1, 0, 5}, {2, 3, 0}, {0, 4, 6}}));
  }
  EXPECT_EQ(Memory::allocated, before);
}

TEST(Convert, ColumnsInAnyOrderGiveSortedRows)
{
  // 3 × 3 by columns: column 1 rows (3, 1), column 2 row 2, column 3 rows (2, 3, 1).
  CSCMatrix<double> K(3, 3);
  const std::vector<std::vector<std::pair<int, double>>> columns = {
    {{3, 31.0}, {1, 11.0}}, {{2, 22.0}}, {{2, 23.0}, {3, 33.0}, {1, 13.0}}};
  for (int j = 1; j <= 3; ++j)
  {
    K.AllocateColumn(j, static_cast<int>(columns[j - 1].size()));
    // AllocateColumn has set the length this loop runs to; K is one-based while the table is
    // zero-based.
    for (int k = 1; k <= K.Length(j); ++k)
    {
      K.Indices(j)[k] = columns[j - 1][k - 1].first;
      K.Values(j)[k] = columns[j - 1][k - 1].second;
    }
  }
  CSRMatrix<double> R(3, 3);
  Convert(K, R);
  EXPECT_EQ(RowOf(R, 1), (Row{{1, 11.0}, {3, 13.0}}));
  EXPECT_EQ(RowOf(R, 2), (Row{{2, 22.0}, {3, 23.0}}));
  EXPECT_EQ(RowOf(R, 3), (Row{{1, 31.0}, {3, 33.0}}));
}
