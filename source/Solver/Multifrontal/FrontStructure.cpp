#include "Solver/Multifrontal/FrontStructure.h"

#include <algorithm>

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Multifrontal/FrontalAllocation.h"
#include "Solver/Multifrontal/FrontSizes.h"

namespace kestrolin
{
namespace frontal
{
namespace
{
// entry[columnStart[c] .. columnStart[c + 1] − 1] := the entries of A (indices into A.column)
// in column c, row[...] their rows: the transpose of A's pattern.
void ColumnPattern(const SparseRows& A, Vector<int>& columnStart, LongVector<int>& entry,
                   LongVector<int>& row)
{
  const int n = A.n;
  const long long nnz = A.start[n];
  Allocate(columnStart, n + 1LL);
  Allocate(entry, nnz);
  Allocate(row, nnz);
  Vector<int> fillVector(n + 1);
  int* colStart = columnStart.Data();
  int* fill = fillVector.Data();
  std::fill(colStart, colStart + n + 1, 0);
  for (long long p = 0; p < nnz; ++p)
    ++colStart[A.column[p] + 1];
  for (int c = 0; c < n; ++c)
    colStart[c + 1] += colStart[c];
  for (int c = 0; c < n; ++c)
    fill[c] = colStart[c];
  for (int i = 0; i < n; ++i)
    for (int p = A.start[i]; p < A.start[i + 1]; ++p)
    {
      row.Data()[fill[A.column[p]]] = i;
      entry.Data()[fill[A.column[p]]++] = p;
    }
}

}

double FrontFlops(FrontalKind kind, long long m, long long k)
{
  // Step j updates the r = m − j − 1 rows below the pivot: r divisions, then LU 2r² for the
  // square Schur update, LDLT r(r + 1) for its lower triangle.
  double flops = 0.0;
  for (long long j = 0; j < k; ++j)
  {
    const double r = static_cast<double>(m - j - 1);
    flops += kind == FrontalKind::LU ? r + 2.0 * r * r : r + r * (r + 1);
  }
  return flops;
}

int FrontIndexSets(const FrontTreeView& tree, int n, const int* permutation, const int* newOf,
                   const int* adjacencyStart, const int* adjacency, int* frontIndex,
                   int* relative)
{
  // A row r lies in every front on the tree path from the front of a column c < r with a_rc ≠ 0
  // up to r's own front (its row subtree). Rows taken in ascending order are appended in
  // ascending order: each front gets its columns, then the rows below them sorted, without a
  // sort. The number of indices must be the one the column counts gave.
  const long long* fs = tree.start;
  const int* fc = tree.column;
  const int fronts = tree.fronts;
  Vector<int> frontOfVector(n + 1), parentVector(fronts + 1), markVector(fronts + 1),
    positionVector(n + 1);
  Vector<long long> endVector(fronts + 1);
  int* frontOf = frontOfVector.Data();
  int* parent = parentVector.Data();
  int* mark = markVector.Data();
  int* position = positionVector.Data(); // of an index in the current front
  long long* end = endVector.Data();
  for (int f = 0; f < fronts; ++f)
  {
    parent[f] = -1;
    mark[f] = -1;
    end[f] = fs[f];
    for (int c = fc[f]; c < fc[f + 1]; ++c)
    {
      frontOf[c] = f;
      frontIndex[end[f]++] = c;
    }
  }
  for (int f = 0; f < fronts; ++f)
    for (int e = tree.childStart[f]; e < tree.childStart[f + 1]; ++e)
      parent[tree.childList[e]] = f;
  for (int r = 0; r < n; ++r)
  {
    const int own = frontOf[r];
    mark[own] = r;
    const int o = permutation[r];
    for (int p = adjacencyStart[o]; p < adjacencyStart[o + 1]; ++p)
    {
      const int c = newOf[adjacency[p]];
      if (c >= r)
        continue;
      for (int f = frontOf[c]; f != -1 && mark[f] != r; f = parent[f])
      {
        mark[f] = r;
        if (end[f] == fs[f + 1])
        {
          TRACE("Throw: exception", "MultifrontalFactorization::Analyse");
          throw Exception(); // more rows than the column counts gave: cannot happen
        }
        frontIndex[end[f]++] = r;
      }
    }
  }
  int largest = 0;
  for (int f = 0; f < fronts; ++f)
  {
    if (end[f] != fs[f + 1])
    {
      TRACE("Throw: exception", "MultifrontalFactorization::Analyse");
      throw Exception(); // the structure disagrees with the column counts: cannot happen
    }
    const int m = static_cast<int>(fs[f + 1] - fs[f]);
    largest = std::max(largest, m);
    for (int t = 0; t < m; ++t)
      position[frontIndex[fs[f] + t]] = t;
    for (int e = tree.childStart[f]; e < tree.childStart[f + 1]; ++e)
    {
      const int child = tree.childList[e];
      for (long long t = fs[child] + (fc[child + 1] - fc[child]); t < fs[child + 1]; ++t)
        relative[t] = position[frontIndex[t]];
    }
  }
  return largest;
}

void AssemblyLists(const SparseRows& A, FrontalKind kind, const FrontTreeView& tree,
                   const int* frontIndex, const int* permutation, const int* newOf,
                   Vector<long long>& start, LongVector<int>& source,
                   LongVector<long long>& offset)
{
  // For each own column c of front f (internal order): LU takes a_cr, r > c, from row c into
  // F(c, r) and a_rc, r ≥ c, from column c into F(r, c); LDLT (A symmetric) takes a_cr, r ≥ c,
  // from row c into F(r, c). F(i, j) lies at i + j·m, i and j the places in the front.
  const int n = A.n;
  const bool lu = kind == FrontalKind::LU;
  Allocate(start, tree.fronts + 1LL);
  Vector<int> columnStart;
  LongVector<int> columnEntry, columnRow;
  if (lu)
    ColumnPattern(A, columnStart, columnEntry, columnRow);
  // LU assembles every entry once; LDLT the lower triangle r ≥ c.
  long long entries = A.start[n];
  if (!lu)
  {
    entries = 0;
    for (int c = 0; c < n; ++c)
    {
      const int o = permutation[c];
      for (int p = A.start[o]; p < A.start[o + 1]; ++p)
        entries += newOf[A.column[p]] >= c;
    }
  }
  Allocate(source, entries);
  Allocate(offset, entries);
  Vector<int> positionVector(n + 1);
  int* position = positionVector.Data();
  long long* as = start.Data();
  as[0] = 0;
  long long assembled = 0;
  for (int f = 0; f < tree.fronts; ++f)
  {
    const int m = static_cast<int>(tree.start[f + 1] - tree.start[f]);
    for (int t = 0; t < m; ++t)
      position[frontIndex[tree.start[f] + t]] = t;
    for (int c = tree.column[f]; c < tree.column[f + 1]; ++c)
    {
      const int o = permutation[c];
      const long long column = static_cast<long long>(position[c]) * m;
      for (int p = A.start[o]; p < A.start[o + 1]; ++p)
      {
        const int r = newOf[A.column[p]];
        if (lu ? r > c : r >= c)
        {
          source.Data()[assembled] = p;
          offset.Data()[assembled++] =
              lu ? position[c] + static_cast<long long>(position[r]) * m : position[r] + column;
        }
      }
      if (lu)
        for (int e = columnStart.Data()[o]; e < columnStart.Data()[o + 1]; ++e)
        {
          const int r = newOf[columnRow.Data()[e]];
          if (r >= c)
          {
            source.Data()[assembled] = columnEntry.Data()[e];
            offset.Data()[assembled++] = position[r] + column;
          }
        }
    }
    as[f + 1] = assembled;
  }
}

void FactorLayout(FrontalKind kind, const FrontTreeView& tree, Vector<long long>& factorOffset,
                  FrontalStatistics& statistics)
{
  // Stored entries: see FactorEntries.
  Allocate(factorOffset, tree.fronts + 1LL);
  long long* fo = factorOffset.Data();
  fo[0] = 0;
  for (int f = 0; f < tree.fronts; ++f)
  {
    const long long k = tree.column[f + 1] - tree.column[f];
    const long long m = tree.start[f + 1] - tree.start[f];
    const long long entries = FactorEntries(kind == FrontalKind::LU, m, k);
    fo[f + 1] = fo[f] + entries;
    statistics.factorEntries += entries;
    statistics.flops += FrontFlops(kind, m, k);
  }
}
}
}
