#pragma once

#include "Solver/Multigrid/RowMatrix.h"
#include "Solver/Multigrid/Strength.h"

namespace kestrolin
{
namespace multigrid
{
// How one level is coarsened.
struct CoarseningOptions
{
  int blockSize = 1;                // unknowns per node; 1 when it does not divide the rows
  double theta = kDefaultStrength;  // strength threshold
  bool smooth = true;               // smoothed aggregation; plain aggregation (P = P0) if false
  int powerIterations = 12;         // for ρ(D⁻¹A) in the prolongator smoothing
};

// P, R = Pᵀ and Ac = R·A·P for the next coarser level of A: strength graph, aggregation,
// tentative prolongator, its smoothing with ω = 4/(3·ρ(D⁻¹A)) when asked, Galerkin product.
// Returns the number of aggregates (Ac has that many rows times the block size); *rho, when
// asked for, is the estimate of ρ(D⁻¹A) the smoothing used, 0 for plain aggregation. Raises
// Memory::Exception.
int Coarsen(int threads, const RowMatrix& A, const CoarseningOptions& options, RowMatrix& P,
            RowMatrix& R, RowMatrix& Ac, double* rho = nullptr);
}
}
