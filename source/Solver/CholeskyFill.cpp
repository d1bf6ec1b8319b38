#include "Solver/CholeskyFill.h"

#include <math.h>

#include "Basic/Log.h"
#include "Solver/FillSupport.h"

namespace
{
// L(i, j) for the row index i at position t of Lt row j (i > j):
//   v = A(i, j) − Σ_{k < j} L(i, k)·L(j, k)[·D(k)], one subtraction at a time in ascending k over
//   the columns rows i and j share; then v / pivot, stored in L row i and at position t of Lt row j.
// Row j is scattered in `column`, so only row i is walked, and only over the span of row j.
template <bool Weighted>
void FillBelowDiagonal(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& Lt,
                       const double* D, const ScatteredRow& column, int t, double pivot)
{
  const int j = column.row;
  const int i = Lt.Indices(j)[t];
  double v = EntryOf(A, i, j);
  const int* rowI = L.Indices(i);
  const double* valueI = L.Values(i);
  const int* stamp = column.stamp;
  const double* valueJ = column.value;
  int p = column.first <= column.last ? LowerBound(rowI, 1, L.Length(i), column.first) : 1;
  for (; rowI[p] <= column.last; ++p)
  {
    const int k = rowI[p];
    if (stamp[k] == j)
    {
      if (Weighted)
        v -= valueI[p] * valueJ[k] * D[k];
      else
        v -= valueI[p] * valueJ[k];
    }
  }
  p = LowerBound(rowI, p, L.Length(i), j);
  v /= pivot;
  L.Values(i)[p] = v;
  Lt.Values(j)[t] = v;
}

// Left-looking column sweep shared by both forms: the pivot of column j from row j, then the
// entries below it, each computed by one thread with a fixed order of operations.
template <bool Weighted>
void FillColumns(const CSRMatrix<double>& A, CSRMatrix<double>& L, double* D,
                 CSRMatrix<double>& Lt, int threads)
{
  const int n = L.Rows();
  ColumnScratch scratch(n);
  for (int j = 1; j <= n; ++j)
  {
    const int m = L.Length(j);
    const double* valueJ = L.Values(j);
    const int* rowJ = L.Indices(j);
    // d = A(j, j) − Σ L(j, k)²[·D(k)], ascending k
    double d = EntryOf(A, j, j);
    for (int p = 1; p < m; ++p)
      if (Weighted)
        d -= valueJ[p] * valueJ[p] * D[rowJ[p]];
      else
        d -= valueJ[p] * valueJ[p];
    double pivot;
    if (Weighted)
    {
      D[j] = d;
      pivot = d;
      L.Values(j)[m] = 1.0;
      Lt.Values(j)[1] = 1.0;
    }
    else
    {
      pivot = sqrt(d);
      L.Values(j)[m] = pivot;
      Lt.Values(j)[1] = pivot;
    }
    const ScatteredRow column = scratch.Scatter(L, j);
    const int length = Lt.Length(j);
    if (WorthThreads(threads, length - 1, m))
    {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
      for (int t = 2; t <= length; ++t)
        FillBelowDiagonal<Weighted>(A, L, Lt, D, column, t, pivot);
    }
    else
      for (int t = 2; t <= length; ++t)
        FillBelowDiagonal<Weighted>(A, L, Lt, D, column, t, pivot);
    if (logLevel >= 2 && j % 1000 == 0)
      Log(2, "-Column: %7i", j);
  }
}
}

void FillCholeskyDecomposition(const CSRMatrix<double>& A, CSRMatrix<double>& L,
                               CSRMatrix<double>& Lt, int threads)
{
  Log(1, "FillCholeskyDecomposition:");
  FillColumns<false>(A, L, nullptr, Lt, threads);
  Log(1, "-L and L' filled");
}

void FillCholesky2Decomposition(const CSRMatrix<double>& A, CSRMatrix<double>& L,
                                Vector<double>& D, CSRMatrix<double>& Lt, int threads)
{
  Log(1, "FillCholesky2Decomposition");
  FillColumns<true>(A, L, D.View(), Lt, threads);
  Log(1, "-L, D and L' filled");
}
