#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

// Helpers shared by the numeric fills.

// A(i, j), or 0.0 when row i does not store it.
inline double EntryOf(const CSRMatrix<double>& A, int i, int j)
{
  const int at = A.FindInRow(i, j);
  return at != 0 ? A.Values(i)[at] : 0.0;
}

// First position p in from..to of the ascending indices with indices[p] >= value, or to + 1.
inline int LowerBound(const int* indices, int from, int to, int value)
{
  int lo = from, hi = to + 1;
  while (lo < hi)
  {
    const int mid = lo + (hi - lo) / 2;
    if (indices[mid] < value)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Row j of a lower factor (its entries left of the diagonal) spread over dense arrays: for every
// stored column k < j, stamp[k] = j and value[k] = L(j, k)[·extra]; first and last are the
// smallest and largest such k (first > last when there is none). Other entries are stale.
struct ScatteredRow
{
  int row;
  int first;
  int last;
  const int* stamp;
  const double* value;
};

// Dense arrays of n entries for ScatteredRow, stamps starting at 0 (no row).
class ColumnScratch
{
public:
  explicit ColumnScratch(int n) : stamp(n), value(n)
  {
    for (int k = 1; k <= n; ++k)
      stamp[k] = 0;
  }

  // Spreads row j of `values` (with the pattern of L row j) and returns its view.
  ScatteredRow Scatter(const CSRMatrix<double>& L, int j, const double* values = nullptr)
  {
    const int m = L.Length(j);
    const int* columns = L.Indices(j);
    if (values == nullptr)
      values = L.Values(j);
    for (int p = 1; p < m; ++p)
    {
      stamp[columns[p]] = j;
      value[columns[p]] = values[p];
    }
    return {j, m > 1 ? columns[1] : 1, m > 1 ? columns[m - 1] : 0, stamp.View(), value.View()};
  }

private:
  Vector<int> stamp;
  Vector<double> value;
};

// Whether a column step with `rows` independent entries, each costing about `span` operations,
// is worth a parallel region of `threads` threads (opening one costs a few microseconds).
inline bool WorthThreads(int threads, int rows, int span)
{
  return threads > 1 && rows >= 2 && static_cast<long long>(rows) * (span + 16) >= 20000;
}
