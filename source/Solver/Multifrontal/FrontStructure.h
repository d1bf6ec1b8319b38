#pragma once

#include "Container/SparseRows.h"
#include "Container/Vector.h"
#include "Solver/Multifrontal/MultifrontalFactorization.h"

namespace kestrolin
{
namespace frontal
{
// The front tree in postorder: front f eliminates the columns column[f] .. column[f + 1] − 1 of
// the internal order, owns the index places start[f] .. start[f + 1] − 1, and has the children
// childList[childStart[f] .. childStart[f + 1] − 1], ascending.
struct FrontTreeView
{
  int fronts = 0;
  const int* column = nullptr;
  const long long* start = nullptr;
  const int* childStart = nullptr;
  const int* childList = nullptr;
};

// Flops of eliminating k columns of an m×m front.
double FrontFlops(FrontalKind kind, long long m, long long k);

// Fills each front's indices (internal order) into frontIndex: its columns, then the rows below
// them ascending; relative[t] := the place of the child's index at t in its parent front, for
// the children's rows below their columns. Returns the largest m.
int FrontIndexSets(const FrontTreeView& tree, int n, const int* permutation, const int* newOf,
                   const int* adjacencyStart, const int* adjacency, int* frontIndex,
                   int* relative);

// The entries of A each front assembles, front after front: A.value[source[e]] is added at
// offset[e] of the front (column-major, m×m) for e in start[f] .. start[f + 1] − 1. LU takes the
// rows and columns of the front's own columns, LDLT the lower triangle of the internal order.
void AssemblyLists(const SparseRows& A, FrontalKind kind, const FrontTreeView& tree,
                   const int* frontIndex, const int* permutation, const int* newOf,
                   Vector<long long>& start, LongVector<int>& source,
                   LongVector<long long>& offset);

// factorOffset[f] := where front f's factors start (their entries: FactorEntries in
// FrontSizes.h); adds the factor entries and flops to statistics.
void FactorLayout(FrontalKind kind, const FrontTreeView& tree, Vector<long long>& factorOffset,
                  FrontalStatistics& statistics);
}
}
