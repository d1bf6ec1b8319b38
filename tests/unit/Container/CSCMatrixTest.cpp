/*
 * Checks the sizes of a column matrix and that allocating a column again with equal length keeps
 * its values.
 */
#include <gtest/gtest.h>

#include "Container/CSCMatrix.h"

using namespace kestrolin;

TEST(CSCMatrix, AllocateColumnKeepsEqualLength)
{
  CSCMatrix<double> matrix(4, 2);
  EXPECT_EQ(matrix.Rows(), 4);
  EXPECT_EQ(matrix.Columns(), 2);
  matrix.AllocateColumn(2, 1);
  matrix.Values(2)[1] = 3.0;
  matrix.AllocateColumn(2, 1);
  EXPECT_EQ(matrix.Values(2)[1], 3.0);
}
