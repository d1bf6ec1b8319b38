#pragma once

#include "Container/SparseRows.h"
#include "Solver/Multigrid/RowMatrix.h"

namespace kestrolin
{
namespace multigrid
{
// The strength threshold θ that suits 2D and 3D Poisson-like problems.
constexpr double kDefaultStrength = 0.08;

// S := the strong connections of A's node graph, a pattern (values unset) without the diagonal.
// With b unknowns per node (A.n a multiple of b, node I owning unknowns I·b … I·b + b − 1), the
// node matrix holds the Frobenius norms of A's b × b blocks, ‖A_IJ‖_F; for b = 1 that is |a_ij|.
// J is strong for I when ‖A_IJ‖ ≥ θ·√(‖A_II‖·‖A_JJ‖). A node without strong neighbours is
// isolated (an empty row). Deterministic; rows of S ascending. Raises Memory::Exception.
void StrengthGraph(int threads, const SparseRows& A, int blockSize, double theta, RowMatrix& S);
}
}
