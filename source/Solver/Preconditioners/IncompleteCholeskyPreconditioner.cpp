/*
 * Solves with L·Lᵀ by a forward and then a backward sweep. Setup must come first, and both sweeps
 * share the member `y`, so calls on one object must not overlap.
 */
#include "Solver/Preconditioners/IncompleteCholeskyPreconditioner.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Factorization/NumericCholesky.h"
#include "Solver/Factorization/SymbolicFactorization.h"

namespace kestrolin
{
void IncompleteCholeskyPreconditioner::Setup(const CSRMatrix<double>& A, int threads, bool)
{
  try
  {
    L.Resize(A.Rows(), A.Columns());
    Lt.Resize(A.Rows(), A.Columns());
    y.Resize(A.Rows());
    // Fixes the pattern that the numeric step then fills.
    SymbolicFactorization(A, level, L, Lt);
    NumericCholeskyFactorization(A, L, Lt, threads);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void IncompleteCholeskyPreconditioner::Apply(const Vector<double>& r, Vector<double>& z)
{
  ForwardSubstitution(L, r, y);   // L·y = r
  BackwardSubstitution(Lt, y, z); // Lᵀ·z = y
}
}
