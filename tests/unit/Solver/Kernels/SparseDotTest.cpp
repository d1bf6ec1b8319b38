/*
 * Checks the sparse dot product on two short ascending index lists and with either one empty.
 */
#include <gtest/gtest.h>

#include "Solver/Kernels/SparseDot.h"

using namespace kestrolin;

TEST(SparseDot, AddsProductsOfCommonIndicesOnly)
{
  // Element 0 is a filler, as entries count from 1.
  const int u[] = {0, 1, 3, 4, 9};
  const double uv[] = {0, 1.0, 2.0, 3.0, 4.0};
  const int v[] = {0, 2, 3, 9, 10};
  const double vv[] = {0, 5.0, 6.0, 7.0, 8.0};
  // Indices 3 and 9 are shared: 12 + 28 = 40.
  EXPECT_EQ(SparseDot(u, uv, 4, v, vv, 4), 2.0 * 6.0 + 4.0 * 7.0);
  EXPECT_EQ(SparseDot(u, uv, 0, v, vv, 4), 0.0);
  EXPECT_EQ(SparseDot(u, uv, 4, v, vv, 0), 0.0);
}
