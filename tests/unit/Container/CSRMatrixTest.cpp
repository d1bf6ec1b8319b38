/*
 * Checks how a row matrix allocates, resizes, searches and sorts its rows, counted from 1 like the
 * entries within them. Much of it concerns memory: the allocated count shows whether blocks go
 * back, and FailAfter makes a later allocation fail so that the state after an exception can be
 * checked. Each FailAfter is followed by FailNever, or the failure would reach later allocations.
 */
#include <gtest/gtest.h>

#include "Basic/Memory.h"
#include "Container/CSCMatrix.h"
#include "Container/CSRMatrix.h"

using namespace kestrolin;

TEST(CSRMatrix, AllocateRowKeepsOrReplaces)
{
  CSRMatrix<double> matrix(3, 3);
  matrix.AllocateRow(2, 2);
  matrix.Values(2)[1] = 4.0;
  // The address tells a kept block from a new one that happens to hold the same values.
  double* kept = matrix.Values(2);
  matrix.AllocateRow(2, 2);
  EXPECT_EQ(matrix.Values(2), kept);
  EXPECT_EQ(matrix.Values(2)[1], 4.0);
  matrix.AllocateRow(2, 0);
  EXPECT_EQ(matrix.Length(2), 0);
  // A row allocated with length 0 has a pointer that is not null, unlike a row that was never
  // allocated.
  EXPECT_NE(matrix.Values(2), nullptr);
}

TEST(CSRMatrix, ResizeReleasesEveryRow)
{
  uint64_t before = Memory::allocated;
  CSRMatrix<double> matrix;
  matrix.Resize(5, 5);
  // The bytes of the row tables alone; a Resize to the same size must come back to exactly this
  // count.
  uint64_t tables = Memory::allocated;
  for (int i = 1; i <= 5; ++i)
    matrix.AllocateRow(i, i);
  matrix.Resize(5, 5);
  EXPECT_EQ(Memory::allocated, tables);
  matrix.Resize(0, 0);
  matrix.SortAllRows();
  EXPECT_GE(Memory::allocated, before);
}

TEST(CSRMatrix, FailedAllocationLeavesMatrixUnchanged)
{
  CSRMatrix<double> matrix(2, 2);
  // 2^29 doubles would take 4 GiB.
  EXPECT_THROW(matrix.AllocateRow(1, 0x20000000), Memory::Exception);
  EXPECT_EQ(matrix.Length(1), 0);
  Memory::FailAfter(0);
  EXPECT_THROW(matrix.AllocateRow(1, 3), Memory::Exception);
  Memory::FailNever();
  EXPECT_EQ(matrix.Length(1), 0);
  EXPECT_EQ(matrix.Values(1), nullptr);
  // Lets two allocations succeed and fails the third, so Resize breaks off partway and must still
  // leave the old 2 rows in place.
  Memory::FailAfter(2);
  EXPECT_THROW(matrix.Resize(4, 4), Memory::Exception);
  Memory::FailNever();
  EXPECT_EQ(matrix.Rows(), 2);
}

TEST(CSRMatrix, LinesOfOneMatrixDoNotOverlap)
{
  // Rows allocated from two threads at once, with lengths that cross several slabs.
  const int n = 3000;
  CSRMatrix<double> matrix(n, n);
#pragma omp parallel for num_threads(2) schedule(dynamic, 7)
  // Small chunks handed out dynamically mix the rows of both threads, which makes them allocate
  // side by side.
  for (int i = 1; i <= n; ++i)
  {
    const int length = i % 11;
    matrix.AllocateRow(i, length);
    for (int k = 1; k <= length; ++k)
    {
      // Each row is filled with its own number, so an overlap shows in the second pass as the
      // number of another row.
      matrix.Indices(i)[k] = i;
      matrix.Values(i)[k] = -i;
    }
  }
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= matrix.Length(i); ++k)
    {
      ASSERT_EQ(matrix.Indices(i)[k], i);
      ASSERT_EQ(matrix.Values(i)[k], -i);
    }
}

TEST(CSRMatrix, ResizingOneRowAgainAndAgainHoldsOneBlock)
{
  const uint64_t before = Memory::allocated;
  {
    CSRMatrix<double> matrix(2, 2000);
    matrix.AllocateRow(1, 1);
    matrix.AllocateRow(2, 1);
    matrix.Values(2)[1] = 7.0;
    const uint64_t filled = Memory::allocated;
    // The lengths run from 1 to 1000. Keeping each replaced block would hold about 500,000
    // entries, some 6 MB at 12 bytes each, far above the bound of about 24 kB.
    for (int round = 0; round < 1000; ++round)
      matrix.AllocateRow(1, 1 + round % 2000);
    // The replaced blocks went back: at most the last row block is held beyond the first fill.
    EXPECT_LE(Memory::allocated, filled + 2000 * (sizeof(double) + sizeof(int)) + 64);
    EXPECT_EQ(matrix.Values(2)[1], 7.0);
    // A failed replacement keeps the row as it was.
    matrix.Values(1)[1] = 3.0;
    const int length = matrix.Length(1);
    Memory::FailAfter(0);
    // One entry more than the row has, because an equal length would keep the block and allocate
    // nothing.
    EXPECT_THROW(matrix.AllocateRow(1, length + 1), Memory::Exception);
    Memory::FailNever();
    EXPECT_EQ(matrix.Length(1), length);
    EXPECT_EQ(matrix.Values(1)[1], 3.0);
  }
  EXPECT_EQ(Memory::allocated, before);
}

