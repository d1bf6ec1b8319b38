/*
 * Checks that CopyRowsToColumns turns row i of a CSR matrix into column i of a CSC matrix with the
 * entries in their stored order, and that an allocation failure inside it surfaces as
 * Memory::Exception.
 */
#include <gtest/gtest.h>

#include "Basic/Memory.h"
#include "Container/CopyRowsToColumns.h"
#include "MatrixFixtures.h"

using namespace kestrolin;

namespace
{
using Row = std::vector<std::pair<int, double>>;
}

TEST(CopyRowsToColumns, ColumnIReceivesRowIUnchanged)
{
  CSRMatrix<double> A(3, 3);
  FillRows(A, {{{3, 1.5}, {1, 2.5}}, {}, {{2, -1.0}}});
  CSCMatrix<double> K(3, 3);
  CopyRowsToColumns(A, K);
  ASSERT_EQ(K.Length(1), 2);
  EXPECT_EQ(K.Indices(1)[1], 3);
  EXPECT_EQ(K.Values(1)[1], 1.5);
  EXPECT_EQ(K.Indices(1)[2], 1);
  EXPECT_EQ(K.Values(1)[2], 2.5);
  EXPECT_EQ(K.Length(2), 0);
  ASSERT_EQ(K.Length(3), 1);
  EXPECT_EQ(K.Indices(3)[1], 2);
  EXPECT_EQ(K.Values(3)[1], -1.0);

  // No rows: the target stays as it was.
  CSRMatrix<double> none(0, 0);
  CopyRowsToColumns(none, K);
  EXPECT_EQ(K.Length(1), 2);
}

TEST(CopyRowsToColumns, FailureInAWorkerReachesTheCaller)
{
  // Enough columns that K needs several slabs: the second fails in a worker.
  const int n = 2000;
  CSRMatrix<double> A(n, n);
  EntryRows rows(n);
  for (int i = 1; i <= n; ++i)
    rows[i - 1] = {{i, 1.0}};
  FillRows(A, rows);
  CSCMatrix<double> K(n, n);
  // Armed after A and K are built, so the one allocation allowed to succeed is counted from the
  // copy itself; the next one fails.
  Memory::FailAfter(1);
  EXPECT_THROW(CopyRowsToColumns(A, K), Memory::Exception);
  Memory::FailNever();
}
