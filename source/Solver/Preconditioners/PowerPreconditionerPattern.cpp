#include "Solver/Preconditioners/PowerPreconditionerPattern.h"

#include <math.h>
#include <omp.h>

#include <algorithm>

#include "Basic/Log.h"
#include "Basic/ParallelRegion.h"
#include "Basic/Trace.h"
#include "Container/CSVector.h"
#include "Container/Vector.h"

namespace kestrolin
{
namespace
{
// D[i] = 1/√|a_ii|, or 1.0 when the diagonal entry is zero or not stored.
void DiagonalScaling(const CSRMatrix<double>& A, Vector<double>& D)
{
  for (int i = 1; i <= A.Rows(); ++i)
  {
    const int at = A.FindInRow(i, i);
    const double diagonal = at != 0 ? fabs(A.Values(i)[at]) : 0.0;
    D[i] = diagonal > 0.0 ? 1.0 / sqrt(diagonal) : 1.0;
  }
}

// Whether the off-diagonal entry k of row r survives: |a_rc·D[r]·D[c]| > threshold (NaN never).
inline bool Kept(const CSRMatrix<double>& A, const Vector<double>& D, int r, int k,
                 double threshold)
{
  const int c = A.Indices(r)[k];
  return c != r && fabs((A.Values(r)[k] * D[r]) * D[c]) > threshold;
}

// Element r of `kept` receives the surviving off-diagonal columns of row r in stored order.
// Returns the total number of surviving entries.
int ThresholdRows(const CSRMatrix<double>& A, const Vector<double>& D, double threshold,
                  int threads, Vector<CSVector<int>>& kept)
{
  const int n = A.Rows();
  int total = 0;
  ParallelExceptionCarrier carrier;
  omp_set_num_threads(threads);
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : total)
  for (int r = 1; r <= n; ++r)
  {
    carrier.Run([&] {
      int count = 0;
      for (int k = 1; k <= A.Length(r); ++k)
        count += Kept(A, D, r, k, threshold) ? 1 : 0;
      CSVector<int>& row = kept[r];
      row.SetDimension(n);
      row.Allocate(count);
      int at = 0;
      for (int k = 1; k <= A.Length(r); ++k)
        if (Kept(A, D, r, k, threshold))
          row.Values()[++at] = A.Indices(r)[k];
      total += count;
    });
  }
  carrier.Rethrow();
  return total;
}

// Row r of M: every column within level + 1 steps of r in the thresholded graph, r included, of
// which those ≤ r are stored in the order they were reached. W and marked are this thread's
// scratch; marked is all false on entry and on return.
void ExpandRow(const Vector<CSVector<int>>& kept, int r, int level, int* W, bool* marked,
               CSRMatrix<double>& M)
{
  int length = 0;
  const CSVector<int>& own = kept[r];
  for (int k = 1; k <= own.Count(); ++k)
  {
    const int c = own.Values()[k];
    if (!marked[c])
    {
      W[++length] = c;
      marked[c] = true;
    }
  }
  marked[r] = true;
  for (int pass = 1; pass <= level; ++pass)
  {
    const int reached = length;
    for (int l = 1; l <= reached; ++l)
    {
      const CSVector<int>& neighbours = kept[W[l]];
      for (int k = 1; k <= neighbours.Count(); ++k)
      {
        const int c = neighbours.Values()[k];
        if (!marked[c])
        {
          W[++length] = c;
          marked[c] = true;
        }
      }
    }
  }
  W[++length] = r;
  int lower = 0;
  for (int l = 1; l <= length; ++l)
  {
    marked[W[l]] = false;
    lower += W[l] <= r ? 1 : 0;
  }
  M.AllocateRow(r, lower);
  int at = 0;
  for (int l = 1; l <= length; ++l)
    if (W[l] <= r)
      M.Indices(r)[++at] = W[l];
  marked[r] = false;
}

void ExpandRows(const Vector<CSVector<int>>& kept, int level, int threads, CSRMatrix<double>& M)
{
  const int n = M.Rows();
  Vector<Vector<int>> lists(threads);
  Vector<Vector<bool>> marks(threads);
  for (int t = 1; t <= threads; ++t)
  {
    lists[t].Resize(n);
    marks[t].Resize(n);
    for (int c = 1; c <= n; ++c)
      marks[t][c] = false;
  }
  ParallelExceptionCarrier carrier;
  omp_set_num_threads(threads);
#pragma omp parallel for schedule(dynamic, 1)
  for (int r = 1; r <= n; ++r)
  {
    const int t = omp_get_thread_num() + 1;
    carrier.Run([&] { ExpandRow(kept, r, level, lists[t].View(), marks[t].View(), M); });
  }
  carrier.Rethrow();
}
}

