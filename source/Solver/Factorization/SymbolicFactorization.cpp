#include "Solver/Factorization/SymbolicFactorization.h"

#include <algorithm>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "Container/Vector.h"

namespace kestrolin
{
namespace
{
// Strictly lower entries of A seen from their column: for column j, the rows i > j that store
// (i, j), ascending, in rows[start[j] .. start[j + 1] − 1]. They are the entries of Aᵀ above the
// diagonal, which the factor pattern of A + Aᵀ must hold whether or not A stores their mirror.
struct LowerByColumns
{
  Vector<int> start;
  Vector<int> rows;

  explicit LowerByColumns(const CSRMatrix<double>& A) : start(A.Rows() + 1)
  {
    const int n = A.Rows();
    for (int j = 1; j <= n + 1; ++j)
      start[j] = 0;
    int total = 0;
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= A.Length(i); ++k)
        if (A.Indices(i)[k] < i)
        {
          ++start[A.Indices(i)[k]];
          ++total;
        }
    rows.Resize(total);
    // start[j] becomes one past the end of column j, then each entry steps it back.
    int end = 1;
    for (int j = 1; j <= n; ++j)
    {
      end += start[j];
      start[j] = end;
    }
    start[n + 1] = end;
    for (int i = n; i >= 1; --i)
      for (int k = A.Length(i); k >= 1; --k)
      {
        const int j = A.Indices(i)[k];
        if (j < i)
          rows[--start[j]] = i;
      }
  }
};

// Children of each column in the elimination tree, kept in the order of registration. Columns
// register with their parent in ascending order, so every child list ascends.
struct ChildLists
{
  Vector<int> first, last, next;

  explicit ChildLists(int n) : first(n), last(n), next(n)
  {
    for (int j = 1; j <= n; ++j)
      first[j] = 0;
  }

  void Register(int child, int parent)
  {
    next[child] = 0;
    if (first[parent] == 0)
      first[parent] = child;
    else
      next[last[parent]] = child;
    last[parent] = child;
  }
};

// Rows collected for the current column, with marks that keep them distinct and the smallest one
// (the parent candidate).
struct Collection
{
  Vector<int> rows;
  Vector<bool> marked;
  int count = 0;
  int parent = 0;

  explicit Collection(int n) : rows(n), marked(n)
  {
    for (int i = 1; i <= n; ++i)
      marked[i] = false;
  }

  void Add(int i)
  {
    if (marked[i])
      return;
    marked[i] = true;
    rows[++count] = i;
    if (i < parent)
      parent = i;
  }
};

// Rows of column j of L: the entries of row j and of column j of A below the diagonal, then,
// when fill is admitted, the rows of j's children (ascending) until one lies more than `level`
// below the diagonal.
void CollectColumn(const CSRMatrix<double>& A, const LowerByColumns& lower,
                   const ChildLists& children, const CSRMatrix<double>& Lt, int j, int level,
                   Collection& column)
{
  const int* upper = A.Indices(j);
  for (int k = 1; k <= A.Length(j); ++k)
    if (upper[k] > j)
      column.Add(upper[k]);
  for (int p = lower.start[j]; p < lower.start[j + 1]; ++p)
    column.Add(lower.rows[p]);
  if (level <= 0)
    return;
  for (int child = children.first[j]; child != 0; child = children.next[child])
  {
    const int* rows = Lt.Indices(child);
    for (int q = 2; q <= Lt.Length(child); ++q)
    {
      const int i = rows[q];
      if (i - j > level)
        return;
      if (i != j)
        column.Add(i);
    }
  }
}

// Lt row j ← j itself and the collected rows, ascending (they are all greater than j);
// counts[i] += 1 for each of them.
void StoreColumn(int j, Collection& column, CSRMatrix<double>& Lt, Vector<int>& counts)
{
  int* collected = column.rows.View();
  std::sort(collected + 1, collected + column.count + 1);
  Lt.AllocateRow(j, column.count + 1);
  int* rows = Lt.Indices(j);
  rows[1] = j;
  ++counts[j];
  for (int q = 1; q <= column.count; ++q)
  {
    const int i = collected[q];
    rows[q + 1] = i;
    column.marked[i] = false;
    ++counts[i];
  }
  ++column.count;
}

// L ← the transpose of Lt's pattern. Columns are visited ascending, so every row of L fills in
// ascending order and ends with its diagonal.
void TransposePattern(const CSRMatrix<double>& Lt, Vector<int>& counts, CSRMatrix<double>& L)
{
  const int n = Lt.Rows();
  for (int i = 1; i <= n; ++i)
  {
    L.AllocateRow(i, counts[i]);
    counts[i] = 0;
  }
  int* count = counts.View();
  for (int j = 1; j <= n; ++j)
  {
    const int* rows = Lt.Indices(j);
    const int m = Lt.Length(j);
    for (int q = 1; q <= m; ++q)
    {
      const int i = rows[q];
      L.Indices(i)[++count[i]] = j;
    }
  }
}
}

namespace
{
// Lt, and L (the rows of L).
void Symbolic(const CSRMatrix<double>& A, int level, CSRMatrix<double>& L, CSRMatrix<double>& Lt)
{
  const int n = A.Rows();
  Log(1, "SymbolicCholeskyDecomposition:");
  Log(1, "-Level:   %i", level);
  if (level == -1)
    level = n;
  Vector<int> counts(n);
  for (int i = 1; i <= n; ++i)
    counts[i] = 0;
  long long entries = 0;
  {
    LowerByColumns lower(A);
    ChildLists children(n);
    Collection column(n);
    for (int j = 1; j <= n; ++j)
    {
      column.count = 0;
      column.parent = n + 1;
      CollectColumn(A, lower, children, Lt, j, level, column);
      if (column.parent <= n)
        children.Register(j, column.parent);
      StoreColumn(j, column, Lt, counts);
      entries += column.count;
      if (logLevel >= 2 && j % 1000 == 0)
        Log(2, "-Column: %7i", j);
    }
  }
  Log(1, "-nnz(L'): %lli", entries);
  TransposePattern(Lt, counts, L);
  Log(1, "-nnz(L):  %lli", entries);
}
}

void SymbolicFactorization(const CSRMatrix<double>& A, int level, CSRMatrix<double>& L,
                           CSRMatrix<double>& Lt)
{
  try
  {
    Symbolic(A, level, L, Lt);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void TransposedPattern(const CSRMatrix<double>& Lt, CSRMatrix<double>& L)
{
  const int n = Lt.Rows();
  Vector<int> counts(n);
  for (int i = 1; i <= n; ++i)
    counts[i] = 0;
  for (int j = 1; j <= n; ++j)
    for (int q = 1; q <= Lt.Length(j); ++q)
      ++counts[Lt.Indices(j)[q]];
  TransposePattern(Lt, counts, L);
}
}
