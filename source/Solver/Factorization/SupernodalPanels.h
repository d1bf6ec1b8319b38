#pragma once

#include <math.h>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Factorization/FillSupport.h"
#include "Solver/Factorization/Supernodes.h"

namespace kestrolin
{
// The panels of the supernodal fills: the column-stored matrices that receive the values, their
// start values from A and the elimination of one column, for Cholesky / LDLᵀ and for LU.
namespace supernodal
{
// The entries A(i, j) with i ≥ j, seen from column j: rows[start[j] .. start[j + 1] − 1] with
// their values. Of equal indices in a row only the first counts, as FindInRow finds it.
struct LowerOfA
{
  Vector<int> start, rows;
  Vector<double> values;

  explicit LowerOfA(const CSRMatrix<double>& A) : start(A.Rows() + 1)
  {
    const int n = A.Rows();
    for (int j = 1; j <= n + 1; ++j)
      start[j] = 0;
    int total = 0;
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= A.Length(i); ++k)
        if (Counts(A, i, k))
        {
          ++start[A.Indices(i)[k]];
          ++total;
        }
    rows.Resize(total);
    values.Resize(total);
    int end = 1;
    for (int j = 1; j <= n; ++j)
    {
      end += start[j];
      start[j] = end;
    }
    start[n + 1] = end;
    for (int i = n; i >= 1; --i)
      for (int k = A.Length(i); k >= 1; --k)
        if (Counts(A, i, k))
        {
          const int at = --start[A.Indices(i)[k]];
          rows[at] = i;
          values[at] = A.Values(i)[k];
        }
  }

  static bool Counts(const CSRMatrix<double>& A, int i, int k)
  {
    const int* columns = A.Indices(i);
    return columns[k] <= i && columns[k] >= 1 && (k == 1 || columns[k - 1] != columns[k]);
  }
};

// Writes the rows of L from the columns of the factor in `panel` (pattern of Lt): for row i and
// a column c of supernode s, the value sits in column c at the position of i in s's rows less
// the offset of c in s; one search per row and supernode.
template <class Kind>
void CopyToRows(const Supernodes& nodes, const CSRMatrix<double>& pattern, Kind& kind,
                CSRMatrix<double>& L, int threads)
{
  const int n = L.Rows();
#pragma omp parallel for schedule(dynamic, 256) num_threads(threads) if (threads > 1 && n > 4096)
  for (int i = 1; i <= n; ++i)
  {
    const int m = L.Length(i);
    const int* columns = L.Indices(i);
    double* values = L.Values(i);
    for (int p = 1; p <= m;)
    {
      const int s = nodes.of[columns[p]];
      const int j0 = nodes.first[s], end = nodes.first[s + 1];
      const int at = LowerBound(pattern.Indices(j0), columns[p] - j0 + 1, pattern.Length(j0), i);
      for (; p <= m && columns[p] < end; ++p)
        values[p] = kind.Column(0, j0, columns[p] - j0)[at];
    }
  }
}

// Cholesky (Weighted = false) or LDLᵀ (true): one panel, Lt, whose column c is row c.
template <bool Weighted>
class CholeskyPanels
{
public:
  static constexpr int panels = 1;

  CholeskyPanels(const CSRMatrix<double>& A, CSRMatrix<double>& Lt, double* D)
    : lowerOfA(A), Lt(Lt), D(D)
  {
  }

  // Column j0 + q of a supernode starting at j0, indexable by the supernode's row positions.
  double* Column(int, int j0, int q) { return Lt.Values(j0 + q) - q; }
  const double* Weights(int k0) const { return Weighted ? D + k0 : nullptr; }

  // Column c (at position `at` of its supernode s, which has `height` rows) ← A(i, c) on its
  // pattern, 0.0 where A stores nothing.
  void Start(int c, int at, int height, const int*, const int* position, const int* stamp, int s)
  {
    double* t = Lt.Values(c) - (at - 1);
    for (int p = at; p <= height; ++p)
      t[p] = 0.0;
    for (int e = lowerOfA.start[c]; e < lowerOfA.start[c + 1]; ++e)
    {
      const int i = lowerOfA.rows[e];
      if (stamp[i] == s)
        t[position[i]] = lowerOfA.values[e];
    }
  }

