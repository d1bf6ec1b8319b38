#pragma once

#include "Container/SparseRows.h"
#include "Solver/Multigrid/RowMatrix.h"

namespace kestrolin
{
namespace multigrid
{
// The strength threshold θ for Poisson-like problems: every coupling counts. A positive θ drops
// weak couplings, which anisotropic problems need; but the smoothed coarse operators of 3D
// Poisson spread a row over some 30 entries of about a_ii/30 each, and θ = 0.08 leaves nearly
// every node of such a level isolated, so the coarsening stalls. θ = 0 also gives the lower
// operator complexity on 2D and 3D Poisson.
constexpr double kDefaultStrength = 0.0;

// S := the strong connections of A's node graph, a pattern (values unset) without the diagonal.
// With b unknowns per node (A.n a multiple of b, node I owning unknowns I·b … I·b + b − 1), the
// node matrix holds the Frobenius norms of A's b × b blocks, ‖A_IJ‖_F; for b = 1 that is |a_ij|.
// J is strong for I when ‖A_IJ‖ ≥ θ·√(‖A_II‖·‖A_JJ‖). A node without strong neighbours is
// isolated (an empty row). Deterministic; rows of S ascending. Raises Memory::Exception.
void StrengthGraph(int threads, const SparseRows& A, int blockSize, double theta, RowMatrix& S);
}
}
