#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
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

// Row j of a factor (its entries left of the diagonal) spread over dense arrays: for every stored
// column k < j, stamp[k] = j and value[k] = the row's value at column k; first and last are the
// smallest and largest such k (first > last when there is none). Other entries are stale.
struct ScatteredRow
{
  int row;
  int first;
  int last;
  const int* stamp;
  const double* value;
};

// Per-thread dense arrays for ScatteredRow: one stamp array and `arrays` value arrays of n entries
// for each of `threads` threads; stamps start at 0 (no row).
class FillScratch
{
public:
  FillScratch(int threads, int n, int arrays) : arrays(arrays), stamps(threads), values(threads * arrays)
  {
    for (int t = 1; t <= threads; ++t)
    {
      stamps[t].Resize(n);
      for (int k = 1; k <= n; ++k)
        stamps[t][k] = 0;
    }
    for (int a = 1; a <= threads * arrays; ++a)
      values[a].Resize(n);
  }

  // Spreads row j of `rowValues` (which has the pattern of L row j) into value array `array` of
  // thread `thread` (both 0-based) and returns its view.
  ScatteredRow Scatter(int thread, const CSRMatrix<double>& L, int j, const double* rowValues,
                       int array = 0)
  {
    const int m = L.Length(j);
    const int* columns = L.Indices(j);
    int* stamp = stamps[thread + 1].View();
    double* value = values[thread * arrays + array + 1].View();
    for (int p = 1; p < m; ++p)
    {
      stamp[columns[p]] = j;
      value[columns[p]] = rowValues[p];
    }
    return {j, m > 1 ? columns[1] : 1, m > 1 ? columns[m - 1] : 0, stamp, value};
  }

private:
  int arrays;
  Vector<Vector<int>> stamps;
  Vector<Vector<double>> values;
};

// Whether `rows` independent entries, each costing about `span` operations, are worth a parallel
// region of `threads` threads (opening one costs a few microseconds).
inline bool WorthThreads(int threads, long long rows, long long span)
{
  return threads > 1 && rows >= 2 && rows * (span + 16) >= 20000;
}
}
