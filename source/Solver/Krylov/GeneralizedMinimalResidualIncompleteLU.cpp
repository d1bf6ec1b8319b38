#include "Basic/Exception.h"
#include "Basic/Trace.h"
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
    factors(matrix, level)
{
  try
  {
    // Pivots are perturbed away from zero; what can still stop M is a factor entry or a scaling
    // that is not finite (an infinite entry of A).
    Vector<double> divisors(matrix.Rows());
    factors.Divisors(divisors);
    this->FindDefects(divisors, "incomplete LU", "pivot", "pivots");
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

// z ← M⁻¹·v = Dc·Qᵀ·U⁻¹·L⁻¹·Q·P·Dr·v, sequential sweeps as in the biconjugate-gradient
// variant.
template <class T>
const Vector<double>& GeneralizedMinimalResidualIncompleteLUSolver<T>::Precondition(
  const Vector<double>& v, Vector<double>& z)
{
  factors.Apply(v, z);
  return z;
}

template class GeneralizedMinimalResidualIncompleteLUSolver<double>;
}
