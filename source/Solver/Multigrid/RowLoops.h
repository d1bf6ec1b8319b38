#pragma once

#include <omp.h>

#include <algorithm>

#include "Solver/Kernels/ParallelWork.h"

namespace kestrolin
{
namespace multigrid
{
// True when a loop that touches `work` values should open a region of `threads` threads.
inline bool Worth(int threads, long long work)
{
  return threads > 1 && work >= kParallelWork;
}

// body(i) for i = 0 … n − 1; rows handed out in guided chunks when `parallel`, else in index
// order on the calling thread. Every body writes only its own outputs, so the results do not
// depend on the thread count.
template <class Body>
inline void ForRows(bool parallel, int threads, int n, Body body)
{
  if (!parallel)
  {
    for (int i = 0; i < n; ++i)
      body(i);
    return;
  }
#pragma omp parallel for num_threads(threads) schedule(guided) firstprivate(body)
  for (int i = 0; i < n; ++i)
    body(i);
}

// body(i, t) for i = 0 … n − 1, t the number of the thread that runs row i (0 on the calling
// thread): t picks the thread's own workspace.
template <class Body>
inline void ForRowsOnThreads(bool parallel, int threads, int n, Body body)
{
  if (!parallel)
  {
    for (int i = 0; i < n; ++i)
      body(i, 0);
    return;
  }
#pragma omp parallel num_threads(threads) firstprivate(body)
  {
    const int t = omp_get_thread_num();
#pragma omp for schedule(guided)
    for (int i = 0; i < n; ++i)
      body(i, t);
  }
}

// (A·v)_i of a 0-based compressed-row matrix, in the row's stored order.
inline double RowProduct(const int* start, const int* column, const double* value,
                         const double* v, int i)
{
  double s = 0.0;
  for (int p = start[i]; p < start[i + 1]; ++p)
    s += value[p] * v[column[p]];
  return s;
}

// start[0] := 0, start[i + 1] := start[i] + start[i + 1] for i = 0 … n − 1 (counts to offsets).
inline void CountsToOffsets(int n, int* start)
{
  start[0] = 0;
  for (int i = 0; i < n; ++i)
    start[i + 1] += start[i];
}

// Sorts the column indices columns[0 … count − 1] ascending.
inline void SortColumns(int* columns, int count)
{
  std::sort(columns, columns + count);
}

// Σ term(i) for i = 0 … n − 1 in a fixed order whatever the thread count: the terms of each
// block of kSumBlock indices are added in index order, the block sums then in block order.
// `blockSums` holds at least SumBlocks(n) doubles.
constexpr int kSumBlock = 2048;
inline int SumBlocks(int n) { return (n + kSumBlock - 1) / kSumBlock; }

template <class Term>
inline double FixedOrderSum(int threads, int n, double* blockSums, Term term)
{
  const int blocks = SumBlocks(n);
  const bool parallel = Worth(threads, n);
  ForRows(parallel, threads, blocks, [=](int b) {
    const int end = (b + 1) * kSumBlock < n ? (b + 1) * kSumBlock : n;
    double s = 0.0;
    for (int i = b * kSumBlock; i < end; ++i)
      s += term(i);
    blockSums[b] = s;
  });
  double sum = 0.0;
  for (int b = 0; b < blocks; ++b)
    sum += blockSums[b];
  return sum;
}
}
}
