/*
 * Solves symmetric systems by factorising once in the constructor and sweeping over the triangular
 * factors in each Calculate. A constructor first lets the base refuse an unsymmetric matrix, then
 * Factorise builds the pattern if needed and fills in the values. L and Lt are references, bound
 * either to the solver's own storage or to storage the caller passes in, so the rest of the code
 * is the same for both. Calculate reads only what the constructor left behind, which is why it
 * checks the refusal first.
 */
#include "Solver/Direct/Cholesky.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Factorization/CholeskyFill.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Factorization/SymbolicFactorization.h"

template <class T>
CholeskySolver<T>::CholeskySolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                  Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                  int threads)
  : Solver<T>(matrix, solution, rightHandSide, fixedEquations, threads),
    ownFactor(matrix.Rows()), L(ownFactor.L), Lt(ownFactor.Lt), y(matrix.Rows())
{
  // The own storage was only just created, so its pattern has to be built in any case.
  if (!this->RefuseUnsymmetric("Cholesky"))
    Factorise(false);
}

template <class T>
CholeskySolver<T>::CholeskySolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                  Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                  int threads, FactorStorage<T>& factor)
  : Solver<T>(matrix, solution, rightHandSide, fixedEquations, threads), L(factor.L),
    Lt(factor.Lt), y(matrix.Rows())
{
  // A refused matrix leaves the outside factor untouched. The solver only reads patternReady and
  // does not set it after building a pattern, so the owner of the storage maintains the flag.
  if (!this->RefuseUnsymmetric("Cholesky"))
    Factorise(factor.patternReady);
}

// Symbolic pattern of L and Lt unless they hold it already, then the numeric fill.
template <class T>
void CholeskySolver<T>::Factorise(bool patternReady)
{
  try
  {
    if (!patternReady)
      SymbolicCholeskyDecomposition(this->matrix, L, Lt, -1);
    FillCholeskyDecomposition(this->matrix, L, Lt, this->threads);
  }
  catch (Exception&)
  {
    // The exception leaves the constructor, so no half-factorised solver can reach a caller.
    RETHROW("CholeskySolver<double>::CholeskySolver");
  }
}

template <class T>
CholeskySolver<T>::~CholeskySolver()
{
}

// L·y = b, Lᵀ·x = y; nothing for a refused matrix.
template <class T>
bool CholeskySolver<T>::Calculate()
{
  if (this->refused)
    return this->RefusedOutcome();
  // With A = [4 2; 2 5] and b = (8, 12), L is [2 0; 1 2]: the forward sweep gives y = (4, 4) and
  // the backward sweep x = (1, 2).
  ForwardSubstitution(this->rightHandSide, L, y);
  BackwardSubstitution(this->solution, Lt, y);
  return this->DirectOutcome();
}

template <class T>
Cholesky2Solver<T>::Cholesky2Solver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                    Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                    int threads)
  : Solver<T>(matrix, solution, rightHandSide, fixedEquations, threads),
    ownFactor(matrix.Rows()), L(ownFactor.L), D(matrix.Rows()), Lt(ownFactor.Lt),
    y(matrix.Rows()), z(matrix.Rows())
{
  if (!this->RefuseUnsymmetric("Cholesky2"))
    Factorise(false);
}

template <class T>
Cholesky2Solver<T>::Cholesky2Solver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                    Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                    int threads, FactorStorage<T>& factor)
  : Solver<T>(matrix, solution, rightHandSide, fixedEquations, threads), L(factor.L),
    D(matrix.Rows()), Lt(factor.Lt), y(matrix.Rows()), z(matrix.Rows())
{
  if (!this->RefuseUnsymmetric("Cholesky2"))
    Factorise(factor.patternReady);
}

// Symbolic pattern of L and Lt unless they hold it already, then the numeric fill.
template <class T>
void Cholesky2Solver<T>::Factorise(bool patternReady)
{
  try
  {
    if (!patternReady)
      SymbolicCholeskyDecomposition(this->matrix, L, Lt, -1);
    FillCholesky2Decomposition(this->matrix, L, D, Lt, this->threads);
  }
  catch (Exception&)
  {
    RETHROW("Cholesky2Solver<double>::Cholesky2Solver");
  }
}

template <class T>
Cholesky2Solver<T>::~Cholesky2Solver()
{
}

// L·y = b, D·z = y, Lᵀ·x = z; nothing for a refused matrix.
template <class T>
bool Cholesky2Solver<T>::Calculate()
{
  if (this->refused)
    return this->RefusedOutcome();
  ForwardSubstitution(this->rightHandSide, L, y);
  // z is the result and y the input here. With A = [4 2; 2 5] and b = (8, 12), L(2,1) is 0.5 and D
  // = (4, 4), so y = (8, 8), z = (2, 2) and x = (1, 2).
  DiagonalSubstitution(D, z, y);
  BackwardSubstitution(this->solution, Lt, z);
  return this->DirectOutcome();
}

// The member functions are defined in this source file, so another element type needs its own
// instantiation here to link.
template class CholeskySolver<double>;
template class Cholesky2Solver<double>;
