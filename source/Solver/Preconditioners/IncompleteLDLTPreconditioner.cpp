/*
 * Applies M⁻¹ in three steps, a forward sweep, a division by the pivots and a backward sweep,
 * passing the result through `y` and `w`. Setup sizes these once, so the sweeps share them between
 * calls.
 */
#include "Solver/Preconditioners/IncompleteLDLTPreconditioner.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Factorization/NumericCholesky.h"
#include "Solver/Factorization/SymbolicFactorization.h"

namespace kestrolin
{
void IncompleteLDLTPreconditioner::Setup(const CSRMatrix<double>& A, int threads, bool)
{
  try
  {
    L.Resize(A.Rows(), A.Columns());
    D.Resize(A.Rows());
    Lt.Resize(A.Rows(), A.Columns());
    y.Resize(A.Rows());
    w.Resize(A.Rows());
    // The pattern must exist before the numeric step computes values on it.
    SymbolicFactorization(A, level, L, Lt);
    NumericLDLTFactorization(A, L, D, Lt, threads);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void IncompleteLDLTPreconditioner::Apply(const Vector<double>& r, Vector<double>& z)
{
  ForwardSubstitution(L, r, y);   // L·y = r
  DiagonalSubstitution(D, y, w);  // w = y ⊘ D
  BackwardSubstitution(Lt, w, z); // Lᵀ·z = w
}
}
