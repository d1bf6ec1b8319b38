#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "Solver/Multifrontal/FrontTree.h"

using namespace kestrolin;

namespace
{
// Supernodes without amalgamation from per supernode (columns, rows below, parent).
void Tree(const std::vector<std::array<int, 3>>& nodes, frontal::Supernodes& tree)
{
  tree.count = static_cast<int>(nodes.size());
  tree.first.Resize(tree.count + 1);
  tree.parent.Resize(tree.count);
  tree.below.Resize(tree.count);
  int column = 0;
  for (int s = 0; s < tree.count; ++s)
  {
    tree.first.Data()[s] = column;
    column += nodes[s][0];
    tree.below.Data()[s] = nodes[s][1];
    tree.parent.Data()[s] = nodes[s][2];
  }
  tree.first.Data()[tree.count] = column;
}

std::vector<int> FrontOrder(const frontal::Supernodes& tree, bool triangular)
{
  const int count = tree.count;
  std::vector<int> group(count), columns(count), frontOf(count);
  for (int s = 0; s < count; ++s)
  {
    group[s] = s;
    columns[s] = tree.first.Data()[s + 1] - tree.first.Data()[s];
  }
  Vector<int> frontColumn, frontParent;
  Vector<long long> frontStart;
  EXPECT_EQ(frontal::NumberFronts(tree, group.data(), columns.data(), triangular, frontOf.data(),
                                  frontColumn, frontParent, frontStart),
            count);
  return frontOf;
}
}

// The children of a front go in the order that keeps the stack of contribution blocks least: a
// child whose subtree needs more room beyond its own block goes first, whatever its number.
TEST(FrontTree, ChildrenGoByPeakBeyondTheirBlock)
{
  struct Case
  {
    const char* name;
    std::vector<std::array<int, 3>> nodes; // columns, rows below, parent
    std::vector<int> frontOf;
  };
  const Case cases[] = {
    // A small leaf before a large one: the large one moves first.
    {"LargeSecond", {{1, 1, 2}, {5, 3, 2}, {3, 0, -1}}, {1, 0, 2}},
    // Already in order: unchanged.
    {"LargeFirst", {{5, 3, 2}, {1, 1, 2}, {3, 0, -1}}, {0, 1, 2}},
    // A leaf with a large block (0) and a subtree (1 below 2) whose small root holds a small
    // block above a large front: the subtree needs more room beyond its block and goes first.
    {"SubtreeFirst", {{2, 6, 3}, {8, 2, 2}, {1, 1, 3}, {3, 0, -1}}, {2, 0, 1, 3}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    frontal::Supernodes tree;
    Tree(c.nodes, tree);
    EXPECT_EQ(FrontOrder(tree, true), c.frontOf);
  }
}
