/*
 * Checks that a List walks in insertion order and takes its memory by the chunk.
 */
#include <gtest/gtest.h>

#include "Basic/Memory.h"
#include "Container/List.h"

using namespace kestrolin;

TEST(List, KeepsInsertionOrderAndDuplicates)
{
  List<int, 8> list;
  for (int v : {4, 4, 1})
    list.AppendLast(v);
  std::vector<int> walk;
  for (auto node = list.First(); node != nullptr; node = node->next)
    walk.push_back(node->value);
  EXPECT_EQ(walk, (std::vector<int>{4, 4, 1}));
  uint64_t oneChunk = Memory::allocated;
  // Three values are in; five more fill the chunk of 8, so the ninth needs another.
  for (int v = 0; v < 5; ++v)
    list.AppendLast(v);
  EXPECT_EQ(Memory::allocated, oneChunk);
  list.AppendLast(9);
  EXPECT_GT(Memory::allocated, oneChunk);
}