  // Column c −= L(·, k)·L(c, k) [·D(k)] below the diagonal block's row c, k < c in the same
  // supernode (which starts at j0).
  void Axpy(int j0, int k, int c, int height)
  {
    double* target = Column(0, j0, c - j0);
    const double* source = Column(0, j0, k - j0);
    const int at = c - j0 + 1;
    const double x = source[at];
    for (int p = at; p <= height; ++p)
      if (Weighted)
        target[p] -= source[p] * x * D[k];
      else
        target[p] -= source[p] * x;
  }

  // The pivot of column c and the division of the entries below it.
  void Pivot(int j0, int c, int height)
  {
    double* t = Column(0, j0, c - j0);
    const int at = c - j0 + 1;
    const double d = t[at];
    double pivot;
    if (Weighted)
    {
      D[c] = d;
      pivot = d;
      t[at] = 1.0;
    }
    else
    {
      pivot = sqrt(d);
      t[at] = pivot;
    }
    for (int p = at + 1; p <= height; ++p)
      t[p] /= pivot;
  }

private:
  LowerOfA lowerOfA;
  CSRMatrix<double>& Lt;
  double* D;
};

// LU: panel 0 holds the columns of L, one block in the pattern of U (column c in
// lower[start[c] .. start[c + 1] − 1]), panel 1 the rows of U, so that column c of both has the
// rows of row c of U.
class LUPanels
{
public:
  static constexpr int panels = 2;

  LUPanels(const CSRMatrix<double>& A, CSRMatrix<double>& U)
    : A(A), lowerOfA(A), start(U.Rows() + 1), U(U)
  {
    const int n = U.Rows();
    start[1] = 1;
    for (int c = 1; c <= n; ++c)
      start[c + 1] = start[c] + U.Length(c);
    lower.Resize(start[n + 1] - 1);
  }

  double* Column(int panel, int j0, int q)
  {
    return (panel == 0 ? lower.View() + start[j0 + q] - 1 : U.Values(j0 + q)) - q;
  }
  const double* Weights(int) const { return nullptr; }

  void Start(int c, int at, int height, const int*, const int* position, const int* stamp, int s)
  {
    double* l = Column(0, c, 0) - (at - 1);
    double* u = U.Values(c) - (at - 1);
    for (int p = at; p <= height; ++p)
      l[p] = u[p] = 0.0;
    for (int e = lowerOfA.start[c]; e < lowerOfA.start[c + 1]; ++e)
    {
      const int i = lowerOfA.rows[e];
      if (stamp[i] == s)
        l[position[i]] = lowerOfA.values[e];
    }
    const int* columns = A.Indices(c);
    for (int k = 1; k <= A.Length(c); ++k)
    {
      const int i = columns[k];
      if (i >= c && i >= 1 && (k == 1 || columns[k - 1] != i) && stamp[i] == s)
        u[position[i]] = A.Values(c)[k];
    }
  }

  //   L(i, c) −= L(i, k)·U(k, c)   U(c, i) −= U(k, i)·L(c, k)
  void Axpy(int j0, int k, int c, int height)
  {
    double* l = Column(0, j0, c - j0);
    double* u = Column(1, j0, c - j0);
    const double* lk = Column(0, j0, k - j0);
    const double* uk = Column(1, j0, k - j0);
    const int at = c - j0 + 1;
    const double ukc = uk[at], lck = lk[at];
    for (int p = at; p <= height; ++p)
    {
      l[p] -= lk[p] * ukc;
      u[p] -= uk[p] * lck;
    }
  }

  // U(c, c) = the updated diagonal; L(c, c) = 1; L(i, c) /= U(c, c).
  void Pivot(int j0, int c, int height)
  {
    double* l = Column(0, j0, c - j0);
    double* u = Column(1, j0, c - j0);
    const int at = c - j0 + 1;
    const double pivot = l[at];
    u[at] = pivot;
    l[at] = 1.0;
    for (int p = at + 1; p <= height; ++p)
      l[p] /= pivot;
  }

private:
  const CSRMatrix<double>& A;
  LowerOfA lowerOfA;
  Vector<long long> start; // offsets into lower, which may pass 2^31
  LongVector<double> lower;
  CSRMatrix<double>& U;
};
}
}
