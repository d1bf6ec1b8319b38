#include "Solver/LUFill.h"

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "Solver/FillSupport.h"

namespace
{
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
// Rows k of L and of Ut are scattered in `lower` and `upper`, so only row i is walked, and only
// over the span of row k.
void FillOffDiagonalPair(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& U,
                         CSRMatrix<double>& Ut, const ScatteredRow& lower,
                         const ScatteredRow& upper, int t, double pivot)
{
  const int k = lower.row;
  const int i = U.Indices(k)[t];
  double l = EntryOf(A, i, k);
  double w = EntryOf(A, k, i);
  const int* rowI = L.Indices(i);
  const double* lowerI = L.Values(i);
  const double* upperI = Ut.Values(i);
  const int* stamp = lower.stamp;
  int p = lower.first <= lower.last ? LowerBound(rowI, 1, L.Length(i), lower.first) : 1;
  for (; rowI[p] <= lower.last; ++p)
  {
    const int c = rowI[p];
    if (stamp[c] == k)
    {
      l -= lowerI[p] * upper.value[c];
      w -= upperI[p] * lower.value[c];
    }
  }
  p = LowerBound(rowI, p, L.Length(i), k);
  L.Values(i)[p] = l / pivot;
  U.Values(k)[t] = w;
  Ut.Values(i)[p] = w;
}

// Step k: the pivot U(k, k), then row k of U and column k of L.
void FillStep(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& U,
              CSRMatrix<double>& Ut, ColumnScratch& lowerScratch, ColumnScratch& upperScratch,
              int k, int threads)
{
  const int m = L.Length(k);
  const double* lowerK = L.Values(k);
  double* upperK = Ut.Values(k);
  // U(k, k) = A(k, k) − Σ_{t < k} L(k, t)·U(t, k)
  double u = EntryOf(A, k, k);
  for (int p = 1; p < m; ++p)
    u -= upperK[p] * lowerK[p];
  U.Values(k)[1] = u;
  upperK[m] = u;
  L.Values(k)[m] = 1.0;
  const ScatteredRow lower = lowerScratch.Scatter(L, k);
  const ScatteredRow upper = upperScratch.Scatter(L, k, upperK);
  const int length = U.Length(k);
  if (WorthThreads(threads, length - 1, 2 * m))
  {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int t = 2; t <= length; ++t)
      FillOffDiagonalPair(A, L, U, Ut, lower, upper, t, u);
  }
  else
    for (int t = 2; t <= length; ++t)
      FillOffDiagonalPair(A, L, U, Ut, lower, upper, t, u);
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
    ColumnScratch lowerScratch(n), upperScratch(n);
    for (int k = 1; k <= n; ++k)
    {
      FillStep(A, L, U, Ut, lowerScratch, upperScratch, k, threads);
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
