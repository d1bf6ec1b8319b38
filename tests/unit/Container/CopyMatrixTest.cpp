/*
 * Checks that CopyMatrix gives the target its own copy of the rows and reuses blocks whose length
 * already fits.
 */
#include <gtest/gtest.h>

#include "Basic/Memory.h"
#include "Container/CSRMatrix.h"
#include "Container/CopyMatrix.h"

using namespace kestrolin;

TEST(CopyMatrix, CopiesEveryRowAndKeepsBlocksOfUnchangedLength)
{
  CSRMatrix<double> source(3, 3), copy;
  source.AllocateRow(1, 2);
  source.Indices(1)[1] = 1, source.Indices(1)[2] = 3;
  source.Values(1)[1] = 1.5, source.Values(1)[2] = -2;
  source.AllocateRow(3, 1);
  source.Indices(3)[1] = 3, source.Values(3)[1] = 9;
  CopyMatrix(source, copy, 2);
  ASSERT_EQ(copy.Rows(), 3);
  EXPECT_EQ(copy.Columns(), 3);
  EXPECT_EQ(copy.Length(1), 2);
  // Row 2 was never allocated in the source and must come out empty.
  EXPECT_EQ(copy.Length(2), 0);
  EXPECT_EQ(copy.Indices(1)[2], 3);
  EXPECT_EQ(copy.Values(1)[2], -2);
  EXPECT_EQ(copy.Values(3)[1], 9);
  // A second copy reuses the blocks; changing the copy leaves the source alone.
  double* block = copy.Values(1);
  // The changed value shows both that the second copy writes it anew and that the source does not
  // share the block.
  copy.Values(1)[1] = 100;
  uint64_t before = Memory::allocated;
  CopyMatrix(source, copy, 2);
  EXPECT_EQ(Memory::allocated, before);
  // An equal byte count could also come from freeing and allocating again, so the address is
  // compared too.
  EXPECT_EQ(copy.Values(1), block);
  EXPECT_EQ(copy.Values(1)[1], 1.5);
  EXPECT_EQ(source.Values(1)[1], 1.5);
}
