#include "Solver/Factorization/NumericLU.h"

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "Solver/Factorization/FillSupport.h"
#include "Solver/Factorization/ColumnSchedule.h"
#include "Solver/Factorization/SupernodalFactorization.h"

namespace kestrolin
{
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

// One step k of the Doolittle fill: the pivot U(k, k), then column k of L and row k of U.
class LUSteps
{
public:
  struct State
  {
    ScatteredRow lower; // row k of L left of the diagonal
    ScatteredRow upper; // row k of Ut (column k of U) above the diagonal
    double pivot;       // U(k, k)
  };

  LUSteps(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& U,
          CSRMatrix<double>& Ut, int threads)
    : A(A), L(L), U(U), Ut(Ut), scratch(threads, L.Rows(), 2)
  {
  }

  // U(k, k) = A(k, k) − Σ_{t < k} L(k, t)·U(t, k) in ascending t, stored first in U row k and
  // last in Ut row k; L(k, k) = 1; rows k of L and Ut scattered for `thread`.
  State Prepare(int k, int thread)
  {
    const int m = L.Length(k);
    const double* lowerK = L.Values(k);
    double* upperK = Ut.Values(k);
    double u = EntryOf(A, k, k);
    for (int p = 1; p < m; ++p)
      u -= upperK[p] * lowerK[p];
    U.Values(k)[1] = u;
    upperK[m] = u;
    L.Values(k)[m] = 1.0;
    return {scratch.Scatter(thread, L, k, lowerK, 0), scratch.Scatter(thread, L, k, upperK, 1), u};
  }

  // For the column index i at position t of U row k (i > k), over the columns c < k that rows i
  // and k of L share, ascending, one subtraction at a time:
  //   L(i, k) = (A(i, k) − Σ L(i, c)·U(c, k)) / U(k, k)
  //   U(k, i) =  A(k, i) − Σ U(c, i)·L(k, c)
  // Rows k of L and Ut are scattered, so only row i is walked, and only over the span of row k.
  void Entry(const State& state, int t)
  {
    const ScatteredRow& lower = state.lower;
    const int k = lower.row;
    const int i = U.Indices(k)[t];
    double l = EntryOf(A, i, k);
    double w = EntryOf(A, k, i);
    const int* rowI = L.Indices(i);
    const double* lowerI = L.Values(i);
    const double* upperI = Ut.Values(i);
    int p = lower.first <= lower.last ? LowerBound(rowI, 1, L.Length(i), lower.first) : 1;
    for (; rowI[p] <= lower.last; ++p)
    {
      const int c = rowI[p];
      if (lower.stamp[c] == k)
      {
        l -= lowerI[p] * state.upper.value[c];
        w -= upperI[p] * lower.value[c];
      }
    }
    p = LowerBound(rowI, p, L.Length(i), k);
    L.Values(i)[p] = l / state.pivot;
    U.Values(k)[t] = w;
    Ut.Values(i)[p] = w;
  }

private:
  const CSRMatrix<double>& A;
  CSRMatrix<double>& L;
  CSRMatrix<double>& U;
  CSRMatrix<double>& Ut;
  FillScratch scratch;
};
}

void NumericLUFactorization(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& U,
                            int threads)
{
  if (threads < 1)
    threads = 1;
  try
  {
    Log(1, "FillLUDecomposition:");
    const int n = L.Rows();
    if (SupernodesPay(U, threads))
    {
      Log(1, "-U' structure created");
      SupernodalLU(A, L, U, threads);
      Log(1, "-L, U and U' filled");
      return;
    }
    CSRMatrix<double> Ut(n, L.Columns());
    CreateTransposedPattern(L, Ut);
    Log(1, "-U' structure created");
    LUSteps steps(A, L, U, Ut, threads);
    RunColumns(L, U, threads, steps);
    Log(1, "-L, U and U' filled");
  }
  catch (Exception&)
  {
    RETHROW();
  }
}
}
