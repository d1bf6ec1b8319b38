#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Factorization/NumericLU.h"
#include "Solver/Factorization/SymbolicFactorization.h"
#include "Solver/Krylov/GeneralizedMinimalResidual.h"

namespace kestrolin
{
template <class T>
GeneralizedMinimalResidualIncompleteLUSolver<T>::GeneralizedMinimalResidualIncompleteLUSolver(
  CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
  int threads, T tolerance, int maxSteps, int restart, int level)
  : GeneralizedMinimalResidualBase<T>(matrix, solution, rightHandSide, fixedEquations, threads,
                                      tolerance, maxSteps, restart,
                                      "GeneralizedMinimalResidualIncompleteLU"),
    L(matrix.Rows(), matrix.Columns()), U(matrix.Rows(), matrix.Columns()), w(matrix.Rows())
{
  try
  {
    SymbolicFactorization(matrix, level, L, U);
    NumericLUFactorization(matrix, L, U, threads);
    // The pivots, U's diagonal (first in each row).
    Vector<double> pivots(matrix.Rows());
    for (int i = 1; i <= matrix.Rows(); ++i)
      pivots[i] = U.Length(i) > 0 && U.Indices(i)[1] == i ? U.Values(i)[1] : 0.0;
    this->FindDefects(pivots, "incomplete LU", "pivot", "pivots");
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

// z ← (L·U)⁻¹·v, sequential sweeps as in the biconjugate-gradient variant.
template <class T>
const Vector<double>& GeneralizedMinimalResidualIncompleteLUSolver<T>::Precondition(
  const Vector<double>& v, Vector<double>& z)
{
  ForwardSubstitution(L, v, w);
  BackwardSubstitution(U, w, z);
  return z;
}

template class GeneralizedMinimalResidualIncompleteLUSolver<double>;
}
