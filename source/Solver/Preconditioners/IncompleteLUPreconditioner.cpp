/*
 * Factors A once in Setup, then solves with L·U or its transpose by two triangular sweeps that
 * share `w`. The transposed solve needs a Setup with `transpose` set, as only that builds Lt and
 * Ut.
 */
#include "Solver/Preconditioners/IncompleteLUPreconditioner.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Container/Transpose.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Factorization/NumericLU.h"
#include "Solver/Factorization/SymbolicFactorization.h"

namespace kestrolin
{
void IncompleteLUPreconditioner::Setup(const CSRMatrix<double>& A, int threads, bool transpose)
{
  try
  {
    L.Resize(A.Rows(), A.Columns());
    U.Resize(A.Rows(), A.Columns());
    w.Resize(A.Rows());
    SymbolicFactorization(A, level, L, U);
    NumericLUFactorization(A, L, U, threads);
    if (transpose)
    {
      Lt.Resize(A.Rows(), A.Columns());
      Ut.Resize(A.Rows(), A.Columns());
      // Transposed after the numeric step, so that the copies hold final values.
      Transpose(L, Lt);
      Transpose(U, Ut);
    }
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void IncompleteLUPreconditioner::Apply(const Vector<double>& r, Vector<double>& z)
{
  ForwardSubstitution(L, r, w);  // L·w = r
  BackwardSubstitution(U, w, z); // U·z = w
}

void IncompleteLUPreconditioner::ApplyTranspose(const Vector<double>& r, Vector<double>& z)
{
  // (L·U)ᵀ = Uᵀ·Lᵀ, so Uᵀ, a lower factor, is solved first.
  ForwardSubstitution(Ut, r, w);  // Uᵀ·w = r
  BackwardSubstitution(Lt, w, z); // Lᵀ·z = w
}
}
