/*
 * Copies the diagonal of A in Setup and divides by it in each application. Defect lets a caller
 * find unusable divisors before Apply or ApplyDot uses them.
 */
#include "Solver/Preconditioners/JacobiPreconditioner.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Kernels/Kernels.h"

namespace kestrolin
{
void JacobiPreconditioner::Setup(const CSRMatrix<double>& A, int threads, bool)
{
  this->threads = threads;
  try
  {
    diagonal.Resize(A.Rows());
  }
  catch (Exception&)
  {
    RETHROW();
  }
  for (int i = 1; i <= A.Rows(); ++i)
  {
    // Stays 0.0 when the row stores no diagonal entry, which Defect then reports; with duplicates
    // the last one wins.
    diagonal[i] = 0.0;
    for (int k = 1; k <= A.Length(i); ++k)
      if (A.Indices(i)[k] == i)
        diagonal[i] = A.Values(i)[k];
  }
}

PreconditionerDefect JacobiPreconditioner::Defect() const
{
  return FindDivisorDefect(diagonal, "diagonal entry", "diagonal entries");
}

void JacobiPreconditioner::Apply(const Vector<double>& r, Vector<double>& z)
{
  Divide(threads, r.Count(), z, r, diagonal);
}

double JacobiPreconditioner::ApplyDot(int threads, const Vector<double>& r, Vector<double>& z)
{
  double zr = 0.0;
  // The division and z·r are done in one call.
  DivideDot(threads, r.Count(), z, r, diagonal, zr);
  return zr;
}
}
