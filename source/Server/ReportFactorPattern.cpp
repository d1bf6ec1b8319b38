#include "Server/ReportFactorPattern.h"

#include "Solver/Multifrontal/EliminationTree.h"

namespace kestrolin
{
namespace ReportPage
{
FactorPattern WalkFactorPattern(const CSRMatrix<double>& A, bool upperToo, long long most)
{
  FactorPattern pattern;
  const int n = A.Rows();
  pattern.fill.Reset(n);
  // The pattern of A + Aᵀ without the diagonal, 0-based, each row's neighbours in both triangles
  // (repeats do no harm below). The scratch is the report's own, untracked.
  std::vector<int> start(static_cast<size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i)
  {
    const int* columns = A.Indices(i);
    for (int k = 1; k <= A.Length(i); ++k)
      if (columns[k] != i)
      {
        ++start[static_cast<size_t>(i)];
        ++start[static_cast<size_t>(columns[k])];
      }
  }
  for (int i = 1; i <= n; ++i)
    start[i] += start[i - 1];
  std::vector<int> adjacency(static_cast<size_t>(start[n]));
  {
    std::vector<int> at(start.begin(), start.end() - 1);
    for (int i = 1; i <= n; ++i)
    {
      const int* columns = A.Indices(i);
      for (int k = 1; k <= A.Length(i); ++k)
        if (columns[k] != i)
        {
          adjacency[static_cast<size_t>(at[i - 1]++)] = columns[k] - 1;
          adjacency[static_cast<size_t>(at[columns[k] - 1]++)] = i - 1;
        }
    }
  }
  // The elimination tree, its postorder and the column counts, as the direct solvers find them.
  std::vector<int> parent(n + 1), post(n + 1), postOf(n + 1), postParent(n + 1), count(n + 1),
    work(4 * static_cast<size_t>(n) + 1);
  frontal::TreeAndColumnCounts(n, start.data(), adjacency.data(), parent.data(), post.data(),
                               postOf.data(), postParent.data(), count.data(), work.data());
  pattern.columnCounts.resize(n);
  for (int j = 0; j < n; ++j)
  {
    pattern.columnCounts[j] = count[postOf[j]];
    pattern.entries += pattern.columnCounts[j];
  }
  pattern.countsKnown = true;
  if (pattern.entries > most)
    return pattern;
  // Row i of L: the paths from each a_ij, j < i, up the tree towards i; the entries not in A are
  // fill.
  std::vector<int> mark(n, -1), inA(n, -1);
  for (int i = 0; i < n; ++i)
  {
    mark[i] = i;
    for (int p = start[i]; p < start[i + 1]; ++p)
      inA[adjacency[p]] = i;
    for (int p = start[i]; p < start[i + 1]; ++p)
      for (int j = adjacency[p]; j < i && mark[j] != i; j = parent[j])
      {
        mark[j] = i;
        if (inA[j] != i)
        {
          ++pattern.fillEntries;
          pattern.fill.Add(i, j);
          if (upperToo)
            pattern.fill.Add(j, i);
        }
      }
  }
  pattern.complete = true;
  return pattern;
}
}
}
