/*
 * Builds the transfer operator of one multigrid coarsening step. The aggregates give a piecewise
 * constant prolongator, which is then smoothed by one damped Jacobi step on A. The diagonal
 * extracted here serves both the smoothing and the eigenvalue estimate, from which
 * ProlongatorDamping derives the damping, so it has to be computed first and hold no zero.
 */
#include "Solver/Multigrid/Prolongator.h"

#include <math.h>
#include <stdint.h>

#include "Solver/Multigrid/Aggregation.h"
#include "Solver/Multigrid/RowLoops.h"
#include "Solver/Multigrid/SparseProduct.h"

namespace kestrolin
{
namespace multigrid
{
void TentativeProlongator(int nodes, int blockSize, const int* aggregate, int count,
                          RowMatrix& P0)
{
  const int b = blockSize < 1 ? 1 : blockSize;
  // One spare element keeps the block non-empty when count is 0.
  Vector<int> sizes(count + 1);
  int* size = sizes.Data();
  for (int a = 0; a < count; ++a)
    size[a] = 0;
  int placed = 0;
  // Sizes must be complete before any value is written, because each value depends on the size of
  // its whole aggregate.
  for (int I = 0; I < nodes; ++I)
    if (aggregate[I] != kIsolated)
    {
      ++size[aggregate[I]];
      ++placed;
    }
  P0.Shape(nodes * b, count * b, static_cast<long long>(placed) * b);
  int* start = P0.start.Data();
  int* column = P0.column.Data();
  double* value = P0.value.Data();
  int q = 0;
  start[0] = 0;
  for (int I = 0; I < nodes; ++I)
    for (int c = 0; c < b; ++c)
    {
      const int a = aggregate[I];
      if (a != kIsolated)
      {
        // With b = 2, component 1 of a node in aggregate 3 lands in column 7; in an aggregate of 4
        // nodes the value is 0.5, so the column's four squares sum to 1.
        column[q] = a * b + c;
        value[q++] = 1.0 / sqrt(static_cast<double>(size[a]));
      }
      // Written for isolated nodes too: the offset repeats and the row is empty.
      start[I * b + c + 1] = q;
    }
}

void Diagonal(int threads, const RowMatrix& A, double* d)
{
  const int* start = A.Start();
  const int* column = A.Column();
  const double* value = A.Value();
  ForRows(Worth(threads, A.Entries()), threads, A.rows, [&](int i) {
    double v = 0.0;
    for (int p = start[i]; p < start[i + 1]; ++p)
      if (column[p] == i)
        v = value[p];
    d[i] = v;
  });
}

namespace
{
// A start entry in [0.5, 1.5) from a hash of i: fixed, and with no symmetry that could make it
// orthogonal to the dominant eigenvector of a regular grid.
double StartEntry(int i)
{
  uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
  h ^= h >> 16;
  h *= 2246822519u;
  h ^= h >> 13;
  return 0.5 + static_cast<double>(h) / 4294967296.0;
}
}

double SpectralRadius(int threads, const RowMatrix& A, const double* d, int iterations)
{
  const int n = A.rows;
  if (n == 0)
    return 0.0;
  Vector<double> vs(n), ws(n), blockSums(SumBlocks(n) + 1);
  double* v = vs.Data();
  double* w = ws.Data();
  double* sums = blockSums.Data();
  const int* start = A.Start();
  const int* column = A.Column();
  const double* value = A.Value();
  const int blocks = SumBlocks(n);
  const bool parallel = Worth(threads, 3LL * A.Entries());
  for (int i = 0; i < n; ++i)
    v[i] = StartEntry(i);
  double vv = FixedOrderSum(threads, n, sums, [&](int i) { return d[i] * v[i] * v[i]; });
  double estimate = 0.0;
  // Stops early once the iterate vanishes, since the scale would divide by zero.
  for (int k = 0; k < iterations && vv > 0.0; ++k)
  {
    // w ← D⁻¹A·v / ‖v‖_D, so that ‖w‖_D is the norm ratio; ww = ‖w‖²_D summed in the same pass,
    // block by block in index order.
    const double scale = 1.0 / sqrt(vv);
    ForRows(parallel, threads, blocks, [&](int b) {
      const int end = (b + 1) * kSumBlock < n ? (b + 1) * kSumBlock : n;
      double sum = 0.0;
      for (int i = b * kSumBlock; i < end; ++i)
      {
        double s = 0.0;
        for (int p = start[i]; p < start[i + 1]; ++p)
          s += value[p] * v[column[p]];
        w[i] = s / d[i] * scale;
        sum += d[i] * w[i] * w[i];
      }
      sums[b] = sum;
    });
    double ww = 0.0;
    for (int b = 0; b < blocks; ++b)
      ww += sums[b];
    estimate = sqrt(ww);
    // Only the pointers swap; ww is already the squared norm of the new v, so no extra sum is
    // needed.
    double* swap = v;
    v = w;
    w = swap;
    vv = ww;
  }
  return estimate;
}

void SmoothProlongator(int threads, const RowMatrix& A, const double* d, double omega,
                       const RowMatrix& P0, RowMatrix& P)
{
  // S := I − ω·D⁻¹·A on A's pattern (plus the diagonal, when A stores none), then P := S·P0.
  const int n = A.rows;
  const int* start = A.Start();
  const int* column = A.Column();
  const double* value = A.Value();
  RowMatrix S;
  S.Shape(n, A.columns, 0);
  int* sStart = S.start.Data();
  const bool parallel = Worth(threads, 3LL * A.Entries());
  ForRows(parallel, threads, n, [&](int i) {
    bool diagonal = false;
    for (int p = start[i]; p < start[i + 1]; ++p)
      diagonal = diagonal || column[p] == i;
    // Counts go one slot ahead so that CountsToOffsets can sum them in place: 3, 2, 4 become 0, 3,
    // 5, 9.
    sStart[i + 1] = start[i + 1] - start[i] + (diagonal ? 0 : 1);
  });
  CountsToOffsets(n, sStart);
  S.column.Resize(sStart[n] + 1);
  S.value.Resize(sStart[n] + 1);
  int* sColumn = S.column.Data();
  double* sValue = S.value.Data();
  ForRows(parallel, threads, n, [&](int i) {
    const double scale = omega / d[i];
    int q = sStart[i];
    bool placed = false;
    for (int p = start[i]; p < start[i + 1]; ++p)
    {
      const int j = column[p];
      // A row longer in S than in A lacks its diagonal. It goes in before the first column beyond
      // i to keep the order ascending: row 2 with columns 0, 5 becomes 0, 2, 5.
      if (!placed && j > i && sStart[i + 1] - sStart[i] > start[i + 1] - start[i])
      {
        sColumn[q] = i;
        sValue[q++] = 1.0;
        placed = true;
      }
      sColumn[q] = j;
      sValue[q++] = j == i ? 1.0 - scale * value[p] : -scale * value[p];
    }
    // A slot still free means that no column lies beyond i, so the diagonal comes last.
    if (q < sStart[i + 1])
    {
      sColumn[q] = i;
      sValue[q] = 1.0;
    }
  });
  Multiply(threads, S, P0, P);
}
}
}
