/*
 * Computes a sparse matrix G once, at construction, and applies it as the right preconditioner of
 * the restarted iteration held by the base class. Each Precondition call is then a single threaded
 * sparse product, with no triangular solve.
 */
#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Krylov/GeneralizedMinimalResidual.h"
#include "Solver/Preconditioners/SparseApproximateInverse.h"

namespace kestrolin
{
template <class T>
GeneralizedMinimalResidualSparseApproximateInverseSolver<T>::
  GeneralizedMinimalResidualSparseApproximateInverseSolver(CSRMatrix<T>& matrix,
                                                           Vector<T>& solution,
                                                           Vector<T>& rightHandSide,
                                                           Vector<bool>& fixedEquations,
                                                           int threads, T tolerance, int maxSteps,
                                                           int restart, int level)
  : GeneralizedMinimalResidualBase<T>(matrix, solution, rightHandSide, fixedEquations, threads,
                                      tolerance, maxSteps, restart,
                                      "GeneralizedMinimalResidualSparseApproximateInverse"),
    G(matrix.Rows(), matrix.Columns()), Gc(matrix.Rows(), matrix.Columns())
{
  try
  {
    // The base is constructed first, so G is computed from the matrix as the base leaves it.
    // Nothing here recomputes G if the matrix values change later.
    SparseApproximateInverse(Gc, matrix, G, level, threads);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

// z ← G·v: A·G ≈ I, so G acts as M⁻¹ from the right.
template <class T>
const Vector<double>& GeneralizedMinimalResidualSparseApproximateInverseSolver<T>::Precondition(
  const Vector<double>& v, Vector<double>& z)
{
  // The returned reference is the caller's z, overwritten here, so it lives only as long as z
  // does.
  Product(this->threads, v.Count(), G, z, v);
  return z;
}

template class GeneralizedMinimalResidualSparseApproximateInverseSolver<double>;
}
