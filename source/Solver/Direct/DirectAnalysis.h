#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Direct/DirectFactors.h"
#include "Solver/Direct/PatternRecord.h"
#include "Solver/Ordering/FillOrdering.h"
#include "Solver/Ordering/PairedOrdering.h"

namespace kestrolin
{
// What a direct solver's analysis leaves behind and a later system of the same pattern can use
// again: the fill-reducing ordering (the permutation pair), the reordered copies of the client's
// system the solver works on, and the factors, whose symbolic pattern stays valid as long as the
// pattern and the fixed-equation flags do. (The pivoting solvers work on the system as given and
// keep only their factors here, with the ordering in them: PrepareAsGiven in place of Prepare.)
// The owner keeps it across builds:
//
//   Fits → Prepare (orders afresh or reuses) → a DirectSolver on the copies and Factors()
//        → Keep once the build succeeded (Forget when it was refused)
//
// and between builds PermuteRightHandSide / RestoreSolution carry b and x across the ordering.
// Both orderings are deterministic, and neither the thread count nor the values change the
// ordering or the pattern, so a reusing build answers exactly as a fresh one.
class DirectAnalysis
{
public:
  // True when the last kept build had exactly the pattern of `matrix` and these flags.
  bool Fits(const CSRMatrix<double>& matrix, const Vector<bool>& fixedEquations) const;

  // Makes the copies for n equations, empty (the old rows are released).
  void Resize(int n);

  // Starts a build on the client's system: drops the kept record (a build that fails half-way
  // is never reused); when `analyseAgain`, releases the factors and finds a new ordering, else
  // logs that the last one is reused; a kept ordering of another kind than `ordering` counts as
  // none. A cost-chosen ordering logs the method it chose. Then reorders A, x and the flags into
  // the copies.
  void Prepare(const CSRMatrix<double>& matrix, const Vector<double>& solution,
               const Vector<bool>& fixedEquations, bool analyseAgain, int threads,
               FillOrdering ordering = FillOrdering::NestedDissection);

  // Records the pattern and flags of the build that just succeeded. On Memory::Exception
  // nothing stays recorded.
  void Keep(const CSRMatrix<double>& matrix, const Vector<bool>& fixedEquations);

  // Starts a build of a pivoting solver, which orders the client's system as given (after
  // elimination) itself: drops the kept record, and when `analyseAgain` releases the factors;
  // the solver reuses the kept ordering when its matching comes out the same.
  void PrepareAsGiven(bool analyseAgain);

  // The next Fits is false.
  void Forget() { record.Forget(); }

  // b of the client into the copy, in the solver's numbering.
  void PermuteRightHandSide(const Vector<double>& rightHandSide, const Vector<double>& solution,
                            int threads);
  // The copy's x back into the client's numbering.
  void RestoreSolution(Vector<double>& solution, int threads) const;

  // The copies a solver is built on, and its factors.
  CSRMatrix<double>& Matrix() { return reorderedMatrix; }
  Vector<double>& Solution() { return reorderedSolution; }
  Vector<double>& RightHandSide() { return reorderedRightHandSide; }
  Vector<bool>& FixedEquations() { return reorderedFixedEquations; }
  DirectFactors& Factors() { return factors; }
  // permutation[i]: the client's number of the solver's equation i.
  const Vector<int>& Permutation() const { return permutation; }
  // The ordering of the permutation in words, for a solve report.
  const char* OrderingText() const;

private:
  PatternRecord record;
  bool reused = false; // the current build reuses the recorded pattern
  FillOrdering ordering = FillOrdering::NestedDissection;
  OrderingMethod chosen = OrderingMethod::NestedDissection; // by a cost-chosen ordering
  Vector<int> permutation;
  Vector<int> inversePermutation;
  CSRMatrix<double> reorderedMatrix;
  Vector<double> reorderedSolution;
  Vector<double> reorderedRightHandSide;
  Vector<bool> reorderedFixedEquations;
  DirectFactors factors;
};
}
