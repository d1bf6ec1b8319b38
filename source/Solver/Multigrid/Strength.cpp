#include "Solver/Multigrid/Strength.h"

#include <math.h>

#include "Solver/Multigrid/RowLoops.h"

namespace kestrolin
{
namespace multigrid
{
namespace
{
// N := the node matrix of A for b > 1 unknowns per node, N_IJ = ‖A_IJ‖_F, rows ascending. Each
// thread gathers a node row in a dense accumulator of its own (mark[J] = I: J seen in row I).
void NodeMatrix(int threads, const SparseRows& A, int b, RowMatrix& N)
{
  const int nodes = A.n / b;
  N.Shape(nodes, nodes, 0);
  int* start = N.start.Data();
  const int stride = nodes + 1;
  Vector<int> marks(threads * stride);
  Vector<double> sums(threads * stride);
  const bool parallel = Worth(threads, 3LL * A.start[A.n]);
  // Pass 1: the number of distinct node columns in each node row.
  for (int k = 0; k < threads * stride; ++k)
    marks.Data()[k] = -1;
  ForRowsOnThreads(parallel, threads, nodes, [&](int I, int t) {
    int* mark = marks.Data() + t * stride;
    int count = 0;
    for (int i = I * b; i < I * b + b; ++i)
      for (int p = A.start[i]; p < A.start[i + 1]; ++p)
      {
        const int J = A.column[p] / b;
        if (mark[J] != I)
        {
          mark[J] = I;
          ++count;
        }
      }
    start[I + 1] = count;
  });
  CountsToOffsets(nodes, start);
  N.column.Resize(start[nodes] + 1);
  N.value.Resize(start[nodes] + 1);
  // Pass 2: Σ a² per block in the accumulator, in the row's stored order; columns sorted.
  for (int k = 0; k < threads * stride; ++k)
    marks.Data()[k] = -1;
  ForRowsOnThreads(parallel, threads, nodes, [&](int I, int t) {
    int* mark = marks.Data() + t * stride;
    double* sum = sums.Data() + t * stride;
    int* columns = N.column.Data() + start[I];
    int count = 0;
    for (int i = I * b; i < I * b + b; ++i)
      for (int p = A.start[i]; p < A.start[i + 1]; ++p)
      {
        const int J = A.column[p] / b;
        if (mark[J] != I)
        {
          mark[J] = I;
          sum[J] = 0.0;
          columns[count++] = J;
        }
        sum[J] += A.value[p] * A.value[p];
      }
    SortColumns(columns, count);
    for (int k = 0; k < count; ++k)
      N.value.Data()[start[I] + k] = sqrt(sum[columns[k]]);
  });
}

// S := the strong connections of the node matrix N (entries read as magnitudes):
// |n_IJ| ≥ θ·√(|n_II|·|n_JJ|), J ≠ I.
void StrongConnections(int threads, const SparseRows& N, double theta, RowMatrix& S)
{
  const int n = N.n;
  Vector<double> diagonal(n + 1);
  double* d = diagonal.Data();
  const bool parallel = Worth(threads, 3LL * N.start[n]);
  ForRows(parallel, threads, n, [&](int i) {
    double v = 0.0;
    for (int p = N.start[i]; p < N.start[i + 1]; ++p)
      if (N.column[p] == i)
        v += fabs(N.value[p]);
    d[i] = v;
  });
  // Strong when |a_ij|² ≥ θ²·|a_ii|·|a_jj|: no root per entry.
  const double theta2 = theta * theta;
  auto strong = [&](int i, int p) {
    const int j = N.column[p];
    return j != i && N.value[p] * N.value[p] >= theta2 * d[i] * d[j] && N.value[p] != 0.0;
  };
  S.Shape(n, n, 0);
  int* start = S.start.Data();
  ForRows(parallel, threads, n, [&](int i) {
    int count = 0;
    for (int p = N.start[i]; p < N.start[i + 1]; ++p)
      count += strong(i, p) ? 1 : 0;
    start[i + 1] = count;
  });
  CountsToOffsets(n, start);
  S.column.Resize(start[n] + 1);
  S.value.Resize(start[n] + 1);
  int* column = S.column.Data();
  ForRows(parallel, threads, n, [&](int i) {
    int q = start[i];
    for (int p = N.start[i]; p < N.start[i + 1]; ++p)
      if (strong(i, p))
      {
        column[q] = N.column[p];
        S.value.Data()[q++] = 1.0;
      }
  });
}
}

void StrengthGraph(int threads, const SparseRows& A, int blockSize, double theta, RowMatrix& S)
{
  if (blockSize <= 1)
  {
    StrongConnections(threads, A, theta, S);
    return;
  }
  RowMatrix N;
  NodeMatrix(threads, A, blockSize, N);
  StrongConnections(threads, N.View(), theta, S);
}
}
}
