#include "Solver/Direct/DirectAnalysis.h"

#include "Basic/Log.h"
#include "Solver/Ordering/Reordering.h"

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
                             const Vector<bool>& fixedEquations, bool analyseAgain, int threads)
{
  record.Forget();
  reused = !analyseAgain;
  if (reused) // the factors hold the analysis of the kept build, in that method's form
    Log(1, "Reusing the ordering and symbolic factorization of the last system");
  else
  {
    factors.Reset(matrix.Rows()); // releases the last factors before the ordering runs
    FindNestedDissectionOrdering(matrix, permutation, inversePermutation, threads);
  }
  Reorder(permutation, inversePermutation, matrix, reorderedMatrix, threads);
  ReorderVector(permutation, solution, reorderedSolution, threads);
  ReorderVector(permutation, fixedEquations, reorderedFixedEquations, threads);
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
  ReorderVector(inversePermutation, reorderedSolution, solution, threads);
}
}
