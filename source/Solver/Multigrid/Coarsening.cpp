/*
 * Builds the next coarser level in a fixed order, the later steps fed by the earlier: aggregation
 * works on nodes of b unknowns, and the Galerkin product needs the final P.
 */
#include "Solver/Multigrid/Coarsening.h"

#include "Solver/Multigrid/Aggregation.h"
#include "Solver/Multigrid/Prolongator.h"
#include "Solver/Multigrid/SparseProduct.h"

namespace kestrolin
{
namespace multigrid
{
int Coarsen(int threads, const RowMatrix& A, const CoarseningOptions& options, RowMatrix& P,
            RowMatrix& R, RowMatrix& Ac, double* rho)
{
  if (rho != nullptr)
    *rho = 0.0;
  // A block size that does not divide the rows has no nodes to speak of: one unknown per node.
  const int b = options.blockSize > 1 && A.rows % options.blockSize == 0 ? options.blockSize : 1;
  RowMatrix S;
  StrengthGraph(threads, A.View(), b, options.theta, S);
  Vector<int> aggregate(S.rows + 1);
  const int count = Aggregate(S, aggregate.Data());
  if (!options.smooth)
  {
    TentativeProlongator(S.rows, b, aggregate.Data(), count, P);
  }
  else
  {
    // P0 is needed just until P is formed from it.
    RowMatrix P0;
    TentativeProlongator(S.rows, b, aggregate.Data(), count, P0);
    Vector<double> d(A.rows + 1);
    // One diagonal serves both the estimate and the smoothing, so the damping fits the D⁻¹A it is
    // used with.
    Diagonal(threads, A, d.Data());
    const double estimate = SpectralRadius(threads, A, d.Data(), options.powerIterations);
    if (rho != nullptr)
      *rho = estimate;
    SmoothProlongator(threads, A, d.Data(), ProlongatorDamping(estimate), P0, P);
  }
  GalerkinProduct(threads, A, P, R, Ac);
  return count;
}
}
}
