/*
 * Applies the inverse of the factorized matrix in two sweeps over the fronts: up the tree with
 * children before parents, then down with parents before children. The vector w carries the
 * permuted right-hand side in and the solution out. On the way up a front leaves in
 * solveContribution what its parent must add; on the way down it reads its ancestors' finished
 * unknowns from w. For LDLT the division by D ends the upward step, so the downward one handles Lᵀ
 * alone.
 */
#include "Solver/Multifrontal/MultifrontalFactorization.h"

#include <omp.h>

#include <algorithm>

namespace kestrolin
{
// z must hold 2m entries: the front's vector in pivot order, then the same rows before pivoting.
// The children must have been processed already, since their contributions are read here.
void MultifrontalFactorization::ForwardFront(int f, double* w, double* z)
{
  const long long start = frontStart.Data()[f];
  const int m = static_cast<int>(frontStart.Data()[f + 1] - start);
  const int first = frontColumn.Data()[f];
  const int k = frontColumn.Data()[f + 1] - first;
  const long long mm = m;
  const int* I = frontIndex.Data() + start;
  const int* order = pivotOrder.Data() + first;
  const double* L = factors.Data() + factorOffset.Data()[f];
  // The front's rows: the right-hand side of its own, the children's contributions.
  double* rows = z + m;
  for (int t = 0; t < k; ++t)
    rows[t] = w[I[t]];
  std::fill(rows + k, rows + m, 0.0);
  for (int e = childStart.Data()[f]; e < childStart.Data()[f + 1]; ++e)
  {
    const int child = childList.Data()[e];
    const long long childStart = frontStart.Data()[child];
    const int childK = frontColumn.Data()[child + 1] - frontColumn.Data()[child];
    const int s = static_cast<int>(frontStart.Data()[child + 1] - childStart) - childK;
    const int* rel = relative.Data() + childStart + childK;
    // frontStart counts the rows m of the earlier fronts and frontColumn their pivots k, so the
    // difference is the sum of m − k. After fronts with m = 5, k = 2 and m = 4, k = 3 the offset
    // is 9 − 5 = 4 = 3 + 1.
    const double* v = solveContribution.Data() + (childStart - frontColumn.Data()[child]);
    for (int i = 0; i < s; ++i)
      rows[rel[i]] += v[i];
  }
  for (int i = 0; i < k; ++i)
    z[i] = rows[order[i]];
  std::copy(rows + k, rows + m, z + k);
  const bool lu = kind == FrontalKind::LU;
  auto column = [&](int j) { return lu ? L + j * mm : LowerColumn(L, mm, j); };
  const int* size = lu ? nullptr : pivotSize.Data() + first;
  for (int j = 0; j < k; ++j)
  {
    const double zj = z[j];
    if (zj == 0.0)
      continue;
    const double* lj = column(j);
    // In a 2×2 pivot, entry j + 1 of column j belongs to D, not L, so the elimination starts at j
    // + 2. Running on to m builds the parent's contribution from z[k] onwards.
    for (int i = size != nullptr && size[j] == 2 ? j + 2 : j + 1; i < m; ++i)
      z[i] -= lj[i] * zj;
  }
  std::copy(z + k, z + m, solveContribution.Data() + (start - first));
  if (kind == FrontalKind::LDLT)
    for (int j = 0; j < k;)
    {
      if (size[j] == 2)
      {
        // Solves with the 2×2 block by Cramer's rule: for a = 2, b = 1, c = 3 and z = (4, 7), det
        // is 5 and the result (1, 2).
        const double a = column(j)[j], b = column(j)[j + 1], c = column(j + 1)[j + 1];
        const double det = a * c - b * b;
        const double z0 = z[j], z1 = z[j + 1];
        z[j] = (c * z0 - b * z1) / det;
        z[j + 1] = (a * z1 - b * z0) / det;
        j += 2;
      }
      else
      {
        z[j] /= column(j)[j];
        j += 1;
      }
    }
  for (int i = 0; i < k; ++i)
    w[I[order[i]]] = z[i];
}

void MultifrontalFactorization::BackwardFront(int f, double* w, double* z) const
{
  const long long start = frontStart.Data()[f];
  const int m = static_cast<int>(frontStart.Data()[f + 1] - start);
  const int first = frontColumn.Data()[f];
  const int k = frontColumn.Data()[f + 1] - first;
  const long long mm = m;
  const int* I = frontIndex.Data() + start;
  const int* order = pivotOrder.Data() + first;
  const double* F = factors.Data() + factorOffset.Data()[f];
  if (kind == FrontalKind::LU)
  {
    // z = U11⁻¹·(z − U12·x2), the pivots' values stored at their columns' places.
    for (int i = 0; i < k; ++i)
      z[i] = w[I[order[i]]];
    const double* U12 = F + mm * k;
    for (int c = k; c < m; ++c)
    {
      const double xc = w[I[c]];
      if (xc == 0.0)
        continue;
      const double* column = U12 + static_cast<long long>(c - k) * k;
      for (int i = 0; i < k; ++i)
        z[i] -= column[i] * xc;
    }
    for (int j = k - 1; j >= 0; --j)
    {
      const double* column = F + j * mm;
      const double zj = z[j] / column[j];
      z[j] = zj;
      for (int i = 0; i < j; ++i)
        z[i] -= column[i] * zj;
    }
    // LU pivoting moved rows, not columns, so unknown i goes to its own column I[i]; the LDLT code
    // below permutes both sides alike and writes through order.
    for (int i = 0; i < k; ++i)
      w[I[i]] = z[i];
    return;
  }
  for (int i = 0; i < k; ++i)
    z[i] = w[I[order[i]]];
  for (int t = k; t < m; ++t)
    z[t] = w[I[t]];
  const int* size = pivotSize.Data() + first;
  for (int j = k - 1; j >= 0; --j)
  {
    const double* column = LowerColumn(F, mm, j);
    double sum = z[j];
    for (int i = size[j] == 2 ? j + 2 : j + 1; i < m; ++i)
      sum -= column[i] * z[i];
    z[j] = sum;
  }
  for (int i = 0; i < k; ++i)
    w[I[order[i]]] = z[i];
}

void MultifrontalFactorization::Solve(const double* b, double* x, int threads)
{
  PrepareSolve();
  // solveScratch is divided by thread number, so the count must not exceed the threads it was laid
  // out for.
  threads = std::max(1, std::min(threads, solveThreads));
  double* w = solveWork.Data();
  const int* perm = permutation.Data();
  for (int c = 0; c < n; ++c)
    w[c] = b[perm[c]];
  // Forward: the subtrees, then the fronts above them; backward the other way round. Each front
  // writes only its own columns' entries of w and its own contribution.
  const int* roots = subtreeRoots.Data();
  const int* top = inTop.Data();
  const long long scratch = 2LL * largestFront;
  if (subtreeCount > 0)
  {
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    // Postorder makes a subtree the contiguous range from subtreeFirst to its root, so ascending
    // order meets children before parents.
    for (int r = 0; r < subtreeCount; ++r)
      for (int f = subtreeFirst.Data()[roots[r]]; f <= roots[r]; ++f)
        ForwardFront(f, w, solveScratch.Data() + scratch * omp_get_thread_num());
  }
  for (int f = 0; f < fronts; ++f)
    if (top[f])
      ForwardFront(f, w, solveScratch.Data());
  for (int f = fronts - 1; f >= 0; --f)
    if (top[f])
      BackwardFront(f, w, solveScratch.Data());
  if (subtreeCount > 0)
  {
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int r = 0; r < subtreeCount; ++r)
      for (int f = roots[r]; f >= subtreeFirst.Data()[roots[r]]; --f)
        BackwardFront(f, w, solveScratch.Data() + scratch * omp_get_thread_num());
  }
  for (int c = 0; c < n; ++c)
    x[perm[c]] = w[c];
}
}
