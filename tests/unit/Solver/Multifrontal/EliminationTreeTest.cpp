// The elimination tree, its postorder and the column counts against a dense symbolic
// elimination, on random symmetric patterns: forests, dense rows, chains and empty rows.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Solver/Multifrontal/EliminationTree.h"

using namespace kestrolin;

namespace
{
// The symmetric pattern (no diagonal) as adjacency lists, and its dense symbolic Cholesky:
// column j of L holds j and every i > j reached through eliminated columns.
struct Pattern
{
  int n = 0;
  // Compressed lists: the neighbours of i are adjacency[start[i]] up to, but not including,
  // adjacency[start[i + 1]]. Both directions of every pair are stored.
  std::vector<int> start, adjacency;
  std::vector<std::vector<bool>> filled; // filled[i][j], i ≥ j

  Pattern(int n, double density, int denseRow, unsigned seed) : n(n), start(n + 1, 0), filled(n)
  {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<std::vector<bool>> a(n, std::vector<bool>(n, false));
    // The random number is drawn first in the condition, so each pair uses one draw whether or not
    // it touches the dense row. A denseRow of -1 matches no index.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j)
        if (uniform(random) < density || i == denseRow || j == denseRow)
          a[i][j] = a[j][i] = true;
    for (int i = 0; i < n; ++i)
    {
      for (int j = 0; j < n; ++j)
        if (a[i][j])
          adjacency.push_back(j);
      start[i + 1] = static_cast<int>(adjacency.size());
    }
    for (int i = 0; i < n; ++i)
      filled[i].assign(n, false);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        filled[i][j] = i == j || a[i][j];
    // Eliminating k joins all rows below it that have an entry in column k: entries (1, 0) and (2,
    // 0) create (2, 1). The columns must go in ascending order, as later ones use the fill of
    // earlier ones.
    for (int k = 0; k < n; ++k)
      for (int i = k + 1; i < n; ++i)
        if (filled[i][k])
          for (int j = k + 1; j <= i; ++j)
            if (filled[j][k])
              filled[i][j] = true;
  }
};
}

TEST(EliminationTree, ColumnCountsMatchADenseSymbolicElimination)
{
  struct Case
  {
    int n;
    double density;
    int denseRow;
  };
  unsigned seed = 7;
  // Density 0 leaves isolated vertices, each a root with a count of 1. The seed advances with
  // every repeat, so no two runs share one.
  for (const Case& c : {Case{1, 0.0, -1}, Case{12, 0.0, -1}, Case{30, 0.05, -1},
                        Case{60, 0.03, 17}, Case{80, 0.1, -1}, Case{120, 0.02, 0}})
    for (int repeat = 0; repeat < 3; ++repeat, ++seed)
    {
      const Pattern p(c.n, c.density, c.denseRow, seed);
      const int n = p.n;
      std::vector<int> parent(n + 1), post(n + 1), postOf(n + 1), postParent(n + 1),
        count(n + 1), work(4 * static_cast<size_t>(n) + 1);
      // The four calls form a chain: the tree gives the postorder, both give the labels, and the
      // counts need all of these.
      frontal::EliminationTree(n, p.start.data(), p.adjacency.data(), parent.data(), work.data());
      // All n vertices must be reached, also when the tree is a forest with several roots.
      ASSERT_EQ(frontal::Postorder(n, parent.data(), post.data(), work.data()), n);
      frontal::PostorderLabels(n, parent.data(), post.data(), postOf.data(), postParent.data());
      frontal::ColumnCounts(n, p.start.data(), p.adjacency.data(), post.data(), postOf.data(),
                            postParent.data(), count.data(), work.data());
      for (int j = 0; j < n; ++j)
      {
        // Column j of the dense factor gives both answers: its number of entries, diagonal
        // included, and its first row below the diagonal, which is the parent, or -1 for a root.
        int expected = 0, firstBelow = -1;
        for (int i = j; i < n; ++i)
          if (p.filled[i][j])
          {
            ++expected;
            if (i > j && firstBelow < 0)
              firstBelow = i;
          }
        // Counts are stored by postorder position, parents by original index, so only this lookup
        // goes through postOf.
        EXPECT_EQ(count[postOf[j]], expected) << "n " << n << " seed " << seed << " column " << j;
        EXPECT_EQ(parent[j], firstBelow) << "n " << n << " seed " << seed << " column " << j;
      }
    }
}
