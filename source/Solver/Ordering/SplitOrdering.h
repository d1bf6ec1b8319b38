#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// Systems of at least this many equations are ordered by FindSplitOrdering; smaller ones by one
// METIS_NodeND call on the whole graph. Below it the single call is quick and a second thread
// gains little.
constexpr int kSplitOrderingEquations = 50000;

// Nested-dissection ordering of the pattern A + Aᵀ whose two halves are ordered at the same time.
// One METIS vertex separator splits the graph into part 0, part 1 and the separator;
// METIS_NodeND orders the graph of each part (the edges to the separator dropped), the two on two
// threads when `threads` ≥ 2, one after the other otherwise. The ordering numbers part 0's
// vertices first, then part 1's, then the separator's in their original order. It is the same
// for every thread count. The output is that of FindNestedDissectionOrdering: equation i of the
// reordered system is equation permutation[i] of the client's system, and
// permutation[inversePermutation[j]] = j; both vectors are resized to n.
void FindSplitOrdering(const CSRMatrix<double>& matrix, int threads, Vector<int>& permutation,
                       Vector<int>& inversePermutation);

// True when each thread that orders a half draws METIS's random numbers from a generator of its
// own, so that two halves may be ordered at once; otherwise FindSplitOrdering orders them one
// after the other whatever the thread count.
bool SplitOrderingRunsConcurrently();
}
