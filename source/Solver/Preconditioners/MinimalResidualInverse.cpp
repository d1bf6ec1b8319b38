// The nonsymmetric sparse approximate inverse (declared in SparseApproximateInverse.h).
#include <omp.h>

#include "Basic/ParallelRegion.h"
#include "Basic/Trace.h"
#include "Container/CopyRowsToColumns.h"
#include "Container/Transpose.h"
#include "Container/Vector.h"
#include "Solver/Preconditioners/SparseApproximateInverse.h"
#include "Solver/Kernels/LineLoops.h"
#include "Solver/Kernels/SparseDot.h"

namespace kestrolin
{
namespace
{
inline double RowDot(const CSRMatrix<double>& A, int i, const int* indices, const double* values,
                     int count)
{
  return SparseDot(A.Indices(i), A.Values(i), A.Length(i), indices, values, count);
}

// α = Σ a_ij² / Σ (A·Aᵀ)_ij² over the stored entries (i, j) of A: the scaling that minimises
// ‖I − α·A·Aᵀ‖ on A's pattern. On several threads the rows go in fixed blocks whose sums are
// added in block order, so that α does not depend on which thread took which rows.
double InitialScale(const CSRMatrix<double>& A, int threads)
{
  const int n = A.Rows();
  auto addRow = [&A](int i, double& sumA, double& sumB) {
    const int* columns = A.Indices(i);
    const double* values = A.Values(i);
    for (int k = 1; k <= A.Length(i); ++k)
    {
      const int j = columns[k];
      const double c = RowDot(A, i, A.Indices(j), A.Values(j), A.Length(j));
      sumA += values[k] * values[k];
      sumB += c * c;
    }
  };
  double sumA = 0.0, sumB = 0.0;
  if (threads <= 1)
    for (int i = 1; i <= n; ++i)
      addRow(i, sumA, sumB);
  else
  {
    PairSum sums[kMostSumBlocks];
    const int blocks = SumBlockCount<Schedule::Guided>(threads, n);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int k = 0; k < blocks; ++k)
    {
      int first = 0, last = 0;
      BlockLines(n, blocks, k, first, last);
      PairSum& sum = sums[k];
      for (int i = first; i <= last; ++i)
        addRow(i, sum.first, sum.second);
    }
    for (int k = 0; k < blocks; ++k)
    {
      sumA += sums[k].first;
      sumB += sums[k].second;
    }
  }
  return sumA / sumB;
}

void Scale(CSCMatrix<double>& M, double alpha, int threads)
{
  const int n = M.Columns();
  omp_set_num_threads(threads);
#pragma omp parallel for schedule(static)
  for (int j = 1; j <= n; ++j)
  {
    double* values = M.Values(j);
    for (int k = 1; k <= M.Length(j); ++k)
      values[k] *= alpha;
  }
}

// `level` minimal-residual steps on column j of M (rows p_1..p_k), restricted to those rows:
// r = e_j − A·x, w = A·r, x ← x + (r·w / w·w)·r. A zero w·w (restricted residual already zero)
// keeps the current values. A single-entry column takes one step only. r is k values of scratch.
void ImproveColumn(const CSRMatrix<double>& A, CSCMatrix<double>& M, int j, int level, double* r)
{
  const int k = M.Length(j);
  const int* rows = M.Indices(j);
  double* x = M.Values(j);
  for (int step = 1; step <= level; ++step)
  {
    for (int q = 1; q <= k; ++q)
      r[q] = (rows[q] == j ? 1.0 : 0.0) - RowDot(A, rows[q], rows, x, k);
    double num = 0.0, den = 0.0;
    for (int q = 1; q <= k; ++q)
    {
      const double w = RowDot(A, rows[q], rows, r, k);
      num += r[q] * w;
      den += w * w;
    }
    if (den == 0.0)
      break;
    const double length = num / den;
    for (int q = 1; q <= k; ++q)
      x[q] += length * r[q];
    if (k == 1)
      break;
  }
}

void ImproveColumns(const CSRMatrix<double>& A, CSCMatrix<double>& M, int level, int threads)
{
  const int n = M.Columns();
  if (level <= 0)
    return;
  Vector<Vector<double>> residuals(threads);
  ParallelExceptionCarrier carrier;
  omp_set_num_threads(threads);
#pragma omp parallel for schedule(dynamic, 1)
  for (int j = 1; j <= n; ++j)
  {
    carrier.Run([&] {
      Vector<double>& r = residuals[omp_get_thread_num() + 1];
      if (r.Count() < M.Length(j))
        r.Resize(M.Length(j));
      ImproveColumn(A, M, j, level, r.View());
    });
  }
  carrier.Rethrow();
}
}

void SparseApproximateInverse(CSCMatrix<double>& M, const CSRMatrix<double>& A,
                              CSRMatrix<double>& Q, int level, int threads)
{
  try
  {
    const double alpha = InitialScale(A, threads);
    CopyRowsToColumns(A, M);
    Scale(M, alpha, threads);
    ImproveColumns(A, M, level, threads);
    Convert(M, Q);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}
}
