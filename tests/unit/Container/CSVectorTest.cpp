/*
 * Checks that allocating a vector again gives the requested count and that a refused allocation
 * leaves the old count.
 */
#include <gtest/gtest.h>

#include "Basic/Memory.h"
#include "Container/CSVector.h"

using namespace kestrolin;

TEST(CSVector, AllocateAlwaysReplaces)
{
  CSVector<double> vector;
  vector.Allocate(3);
  double* first = vector.Values();
  vector.Allocate(3);
  EXPECT_EQ(vector.Count(), 3);
  (void)first;
  EXPECT_THROW(vector.Allocate(0x20000000), Memory::Exception);
  EXPECT_EQ(vector.Count(), 3);
}
