#include "Solver/Factorization/NumericCholesky.h"

#include <math.h>

#include "Basic/Log.h"
#include "Solver/Factorization/ColumnSchedule.h"
#include "Solver/Factorization/FillSupport.h"
#include "Solver/Factorization/SupernodalFactorization.h"
#include "Solver/Factorization/SymbolicFactorization.h"

namespace kestrolin
{
namespace
{
// One column of the left-looking Cholesky (Weighted = false) or LDLᵀ (Weighted = true) fill.
template <bool Weighted>
class CholeskyColumns
{
public:
  struct State
  {
    ScatteredRow row; // row j of L left of the diagonal
    double pivot;     // L(j, j), or D(j) for LDLᵀ
  };

  CholeskyColumns(const CSRMatrix<double>& A, CSRMatrix<double>& L, double* D,
                  CSRMatrix<double>& Lt, int threads)
    : A(A), L(L), D(D), Lt(Lt), scratch(threads, L.Rows(), 1)
  {
  }

  // The pivot of column j, d = A(j, j) − Σ L(j, k)²[·D(k)] in ascending k, stored on the
  // diagonal (Cholesky: √d; LDLᵀ: d in D and 1 on the diagonal); row j scattered for `thread`.
  State Prepare(int j, int thread)
  {
    const int m = L.Length(j);
    const double* valueJ = L.Values(j);
    const int* rowJ = L.Indices(j);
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
    return {scratch.Scatter(thread, L, j, valueJ), pivot};
  }

  // L(i, j) for the row index i at position t of Lt row j (i > j):
  //   v = A(i, j) − Σ_{k < j} L(i, k)·L(j, k)[·D(k)], one subtraction at a time in ascending k
  //   over the columns rows i and j share; then v / pivot, stored in L row i and Lt row j.
  // Row j is scattered, so only row i is walked, and only over the span of row j.
  void Entry(const State& state, int t)
  {
    const ScatteredRow& row = state.row;
    const int j = row.row;
    const int i = Lt.Indices(j)[t];
    double v = EntryOf(A, i, j);
    const int* rowI = L.Indices(i);
    const double* valueI = L.Values(i);
    int p = row.first <= row.last ? LowerBound(rowI, 1, L.Length(i), row.first) : 1;
    for (; rowI[p] <= row.last; ++p)
    {
      const int k = rowI[p];
      if (row.stamp[k] == j)
      {
        if (Weighted)
          v -= valueI[p] * row.value[k] * D[k];
        else
          v -= valueI[p] * row.value[k];
      }
    }
    p = LowerBound(rowI, p, L.Length(i), j);
    v /= state.pivot;
    L.Values(i)[p] = v;
    Lt.Values(j)[t] = v;
  }

private:
  const CSRMatrix<double>& A;
  CSRMatrix<double>& L;
  double* D;
  CSRMatrix<double>& Lt;
  FillScratch scratch;
};

template <bool Weighted>
void FillColumns(const CSRMatrix<double>& A, CSRMatrix<double>& L, double* D,
                 CSRMatrix<double>& Lt, int threads)
{
  if (threads < 1)
    threads = 1;
  if (SupernodesPay(Lt, threads))
  {
    SupernodalCholesky(A, &L, Weighted ? D : nullptr, Lt, threads);
    return;
  }
  CholeskyColumns<Weighted> columns(A, L, D, Lt, threads);
  RunColumns(L, Lt, threads, columns);
}
}

void NumericCholeskyFactorization(const CSRMatrix<double>& A, CSRMatrix<double>& L,
                                  CSRMatrix<double>& Lt, int threads)
{
  Log(1, "FillCholeskyDecomposition:");
  FillColumns<false>(A, L, nullptr, Lt, threads);
  Log(1, "-L and L' filled");
}

void NumericLDLTFactorization(const CSRMatrix<double>& A, CSRMatrix<double>& L, Vector<double>& D,
                              CSRMatrix<double>& Lt, int threads)
{
  Log(1, "FillCholesky2Decomposition");
  FillColumns<true>(A, L, D.View(), Lt, threads);
  Log(1, "-L, D and L' filled");
}
}
