#include "Solver/CholeskyFill.h"

#include <math.h>

#include "Basic/Log.h"

namespace
{
// A(i, j), or 0.0 when row i does not store it.
inline double Entry(const CSRMatrix<double>& A, int i, int j)
{
  const int at = A.FindInRow(i, j);
  return at != 0 ? A.Values(i)[at] : 0.0;
}

// L(i, j) for i > j: v = A(i, j) − Σ_{k < j} L(i, k)·L(j, k)·weight(k), one subtraction at a time
// in ascending k over the columns rows i and j share, then v / pivot; stored in L row i and at
// position t of Lt row j. Weight is D for LDLᵀ, none (1) for Cholesky.
template <bool Weighted>
void FillBelowDiagonal(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& Lt,
                       const double* D, int j, int t, double pivot)
{
  const int i = Lt.Indices(j)[t];
  double v = Entry(A, i, j);
  const int* rowI = L.Indices(i);
  const int* rowJ = L.Indices(j);
  const double* valueI = L.Values(i);
  const double* valueJ = L.Values(j);
  int p = 1, q = 1;
  while (rowI[p] < j || rowJ[q] < j)
  {
    if (rowI[p] < rowJ[q])
      ++p;
    else if (rowJ[q] < rowI[p])
      ++q;
    else
    {
      const int k = rowI[p];
      if (Weighted)
        v -= valueI[p] * valueJ[q] * D[k];
      else
        v -= valueI[p] * valueJ[q];
      ++p;
      ++q;
    }
  }
  v /= pivot;
  L.Values(i)[p] = v;
  Lt.Values(j)[t] = v;
}

// Left-looking column sweep shared by both forms. The diagonal of column j is computed first,
// then the entries below it, each by one thread with a fixed order of operations.
template <bool Weighted>
void FillColumns(const CSRMatrix<double>& A, CSRMatrix<double>& L, double* D,
                 CSRMatrix<double>& Lt, int threads)
{
  const int n = L.Rows();
  for (int j = 1; j <= n; ++j)
  {
    const int m = L.Length(j);
    const double* valueJ = L.Values(j);
    const int* rowJ = L.Indices(j);
    double d = Entry(A, j, j);
    double pivot;
    for (int p = 1; p < m; ++p)
      if (Weighted)
        d -= valueJ[p] * valueJ[p] * D[rowJ[p]];
      else
        d -= valueJ[p] * valueJ[p];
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
    const int length = Lt.Length(j);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int t = 2; t <= length; ++t)
      FillBelowDiagonal<Weighted>(A, L, Lt, D, j, t, pivot);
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
