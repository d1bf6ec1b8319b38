/*
 * Finds a row that would stop the smoothers, and builds the multigrid levels in symmetric or
 * general form.
 */
#include "Solver/Preconditioners/MultigridPreconditioner.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"

namespace kestrolin
{
int MultigridPreconditioner::MissingDiagonal(const CSRMatrix<double>& A) const
{
  for (int i = 1; i <= A.Rows(); ++i)
  {
    bool found = false;
    // A stored zero counts as missing, but a NaN passes because it compares unequal to 0.
    for (int k = 1; k <= A.Length(i) && !found; ++k)
      found = A.Indices(i)[k] == i && A.Values(i)[k] != 0.0;
    if (!found)
      return i;
  }
  return 0;
}

void MultigridPreconditioner::Setup(const CSRMatrix<double>& A, int threads, bool transpose)
{
  try
  {
    const bool isSymmetric = symmetric || SymmetricForMultigrid(A, threads);
    multigrid.Setup(threads, A, MultigridSettings::From(level, threshold, blockSize, isSymmetric));
    // Reuses the levels just built, so it must follow multigrid.Setup.
    if (transpose)
      multigrid.SetupTranspose();
  }
  catch (Exception&)
  {
    RETHROW();
  }
}
}