// Row r of M again, at most `cap` entries: r itself and the cap − 1 columns < r of the heaviest
// paths from r in the thresholded graph (the expansion of ExpandRow). A path weighs the product
// of its scaled entries |a_ij·D[i]·D[j]|; a column keeps the heaviest path found to it. Ties go to
// the nearer column (fewer passes), then to the larger column index. Stored in that order.
// W, weight, distance and marked are this thread's scratch of n entries (columns in the order
// reached, the heaviest path product to each, the pass that first reached it); marked is all
// false on entry and on return.
void BoundRow(const CSRMatrix<double>& A, const Vector<double>& D, double threshold, int r,
              int level, int cap, int* W, double* weight, int* distance, bool* marked,
              CSRMatrix<double>& M)
{
  int length = 0;
  marked[r] = true;
  // Reaches the neighbours of column `from` (pass `pass`): first reach, or a heavier path.
  auto reach = [&](int from, double through, int pass) {
    for (int k = 1; k <= A.Length(from); ++k)
    {
      if (!Kept(A, D, from, k, threshold))
        continue;
      const int c = A.Indices(from)[k];
      const double w = through * fabs((A.Values(from)[k] * D[from]) * D[c]);
      if (!marked[c])
      {
        W[++length] = c;
        marked[c] = true;
        weight[c] = w;
        distance[c] = pass;
      }
      else if (c != r && w > weight[c])
        weight[c] = w;
    }
  };
  reach(r, 1.0, 0);
  int begin = 1;
  for (int pass = 1; pass <= level; ++pass)
  {
    const int end = length;
    for (int l = begin; l <= end; ++l)
      reach(W[l], weight[W[l]], pass);
    begin = end + 1;
  }
  // W[1..length] holds every reached column but r; those < r are ranked.
  int lower = 0;
  for (int l = 1; l <= length; ++l)
  {
    marked[W[l]] = false;
    if (W[l] < r)
      W[++lower] = W[l];
  }
  marked[r] = false;
  const int keep = std::min(lower, cap - 1);
  std::partial_sort(W + 1, W + 1 + keep, W + 1 + lower, [&](int a, int b) {
    if (weight[a] != weight[b])
      return weight[a] > weight[b];
    if (distance[a] != distance[b])
      return distance[a] < distance[b];
    return a > b;
  });
  M.AllocateRow(r, keep + 1);
  for (int l = 1; l <= keep; ++l)
    M.Indices(r)[l] = W[l];
  M.Indices(r)[keep + 1] = r;
}

// Rows of M longer than their cap (kPatternBound × the row's entries in A, at least 1) are
// expanded again and keep their heaviest entries. Returns the entries of M.
long BoundRows(const CSRMatrix<double>& A, const Vector<double>& D, double threshold, int level,
               int threads, CSRMatrix<double>& M)
{
  const int n = M.Rows();
  Vector<Vector<int>> lists(threads), distances(threads);
  Vector<Vector<double>> weights(threads);
  Vector<Vector<bool>> marks(threads);
  for (int t = 1; t <= threads; ++t)
  {
    lists[t].Resize(n);
    distances[t].Resize(n);
    weights[t].Resize(n);
    marks[t].Resize(n);
    for (int c = 1; c <= n; ++c)
      marks[t][c] = false;
  }
  long total = 0;
  ParallelExceptionCarrier carrier;
  omp_set_num_threads(threads);
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : total)
  for (int r = 1; r <= n; ++r)
  {
    const int t = omp_get_thread_num() + 1;
    carrier.Run([&] {
      const long cap = std::max(1L, kPatternBound * A.Length(r));
      if (M.Length(r) > cap)
        BoundRow(A, D, threshold, r, level, static_cast<int>(cap), lists[t].View(),
                 weights[t].View(), distances[t].View(), marks[t].View(), M);
      total += M.Length(r);
    });
  }
  carrier.Rethrow();
  return total;
}
void PowerPreconditionerPattern(const CSRMatrix<double>& A, CSRMatrix<double>& M, int level,
                                int threads, double threshold)
{
  Log(1, "PowerPreconditionerPattern, threshold = %e, level = %i, factorized = %i", threshold,
      level, 1);
  try
  {
    const int n = A.Rows();
    Vector<double> D(n);
    DiagonalScaling(A, D);
    Vector<CSVector<int>> kept(n);
    const int total = ThresholdRows(A, D, threshold, threads, kept);
    Log(1, "Matrix threshoding, nnz(thrA) = %i", total);
    ExpandRows(kept, level, threads, M);
    long entries = 0, entriesOfA = 0;
    for (int r = 1; r <= n; ++r)
    {
      entries += M.Length(r);
      entriesOfA += A.Length(r);
    }
    const long bound = kPatternBound * entriesOfA;
    if (entries > bound)
    {
      const long found = entries;
      entries = BoundRows(A, D, threshold, level, threads, M);
      Log(1,
          "Pattern bounded: nnz(M) = %li exceeds %li x nnz(A) = %li; kept %li, in each row the "
          "heaviest paths, at most %li x the row's entries in A",
          found, kPatternBound, bound, entries, kPatternBound);
    }
    M.SortAllRowPatterns();
    Log(1, "Pattern calculated, nnz(M) = %li", entries);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}
}
