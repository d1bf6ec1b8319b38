/*
 * Splits the work into a costly factorisation in the constructor and two cheap triangular sweeps
 * per Calculate, which pass their intermediate result through y.
 */
#include "Solver/LU.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/LUFill.h"
#include "Solver/Substitution.h"
#include "Solver/SymbolicFactorization.h"

template <class T>
LUSolver<T>::LUSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                      Vector<bool>& fixedEquations, int threads)
  : Solver<T>(matrix, solution, rightHandSide, fixedEquations, threads),
    L(matrix.Rows(), matrix.Rows()), U(matrix.Rows(), matrix.Rows()), y(matrix.Rows())
{
  try
  {
    // The transposed pattern of the symbolic factor serves as U's pattern.
    SymbolicCholeskyDecomposition(this->matrix, L, U, -1);
    // Needs the patterns from the symbolic step: it writes values into existing rows of L and U
    // and allocates none there.
    FillLUDecomposition(this->matrix, L, U, this->threads);
  }
  catch (Exception&)
  {
    RETHROW("LUSolver<double>::LUSolver");
  }
}

template <class T>
LUSolver<T>::~LUSolver()
{
}

// L·y = b, U·x = y.
template <class T>
bool LUSolver<T>::Calculate()
{
  ForwardSubstitution(this->rightHandSide, L, y);
  BackwardSubstitution(this->solution, U, y);
  // The fill divides by untested pivots, so 1 / 0 enters L as infinity and surfaces only here.
  return this->CheckSolution();
}

template class LUSolver<double>;
