/*
 * Runs FindPairedOrdering on small grid graphs and on graphs of zero and one vertex. Grid builds
 * the 0-based pattern and lends it out through View, so the Grid must outlive the call.
 * ExpectPermutation then checks that order and position are inverse permutations.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Solver/Ordering/PairedOrdering.h"

using namespace kestrolin;

namespace
{
// The 5-point Laplacian pattern on a g × g grid, 0-based rows.
struct Grid
{
  explicit Grid(int g) : n(g * g)
  {
    start.push_back(0);
    for (int y = 0; y < g; ++y)
      for (int x = 0; x < g; ++x)
      {
        const int i = y * g + x;
        // Candidates ascend, so rows come out sorted. The row test stops sideways wrap-around:
        // with g = 3, vertex 3 drops neighbour 2, since 2 / 3 is 0 and y is 1.
        for (int j : {i - g, i - 1, i, i + 1, i + g})
          if (j >= 0 && j < n && (j == i - g || j == i + g || j / g == y))
            column.push_back(j);
        start.push_back(static_cast<int>(column.size()));
      }
  }
  SparseRows View() const { return {n, start.data(), column.data(), nullptr}; }
  int n;
  std::vector<int> start, column;
};

void ExpectPermutation(const std::vector<int>& order, const std::vector<int>& position)
{
  const int n = static_cast<int>(order.size());
  std::vector<bool> seen(n, false);
  for (int k = 0; k < n; ++k)
  {
    // The range asserts come first because order[k] indexes seen and position.
    ASSERT_GE(order[k], 0);
    ASSERT_LT(order[k], n);
    EXPECT_FALSE(seen[order[k]]);
    seen[order[k]] = true;
    EXPECT_EQ(position[order[k]], k);
  }
}
}

TEST(PairedOrdering, OrdersAGridAsAPermutation)
{
  const Grid grid(12);
  std::vector<int> order(grid.n), position(grid.n);
  FindPairedOrdering(grid.View(), nullptr, order.data(), position.data());
  ExpectPermutation(order, position);
}

// Paired neighbours come out adjacent, the lower one first, whatever METIS does with the rest.
TEST(PairedOrdering, KeepsEveryPairAdjacent)
{
  const int g = 10;
  const Grid grid(g);
  std::vector<int> partner(grid.n, -1);
  // Steps of 7 keep the pairs disjoint; i = 49 is skipped because 50 starts the next grid row.
  for (int i = 0; i + 1 < grid.n; i += 7)
    if ((i + 1) % g != 0)
    {
      partner[i] = i + 1;
      partner[i + 1] = i;
    }
  std::vector<int> order(grid.n), position(grid.n);
  FindPairedOrdering(grid.View(), partner.data(), order.data(), position.data());
  ExpectPermutation(order, position);
  for (int i = 0; i < grid.n; ++i)
  {
    if (partner[i] > i)
    {
      EXPECT_EQ(position[partner[i]], position[i] + 1) << "pair " << i;
    }
  }
}

TEST(PairedOrdering, HandlesEmptyAndSingleVertex)
{
  FindPairedOrdering(SparseRows{}, nullptr, nullptr, nullptr);
  const int start[] = {0, 1}, column[] = {0};
  // Starting at -1 makes an output left unwritten fail.
  int order = -1, position = -1;
  FindPairedOrdering({1, start, column, nullptr}, nullptr, &order, &position);
  EXPECT_EQ(order, 0);
  EXPECT_EQ(position, 0);
}
