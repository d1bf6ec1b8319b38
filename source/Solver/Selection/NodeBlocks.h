#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// The unknowns per node that A's pattern shows (3, 2, or 1 for none): a system of PDEs numbered
// node by node (elasticity) has groups of b consecutive equations whose free rows have one and
// the same pattern over the free columns, their own group's columns included. Algebraic
// multigrid aggregates such groups together (PRECONDITIONER_BLOCK_SIZE). One pass over A.
int NodeBlockSize(const CSRMatrix<double>& A, const Vector<bool>& fixed, int threads);
}
