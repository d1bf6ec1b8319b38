#include <gtest/gtest.h>

#include "Basic/Memory.h"
#include "Container/CSRMatrix.h"
#include "Container/ZeroBasedRows.h"

using namespace kestrolin;

// The rows as one 0-based array, with the pattern only or the values too.
TEST(ZeroBasedRows, CopiesTheRowsZeroBased)
{
  CSRMatrix<double> A(3, 3);
  A.AllocateRow(1, 2);
  A.Indices(1)[1] = 1, A.Indices(1)[2] = 3;
  A.Values(1)[1] = 4.0, A.Values(1)[2] = -1.0;
  A.AllocateRow(3, 1);
  A.Indices(3)[1] = 2;
  A.Values(3)[1] = 5.0;
  const ZeroBasedRows rows(A);
  const SparseRows view = rows.View();
  ASSERT_EQ(view.n, 3);
  EXPECT_EQ(rows.Entries(), 3);
  EXPECT_EQ(view.start[1], 2);
  EXPECT_EQ(view.start[2], 2);
  EXPECT_EQ(view.column[1], 2);
  EXPECT_EQ(view.column[2], 1);
  EXPECT_EQ(view.value[2], 5.0);
  EXPECT_EQ(ZeroBasedRows(A, false).View().value, nullptr);
}

// Rows of 2^31 entries in all cannot be indexed by the view's int offsets: refused as out of
// memory before any row is read, where a count cut to 32 bits would size a small block and then
// write past it. (The lengths are set without storage; nothing reads the rows.)
TEST(ZeroBasedRows, RowsPastTwoToThe31EntriesAreRefused)
{
  CSRMatrix<double> A(2, 2);
  A.Length(1) = 1 << 30;
  A.Length(2) = 1 << 30;
  const uint64_t held = Memory::allocated;
  EXPECT_THROW(ZeroBasedRows rows(A), Memory::Exception);
  EXPECT_EQ(Memory::allocated, held);
  A.Length(1) = A.Length(2) = 0;
}
