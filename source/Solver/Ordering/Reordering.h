#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Ordering/PairedOrdering.h"

namespace kestrolin
{
// Fill-reducing nested-dissection ordering of the matrix's symmetrised pattern (METIS):
// equation i of the reordered system is equation permutation[i] of the client's system, and
// permutation[inversePermutation[j]] = j. Both vectors are resized to n. Systems of
// kSplitOrderingEquations or more are ordered in two halves, on two threads when `threads` ≥ 2
// (FindSplitOrdering); the ordering does not depend on `threads`.
void FindNestedDissectionOrdering(const CSRMatrix<double>& matrix, Vector<int>& permutation,
                                  Vector<int>& inversePermutation, int threads = 1);

// The ordering the pivoting solvers choose (FindPairedOrdering: approximate minimum degree, or
// METIS nested dissection where the factorization it predicts is costly) on the matrix's
// symmetrised pattern, in the form of FindNestedDissectionOrdering. Depends on the pattern only.
OrderingMethod FindCostChosenOrdering(const CSRMatrix<double>& matrix, Vector<int>& permutation,
                                      Vector<int>& inversePermutation);

// Fills every row of `reordered` (already n rows): row r is row permutation[r] of `matrix` with
// its columns renumbered through inversePermutation and sorted ascending.
void Reorder(const Vector<int>& permutation, const Vector<int>& inversePermutation,
             const CSRMatrix<double>& matrix, CSRMatrix<double>& reordered, int threads);

// destination[i] = source[index[i]] for i = 1..count(source).
void ReorderVector(const Vector<int>& index, const Vector<double>& source,
                   Vector<double>& destination, int threads);
void ReorderVector(const Vector<int>& index, const Vector<bool>& source, Vector<bool>& destination,
                   int threads);
}
