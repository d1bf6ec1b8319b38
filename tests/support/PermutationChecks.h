/*
 * Checks two 1-based index vectors against each other in one pass, using a table of values already
 * seen to catch duplicates.
 */
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Container/Vector.h"

// permutation and inverse are mutual inverse permutations of 1 .. n.
inline void ExpectMutualInverses(const kestrolin::Vector<int>& permutation,
                                 const kestrolin::Vector<int>& inverse, int n)
{
  ASSERT_EQ(permutation.Count(), n);
  ASSERT_EQ(inverse.Count(), n);
  std::vector<bool> seen(n + 1, false);
  for (int i = 1; i <= n; ++i)
  {
    // The range is asserted first because this value then indexes seen and inverse.
    ASSERT_GE(permutation[i], 1);
    ASSERT_LE(permutation[i], n);
    EXPECT_FALSE(seen[permutation[i]]) << "vertex " << permutation[i] << " placed twice";
    seen[permutation[i]] = true;
    EXPECT_EQ(inverse[permutation[i]], i);
    EXPECT_EQ(permutation[inverse[i]], i);
  }
}
