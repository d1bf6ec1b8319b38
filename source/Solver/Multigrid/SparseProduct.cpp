/*
 * Builds sparse products and transposes in compressed rows by counting first and filling second:
 * the counts become offsets, and each thread then writes only to places reserved for it, so no
 * locks are needed. GalerkinProduct chains both operations to form the coarse operator. An output
 * must be a different object from the inputs, because it is reshaped and written while they are
 * still being read.
 */
#include "Solver/Multigrid/SparseProduct.h"

#include "Solver/Multigrid/RowLoops.h"

namespace kestrolin
{
namespace multigrid
{
void Multiply(int threads, const RowMatrix& A, const RowMatrix& B, RowMatrix& C)
{
  const int n = A.rows, m = B.columns;
  const int* aStart = A.Start();
  const int* aColumn = A.Column();
  const double* aValue = A.Value();
  const int* bStart = B.Start();
  const int* bColumn = B.Column();
  const double* bValue = B.Value();
  // The work estimate: every entry of A reads on average one row of B.
  const long long bAverage = B.rows > 0 ? B.Entries() / B.rows + 1 : 1;
  const bool parallel = Worth(threads, 3LL * A.Entries() * bAverage);
  const int workers = parallel ? threads : 1;
  const int stride = m + 1;
  // mark[j] = i: column j already seen in row i (per thread).
  Vector<int> marks(workers * stride);
  // No row is numbered -1, so every column starts out unseen. Going on to the next row needs no
  // clearing, since marks left by earlier rows differ from i.
  for (int k = 0; k < workers * stride; ++k)
    marks.Data()[k] = -1;

  C.Shape(n, m, 0);
  int* cStart = C.start.Data();
  ForRowsOnThreads(parallel, threads, n, [&](int i, int t) {
    int* mark = marks.Data() + t * stride;
    int count = 0;
    for (int p = aStart[i]; p < aStart[i + 1]; ++p)
    {
      const int k = aColumn[p];
      for (int q = bStart[k]; q < bStart[k + 1]; ++q)
      {
        const int j = bColumn[q];
        if (mark[j] != i)
        {
          mark[j] = i;
          ++count;
        }
      }
    }
    cStart[i + 1] = count;
  });
  // Row counts 2, 0, 3 become offsets 0, 2, 2, 5, so cStart[n] is the total that sizes the arrays
  // below.
  CountsToOffsets(n, cStart);
  C.column.Resize(cStart[n] + 1);
  C.value.Resize(cStart[n] + 1);

  Vector<double> sums(workers * stride);
  // The symbolic pass left row numbers in the marks. Without this reset, a thread given the same
  // row again would take its columns as seen, add to stale sums and list no columns.
  for (int k = 0; k < workers * stride; ++k)
    marks.Data()[k] = -1;
  int* cColumn = C.column.Data();
  double* cValue = C.value.Data();
  ForRowsOnThreads(parallel, threads, n, [&](int i, int t) {
    int* mark = marks.Data() + t * stride;
    double* sum = sums.Data() + t * stride;
    int* columns = cColumn + cStart[i];
    int count = 0;
    for (int p = aStart[i]; p < aStart[i + 1]; ++p)
    {
      const int k = aColumn[p];
      const double a = aValue[p];
      for (int q = bStart[k]; q < bStart[k + 1]; ++q)
      {
        const int j = bColumn[q];
        if (mark[j] != i)
        {
          mark[j] = i;
          sum[j] = a * bValue[q];
          columns[count++] = j;
        }
        else
          sum[j] += a * bValue[q];
      }
    }
    // Only the column numbers are sorted; the values are fetched from the accumulator by column
    // afterwards.
    SortColumns(columns, count);
    double* values = cValue + cStart[i];
    for (int c = 0; c < count; ++c)
      values[c] = sum[columns[c]];
  });
}

void Transpose(int threads, const RowMatrix& A, RowMatrix& T)
{
  const int n = A.rows, m = A.columns;
  const int* aStart = A.Start();
  const int* aColumn = A.Column();
  const double* aValue = A.Value();
  const bool parallel = Worth(threads, 3LL * A.Entries());
  const int blocks = parallel ? threads : 1;
  // counts[b·m + j] := entries of column j in row block b, then the place where block b's first
  // entry of column j goes.
  Vector<int> counts(blocks * m + 1);
  int* count = counts.Data();
  for (int k = 0; k < blocks * m; ++k)
    count[k] = 0;
  // Both passes must split the rows alike, or the places would not fit the counts. For n = 10 and
  // 3 blocks the ranges start at 0, 3 and 6.
  auto blockRows = [&](int b, int& first, int& end) {
    first = static_cast<int>(static_cast<long long>(n) * b / blocks);
    end = static_cast<int>(static_cast<long long>(n) * (b + 1) / blocks);
  };
  ForRows(parallel, threads, blocks, [&](int b) {
    int first, end;
    blockRows(b, first, end);
    int* own = count + static_cast<long long>(b) * m;
    for (int p = aStart[first]; p < aStart[end]; ++p)
      ++own[aColumn[p]];
  });
  T.Shape(m, n, A.Entries());
  int* tStart = T.start.Data();
  tStart[0] = 0;
  for (int j = 0; j < m; ++j)
  {
    // Blocks get their places in row order, which keeps T's rows ascending. If column j starts at
    // 10 and two blocks hold 3 and 2 of its entries, they write from 10 and 13, and column j + 1
    // starts at 15.
    int place = tStart[j];
    for (int b = 0; b < blocks; ++b)
    {
      const int entries = count[static_cast<long long>(b) * m + j];
      count[static_cast<long long>(b) * m + j] = place;
      place += entries;
    }
    tStart[j + 1] = place;
  }
  int* tColumn = T.column.Data();
  double* tValue = T.value.Data();
  ForRows(parallel, threads, blocks, [&](int b) {
    int first, end;
    blockRows(b, first, end);
    int* next = count + static_cast<long long>(b) * m;
    for (int i = first; i < end; ++i)
      for (int p = aStart[i]; p < aStart[i + 1]; ++p)
      {
        const int q = next[aColumn[p]]++;
        tColumn[q] = i;
        tValue[q] = aValue[p];
      }
  });
}

void GalerkinProduct(int threads, const RowMatrix& A, const RowMatrix& P, RowMatrix& R,
                     RowMatrix& Ac)
{
  Transpose(threads, P, R);
  RowMatrix AP;
  Multiply(threads, A, P, AP);
  Multiply(threads, R, AP, Ac);
}
}
}
