/*
 * Supplies one multigrid cycle as the right preconditioner of restarted GMRES, with the hierarchy
 * built in the constructor and applied to each vector the base class passes in.
 */
#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Krylov/GeneralizedMinimalResidual.h"

namespace kestrolin
{
template <class T>
GeneralizedMinimalResidualMultigridSolver<T>::GeneralizedMinimalResidualMultigridSolver(
  CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
  int threads, T tolerance, int maxSteps, int restart, int level, T threshold, int blockSize)
  : GeneralizedMinimalResidualBase<T>(matrix, solution, rightHandSide, fixedEquations, threads,
                                      tolerance, maxSteps, restart,
                                      "GeneralizedMinimalResidualMultigrid")
{
  try
  {
    this->refusalAdvice = kMultigridRefusalAdvice;
    if (this->RefuseMissingDiagonal("GeneralizedMinimalResidualMultigrid"))
      return;
    // GMRES does not need a symmetric M⁻¹, so the matrix itself decides the settings, where the
    // conjugate gradient variant passes true. A refused matrix returns earlier and costs neither
    // this test nor Setup.
    const bool symmetric = SymmetricForMultigrid(matrix, threads);
    multigrid.Setup(threads, matrix, MultigridSettings::From(level, threshold, blockSize, symmetric));
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
const Vector<double>& GeneralizedMinimalResidualMultigridSolver<T>::Precondition(
  const Vector<double>& v, Vector<double>& z)
{
  multigrid.Apply(v, z);
  return z;
}

template class GeneralizedMinimalResidualMultigridSolver<double>;
}
