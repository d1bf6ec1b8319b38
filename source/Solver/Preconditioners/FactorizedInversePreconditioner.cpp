/*
 * Applies M⁻¹ = G′·G as two sparse products, so no triangular solve is needed. Setup computes both
 * factors and sizes `w`, which carries G·r from the first product to the second; calls on one
 * object therefore must not overlap.
 */
#include "Solver/Preconditioners/FactorizedInversePreconditioner.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Preconditioners/SparseApproximateInverse.h"

namespace kestrolin
{
void FactorizedInversePreconditioner::Setup(const CSRMatrix<double>& A, int threads, bool)
{
  // Kept for Apply, which gets no thread count; ApplyDot uses its own argument instead.
  this->threads = threads;
  try
  {
    G.Resize(A.Rows(), A.Columns());
    Gt.Resize(A.Columns(), A.Rows());
    w.Resize(A.Rows());
    SparseApproximateInverse(A, G, Gt, threshold, level, threads);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void FactorizedInversePreconditioner::Apply(const Vector<double>& r, Vector<double>& z)
{
  const int n = r.Count();
  Product(threads, n, G, w, r);  // w ← G·r
  Product(threads, n, Gt, z, w); // z ← G′·w
}

double FactorizedInversePreconditioner::ApplyDot(int threads, const Vector<double>& r,
                                                 Vector<double>& z)
{
  const int n = r.Count();
  Product(threads, n, G, w, r); // w ← G·r
  double zr = 0.0;
  // Forms z·r in the same call as the product.
  ProductDotStatic(threads, n, Gt, z, w, r, zr); // z ← G′·w, z·r
  return zr;
}
}
