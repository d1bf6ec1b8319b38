#include "Solver/LUFill.h"

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Trace.h"

namespace
{
// A(i, j), or 0.0 when row i does not store it.
inline double Entry(const CSRMatrix<double>& A, int i, int j)
{
  const int at = A.FindInRow(i, j);
  return at != 0 ? A.Values(i)[at] : 0.0;
}

// Ut row i gets the column pattern of L row i; it will hold column i of U (U(t, i) at column t).
void CreateTransposedPattern(const CSRMatrix<double>& L, CSRMatrix<double>& Ut)
{
  const int n = L.Rows();
  for (int i = 1; i <= n; ++i)
  {
    const int m = L.Length(i);
    Ut.AllocateRow(i, m);
    const int* from = L.Indices(i);
    int* to = Ut.Indices(i);
    for (int p = 1; p <= m; ++p)
      to[p] = from[p];
  }
}

// For the column index i at position t of U row k (i > k), over the columns c < k that rows i and
// k of L share, ascending, one subtraction at a time:
//   L(i, k) = (A(i, k) − Σ L(i, c)·U(c, k)) / U(k, k)
//   U(k, i) =  A(k, i) − Σ U(c, i)·L(k, c)
void FillOffDiagonalPair(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& U,
                         CSRMatrix<double>& Ut, int k, int t, double pivot)
{
  const int i = U.Indices(k)[t];
  double l = Entry(A, i, k);
  double w = Entry(A, k, i);
  const int* rowI = L.Indices(i);
  const int* rowK = L.Indices(k);
  const double* lowerI = L.Values(i);
  const double* lowerK = L.Values(k);
  const double* upperI = Ut.Values(i);
  const double* upperK = Ut.Values(k);
  int p = 1, q = 1;
  while (rowI[p] < k || rowK[q] < k)
  {
    if (rowI[p] < rowK[q])
      ++p;
    else if (rowK[q] < rowI[p])
      ++q;
    else
    {
      l -= lowerI[p] * upperK[q];
      w -= upperI[p] * lowerK[q];
      ++p;
      ++q;
    }
  }
  L.Values(i)[p] = l / pivot;
  U.Values(k)[t] = w;
  Ut.Values(i)[p] = w;
}

// Step k: the pivot U(k, k), then row k of U and column k of L in one parallel loop.
void FillStep(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& U,
              CSRMatrix<double>& Ut, int k, int threads)
{
  const int m = L.Length(k);
  const double* lowerK = L.Values(k);
  double* upperK = Ut.Values(k);
  // U(k, k) = A(k, k) − Σ_{t < k} L(k, t)·U(t, k)
  double u = Entry(A, k, k);
  for (int p = 1; p < m; ++p)
    u -= upperK[p] * lowerK[p];
  U.Values(k)[1] = u;
  upperK[m] = u;
  L.Values(k)[m] = 1.0;
  const int length = U.Length(k);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
  for (int t = 2; t <= length; ++t)
    FillOffDiagonalPair(A, L, U, Ut, k, t, u);
}
}

void FillLUDecomposition(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& U,
                         int threads)
{
  try
  {
    Log(1, "FillLUDecomposition:");
    const int n = L.Rows();
    CSRMatrix<double> Ut(n, L.Columns());
    CreateTransposedPattern(L, Ut);
    Log(1, "-U' structure created");
    for (int k = 1; k <= n; ++k)
    {
      FillStep(A, L, U, Ut, k, threads);
      if (logLevel >= 2 && k % 1000 == 0)
        Log(2, "-Column: %7i", k);
    }
    Log(1, "-L, U and U' filled");
  }
  catch (Exception&)
  {
    RETHROW("FillLUDecomposition");
  }
}
