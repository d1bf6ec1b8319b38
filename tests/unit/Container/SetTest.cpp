/*
 * Checks that a Set keeps distinct values in ascending order, linked both ways, and allocates in
 * chunks that are given back on destruction.
 */
#include <gtest/gtest.h>

#include "Basic/Memory.h"
#include "Container/Set.h"

using namespace kestrolin;

TEST(Set, OrderedDistinctValuesInChunks)
{
  uint64_t before = Memory::allocated;
  {
    Set<int, 16> set;
    for (int v : {3, 1, 2, 3, 1, 5, -2})
      set.Append(v);
    EXPECT_EQ(set.Count(), 5);
    std::vector<int> walk;
    for (auto node = set.First(); node != nullptr; node = node->next)
      walk.push_back(node->value);
    EXPECT_EQ(walk, (std::vector<int>{-2, 1, 2, 3, 5}));
    std::vector<int> back;
    for (auto node = set.Last(); node != nullptr; node = node->previous)
      back.push_back(node->value);
    EXPECT_EQ(back, (std::vector<int>{5, 3, 2, 1, -2}));
    uint64_t oneChunk = Memory::allocated;
    // Five distinct values plus 10 to 20, eleven more, fill the 16 places of the first chunk; 100
    // is the seventeenth.
    for (int v = 10; v < 21; ++v)
      set.Append(v);
    EXPECT_EQ(Memory::allocated, oneChunk);
    set.Append(100);
    EXPECT_GT(Memory::allocated, oneChunk);
  }
  EXPECT_EQ(Memory::allocated, before);
}
