/*
 * Factorises a dense n×n matrix in place, stored by rows, and solves for one right-hand side,
 * which the solution overwrites. In both factorisations step k finishes column k and then
 * subtracts its contribution from the rows below, which ForRows may share among threads. A pivot
 * of size up to `tiny` is counted and set to exactly 0; the solves test for that zero and give the
 * unknown the value 0 instead of dividing.
 */
#include "Solver/Multifrontal/DenseFactorization.h"

#include <math.h>

#include <algorithm>

#include "Solver/Kernels/ParallelWork.h"

namespace kestrolin
{
namespace
{
// body(r) for r = 0 … rows − 1, on the threads in guided chunks when `work` pays for them.
// Each body writes only its own row.
template <class Body>
void ForRows(int threads, long long work, int rows, Body body)
{
  if (threads <= 1 || work < kParallelWork)
  {
    for (int r = 0; r < rows; ++r)
      body(r);
    return;
  }
#pragma omp parallel for num_threads(threads) schedule(guided) firstprivate(body)
  for (int r = 0; r < rows; ++r)
    body(r);
}

// Column k of F below the diagonal := 0, the diagonal too: a zero pivot.
void DropPivot(double* F, int n, int k)
{
  // With the column cleared, step k has nothing to subtract from later rows, so the callers skip
  // its update. The cast keeps the index from overflowing int once n exceeds 46340.
  F[static_cast<long long>(k) * n + k] = 0.0;
  for (int i = k + 1; i < n; ++i)
    F[static_cast<long long>(i) * n + k] = 0.0;
}
}

// Works on the lower triangle only. A pivot below −tiny returns false and leaves F partly
// factorised. `zeroPivots` is added to, not reset. For lower rows (4) and (2, 5): l00 = 2, l10 =
// 1, the next pivot is 5 − 1·1 = 4 and l11 = 2.
bool FactorDenseCholesky(double* F, int n, double tiny, int threads, int& zeroPivots)
{
  for (int k = 0; k < n; ++k)
  {
    double* rowK = F + static_cast<long long>(k) * n;
    const double akk = rowK[k];
    if (akk < -tiny)
      return false;
    if (akk <= tiny)
    {
      ++zeroPivots;
      DropPivot(F, n, k);
      continue;
    }
    const double lkk = sqrt(akk);
    rowK[k] = lkk;
    // The whole column must be divided first, since the update of row i also reads l_jk from other
    // rows.
    for (int i = k + 1; i < n; ++i)
      F[static_cast<long long>(i) * n + k] /= lkk;
    // a_ij −= l_ik·l_jk for k < j ≤ i; row i is one thread's.
    const int rest = n - k - 1;
    ForRows(threads, static_cast<long long>(rest) * rest / 2, rest, [=](int r) {
      const int i = k + 1 + r;
      double* rowI = F + static_cast<long long>(i) * n;
      const double lik = rowI[k];
      if (lik == 0.0)
        return;
      for (int j = k + 1; j <= i; ++j)
        rowI[j] -= lik * F[static_cast<long long>(j) * n + k];
    });
  }
  return true;
}

void FactorDenseLU(double* F, int n, int* swap, double tiny, int threads, int& zeroPivots)
{
  for (int k = 0; k < n; ++k)
  {
    int p = k;
    double best = fabs(F[static_cast<long long>(k) * n + k]);
    for (int i = k + 1; i < n; ++i)
    {
      const double candidate = fabs(F[static_cast<long long>(i) * n + k]);
      if (candidate > best)
      {
        best = candidate;
        p = i;
      }
    }
    swap[k] = p;
    double* rowK = F + static_cast<long long>(k) * n;
    // Whole rows are exchanged, earlier multipliers included, so SolveDenseLU can apply all swaps
    // before its forward sweep. For rows (1, 2) and (4, 4): swap[0] = 1, the multiplier is 0.25
    // and the last pivot 2 − 0.25·4 = 1.
    if (p != k)
      std::swap_ranges(rowK, rowK + n, F + static_cast<long long>(p) * n);
    if (best <= tiny)
    {
      ++zeroPivots;
      DropPivot(F, n, k);
      continue;
    }
    const double inverse = 1.0 / rowK[k];
    const int rest = n - k - 1;
    ForRows(threads, static_cast<long long>(rest) * rest, rest, [=](int r) {
      double* rowI = F + static_cast<long long>(k + 1 + r) * n;
      const double lik = rowI[k] * inverse;
      rowI[k] = lik;
      if (lik == 0.0)
        return;
      for (int j = k + 1; j < n; ++j)
        rowI[j] -= lik * rowK[j];
    });
  }
}

void SolveDenseCholesky(const double* F, int n, double* x)
{
  // L·y = x, then Lᵀ·x = y by columns of Lᵀ (rows of L).
  for (int i = 0; i < n; ++i)
  {
    const double* row = F + static_cast<long long>(i) * n;
    double s = x[i];
    for (int k = 0; k < i; ++k)
      s -= row[k] * x[k];
    x[i] = row[i] == 0.0 ? 0.0 : s / row[i];
  }
  for (int i = n - 1; i >= 0; --i)
  {
    const double* row = F + static_cast<long long>(i) * n;
    x[i] = row[i] == 0.0 ? 0.0 : x[i] / row[i];
    const double xi = x[i];
    for (int k = 0; k < i; ++k)
      x[k] -= row[k] * xi;
  }
}

void SolveDenseLU(const double* F, int n, const int* swap, double* x)
{
  for (int k = 0; k < n; ++k)
    if (swap[k] != k)
      std::swap(x[k], x[swap[k]]);
  for (int i = 0; i < n; ++i)
  {
    const double* row = F + static_cast<long long>(i) * n;
    double s = x[i];
    for (int k = 0; k < i; ++k)
      s -= row[k] * x[k];
    // No division: the diagonal of L is 1 and not stored, as F's diagonal holds U's.
    x[i] = s;
  }
  for (int i = n - 1; i >= 0; --i)
  {
    const double* row = F + static_cast<long long>(i) * n;
    double s = x[i];
    for (int k = i + 1; k < n; ++k)
      s -= row[k] * x[k];
    x[i] = row[i] == 0.0 ? 0.0 : s / row[i];
  }
}
}