TEST(CSRMatrix, FindInRow)
{
  CSRMatrix<double> matrix(2, 10);
  int columns[] = {2, 5, 9};
  matrix.AllocateRow(1, 3);
  for (int k = 1; k <= 3; ++k)
    matrix.Indices(1)[k] = columns[k - 1];
  // Positions count from 1 and 0 means not found: column 1 lies before the stored ones, 3 between
  // them and 10 after them.
  struct { int column, position; } cases[] = {{2, 1}, {5, 2}, {9, 3}, {1, 0}, {3, 0}, {10, 0}};
  for (auto c : cases)
    EXPECT_EQ(matrix.FindInRow(1, c.column), c.position) << c.column;
  // Row 2 was never allocated and must be searched without touching its null pointers.
  EXPECT_EQ(matrix.FindInRow(2, 1), 0);
}

TEST(CSRMatrix, SortRowMovesValuesAndSortRowPatternDoesNot)
{
  CSRMatrix<double> matrix(2, 5);
  for (int i = 1; i <= 2; ++i)
  {
    matrix.AllocateRow(i, 5);
    for (int k = 1; k <= 5; ++k)
    {
      matrix.Indices(i)[k] = 6 - k;
      matrix.Values(i)[k] = 10.0 * (6 - k);
    }
  }
  // Both rows start with columns 5 to 1 and values of ten times the column. SortRow keeps the
  // pairs together; SortRowPattern sorts the columns only, so column 1 of row 2 ends up beside 50.
  matrix.SortRow(1);
  matrix.SortRowPattern(2);
  for (int k = 1; k <= 5; ++k)
  {
    EXPECT_EQ(matrix.Indices(1)[k], k);
    EXPECT_EQ(matrix.Values(1)[k], 10.0 * k);
    EXPECT_EQ(matrix.Indices(2)[k], k);
    EXPECT_EQ(matrix.Values(2)[k], 10.0 * (6 - k));
  }
}

TEST(CSRMatrix, SortAllRowsSortsLongRows)
{
  CSRMatrix<double> matrix(3, 200);
  for (int i = 1; i <= 3; ++i)
  {
    matrix.AllocateRow(i, 200);
    for (int k = 1; k <= 200; ++k)
    {
      // 37 and 200 have no common factor, so each column from 1 to 200 occurs once, in mixed
      // order: row 1 starts with 39, 76.
      matrix.Indices(i)[k] = (k * 37 + i) % 200 + 1;
      matrix.Values(i)[k] = matrix.Indices(i)[k];
    }
  }
  matrix.SortAllRows();
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 200; ++k)
    {
      EXPECT_EQ(matrix.Indices(i)[k], k);
      EXPECT_EQ(matrix.Values(i)[k], k);
    }
}

// The row tables hold n lengths and two tables of n pointers: a count whose pointer tables would
// need 4 GiB or more is refused before anything is allocated (the first table would otherwise be
// taken, so the peak would rise by gigabytes before the refusal).
TEST(CSRMatrix, CountsWhosePointerTablesReach4GiBAreRefusedBeforeAllocating)
{
  CSRMatrix<double> matrix(2, 2);
  // The first count is the smallest refused one, as 2^29 pointers of 8 bytes are exactly 4 GiB;
  // the last is the largest int.
  for (int n : {0x20000000, 0x3FFFFFFF, 0x7FFFFFFF})
  {
    const uint64_t peak = Memory::peak;
    const uint64_t held = Memory::allocated;
    Memory::FailAfter(1); // keeps a faulty guard from taking more than one table
    EXPECT_THROW(matrix.Resize(n, n), Memory::Exception) << n;
    Memory::FailNever();
    // The peak also reveals a table that was taken and given back, which the allocated count alone
    // would miss.
    EXPECT_EQ(Memory::peak, peak) << n;
    EXPECT_EQ(Memory::allocated, held) << n;
    EXPECT_EQ(matrix.Rows(), 2);
  }
  EXPECT_THROW(CSCMatrix<double>(1, 0x20000000), Memory::Exception); // 2^29 columns
}
