/*
 * Carries a client system into a fill-reducing numbering and keeps the result for later systems of
 * the same pattern. Prepare either finds a permutation pair or keeps the last one, then fills the
 * reordered copies; the solver works on those, and RestoreSolution takes x back through the
 * inverse permutation. The flag reused, set by Prepare or PrepareAsGiven, tells Keep whether to
 * reinstate the record or write a new one, so Keep must follow one of them.
 */
#include "Solver/Direct/DirectAnalysis.h"

#include "Basic/Log.h"
#include "Solver/Ordering/Reordering.h"
#include "Solver/Ordering/SplitOrdering.h"

namespace kestrolin
{
bool DirectAnalysis::Fits(const CSRMatrix<double>& matrix,
                          const Vector<bool>& fixedEquations) const
{
  return record.Matches(matrix, fixedEquations);
}

void DirectAnalysis::Resize(int n)
{
  reorderedMatrix.Resize(n, n);
  reorderedSolution.Resize(n);
  reorderedRightHandSide.Resize(n);
  reorderedFixedEquations.Resize(n);
}

void DirectAnalysis::Prepare(const CSRMatrix<double>& matrix, const Vector<double>& solution,
                             const Vector<bool>& fixedEquations, bool analyseAgain, int threads,
                             FillOrdering fillOrdering)
{
  record.Forget();
  reused = !analyseAgain && fillOrdering == ordering; // another ordering is found afresh
  if (reused) // the factors hold the analysis of the kept build, in that method's form
    Log(1, "Reusing the ordering and symbolic factorization of the last system");
  else
  {
    factors.Reset(matrix.Rows()); // releases the last factors before the ordering runs
    ordering = fillOrdering;
    if (ordering == FillOrdering::NestedDissection)
      FindNestedDissectionOrdering(matrix, permutation, inversePermutation, threads);
    else
    {
      chosen = FindCostChosenOrdering(matrix, permutation, inversePermutation);
      Log(1, "Ordering: %s on the pattern of A + A'",
          chosen == OrderingMethod::NestedDissection ? "METIS nested dissection"
                                                     : "approximate minimum degree");
    }
  }
  // Runs on reuse as well, because a matching pattern says nothing about the values, which may
  // have changed.
  Reorder(permutation, inversePermutation, matrix, reorderedMatrix, threads);
  // Entry i of a copy comes from entry permutation[i] of the client's vector: with permutation[1]
  // = 5, the solver's equation 1 takes the client's x of equation 5.
  ReorderVector(permutation, solution, reorderedSolution, threads);
  ReorderVector(permutation, fixedEquations, reorderedFixedEquations, threads);
}

const char* DirectAnalysis::OrderingText() const
{
  if (ordering == FillOrdering::ChosenByCost)
    return chosen == OrderingMethod::NestedDissection
             ? "METIS nested dissection on the pattern of A + Aᵀ"
             : "approximate minimum degree on the pattern of A + Aᵀ";
  // The row count is that of the last prepared copy, so this text is meaningful only after
  // Prepare.
  return reorderedMatrix.Rows() >= kSplitOrderingEquations
           ? "METIS nested dissection on the pattern of A + Aᵀ, its two halves ordered apart"
           : "METIS nested dissection on the pattern of A + Aᵀ";
}

void DirectAnalysis::PrepareAsGiven(bool analyseAgain)
{
  record.Forget();
  reused = !analyseAgain;
  if (analyseAgain)
    factors.Reset(0);
}

void DirectAnalysis::Keep(const CSRMatrix<double>& matrix, const Vector<bool>& fixedEquations)
{
  if (reused)
    record.Reinstate(); // it still holds this very pattern
  else
    record.Record(matrix, fixedEquations);
}

void DirectAnalysis::PermuteRightHandSide(const Vector<double>& rightHandSide,
                                          const Vector<double>& solution, int threads)
{
  ReorderVector(permutation, rightHandSide, reorderedRightHandSide, threads);
  // x carries the prescribed values of the fixed equations, which may change between solves.
  ReorderVector(permutation, solution, reorderedSolution, threads);
}

void DirectAnalysis::RestoreSolution(Vector<double>& solution, int threads) const
{
  // With inversePermutation[5] = 1, the client's x of equation 5 is read from entry 1 of the copy,
  // undoing Prepare's mapping.
  ReorderVector(inversePermutation, reorderedSolution, solution, threads);
}
}
