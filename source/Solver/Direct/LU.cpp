#include "Solver/Direct/LU.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Factorization/LUFill.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Factorization/SymbolicFactorization.h"

template <class T>
LUSolver<T>::LUSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                      Vector<bool>& fixedEquations, int threads)
  : Solver<T>(matrix, solution, rightHandSide, fixedEquations, threads),
    ownFactor(matrix.Rows()), L(ownFactor.L), U(ownFactor.Lt), y(matrix.Rows())
{
  Factorise(false);
}

template <class T>
LUSolver<T>::LUSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                      Vector<bool>& fixedEquations, int threads, FactorStorage<T>& factor)
  : Solver<T>(matrix, solution, rightHandSide, fixedEquations, threads), L(factor.L),
    U(factor.Lt), y(matrix.Rows())
{
  Factorise(factor.patternReady);
}

// Symbolic pattern of L and U unless they hold it already, then the numeric fill.
template <class T>
void LUSolver<T>::Factorise(bool patternReady)
{
  try
  {
    // The transposed pattern of the symbolic factor serves as U's pattern.
    if (!patternReady)
      SymbolicCholeskyDecomposition(this->matrix, L, U, -1);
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
  return this->DirectOutcome();
}

template class LUSolver<double>;
