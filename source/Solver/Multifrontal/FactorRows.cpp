/*
 * Builds the 0-based symmetric pattern of a 1-based matrix in a counting and a filling pass, then
 * runs the elimination tree analysis on it.
 */
#include "Solver/Multifrontal/FactorRows.h"

#include "Solver/Multifrontal/EliminationTree.h"

namespace kestrolin
{
namespace frontal
{
FactorRows FindFactorRows(const CSRMatrix<double>& A)
{
  FactorRows rows;
  const int n = A.Rows();
  std::vector<int>& start = rows.start;
  start.assign(static_cast<size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i)
  {
    const int* columns = A.Indices(i);
    for (int k = 1; k <= A.Length(i); ++k)
      if (columns[k] != i)
      {
        // Row i is counted in slot i, one past its 0-based index, so the running sum leaves each
        // row's start in place.
        ++start[static_cast<size_t>(i)];
        ++start[static_cast<size_t>(columns[k])];
      }
  }
  for (int i = 1; i <= n; ++i)
    start[i] += start[i - 1];
  rows.adjacency.resize(static_cast<size_t>(start[n]));
  {
    std::vector<int> at(start.begin(), start.end() - 1);
    for (int i = 1; i <= n; ++i)
    {
      const int* columns = A.Indices(i);
      for (int k = 1; k <= A.Length(i); ++k)
        if (columns[k] != i)
        {
          // Entry (3, 1) puts 0 into row 2 and 2 into row 0.
          rows.adjacency[static_cast<size_t>(at[i - 1]++)] = columns[k] - 1;
          rows.adjacency[static_cast<size_t>(at[columns[k] - 1]++)] = i - 1;
        }
    }
  }
  // WalkFill takes n as parent.size() − 1, so the extra slot must stay.
  rows.parent.resize(static_cast<size_t>(n) + 1);
  std::vector<int> post(n + 1), postOf(n + 1), postParent(n + 1), count(n + 1),
    work(4 * static_cast<size_t>(n) + 1);
  TreeAndColumnCounts(n, start.data(), rows.adjacency.data(), rows.parent.data(), post.data(),
                      postOf.data(), postParent.data(), count.data(), work.data());
  rows.columnCounts.resize(n);
  for (int j = 0; j < n; ++j)
  {
    // count is in postorder labels; postOf leads back to A's own column order.
    rows.columnCounts[j] = count[postOf[j]];
    rows.entries += rows.columnCounts[j];
  }
  return rows;
}
}
}
