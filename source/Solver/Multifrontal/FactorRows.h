#pragma once

#include <vector>

#include "Container/CSRMatrix.h"

namespace kestrolin
{
namespace frontal
{
// The pattern of the Cholesky factor L of the pattern of A + Aᵀ, A's rows 1-based in their own
// order, as the direct solvers' analysis finds it (elimination tree and column counts, in time
// about nnz(A)), in untracked memory for reports: the pattern of A + Aᵀ without the diagonal
// (0-based, each row's neighbours in both triangles; repeats do no harm), the tree, and per
// column its entries of L, diagonal included.
struct FactorRows
{
  std::vector<int> start, adjacency;
  std::vector<int> parent;
  std::vector<int> columnCounts;
  long long entries = 0;
};
FactorRows FindFactorRows(const CSRMatrix<double>& A);

// fill(i, j), 0-based with j < i, for every entry of L not in A, row by row: the paths from each
// a_ij, j < i, up the tree towards i.
template <class Fill>
void WalkFill(const FactorRows& rows, Fill fill)
{
  const int n = static_cast<int>(rows.parent.size()) - 1;
  std::vector<int> mark(n, -1), inA(n, -1);
  for (int i = 0; i < n; ++i)
  {
    mark[i] = i;
    for (int p = rows.start[i]; p < rows.start[i + 1]; ++p)
      inA[rows.adjacency[p]] = i;
    for (int p = rows.start[i]; p < rows.start[i + 1]; ++p)
      for (int j = rows.adjacency[p]; j < i && mark[j] != i; j = rows.parent[j])
      {
        mark[j] = i;
        if (inA[j] != i)
          fill(i, j);
      }
  }
}
}
}
