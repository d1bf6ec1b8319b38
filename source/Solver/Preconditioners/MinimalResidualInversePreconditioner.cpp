/*
 * Computes the approximate inverse once in Setup and keeps it by rows and by columns, so that
 * applying it or its transpose is a single matrix-vector product.
 */
#include "Solver/Preconditioners/MinimalResidualInversePreconditioner.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Preconditioners/SparseApproximateInverse.h"

namespace kestrolin
{
void MinimalResidualInversePreconditioner::Setup(const CSRMatrix<double>& A, int threads, bool)
{
  this->threads = threads;
  try
  {
    G.Resize(A.Rows(), A.Columns());
    Gc.Resize(A.Columns(), A.Rows());
    // Gc is computed first and G is converted from it, so both hold the same values.
    SparseApproximateInverse(Gc, A, G, level, threads);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void MinimalResidualInversePreconditioner::Apply(const Vector<double>& r, Vector<double>& z)
{
  Product(threads, r.Count(), G, z, r);
}

void MinimalResidualInversePreconditioner::ApplyTranspose(const Vector<double>& r,
                                                          Vector<double>& z)
{
  ColumnProduct(threads, r.Count(), Gc, z, r);
}
}
