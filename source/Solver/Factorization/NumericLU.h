#pragma once

#include "Container/CSRMatrix.h"

namespace kestrolin
{
// Numeric factors A ≈ L·U (Doolittle: unit lower L, pivots on U's diagonal, no pivoting) on the
// pattern that SymbolicFactorization(A, ·, L, U) left in L (rows, diagonal last) and U (rows,
// diagonal first); writes every value of both. A zero pivot gives infinities or NaN, no message.
// Bit-identical for any thread count. A complete (elimination-closed) pattern is computed by
// supernodes (on one thread only where they are wide), any other column by column, with the same
// bits either way (the direct solvers factor by fronts). Raises Memory::Exception when its scratch
// (a copy of U by columns, dense arrays per thread) cannot be allocated.
void NumericLUFactorization(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& U,
                            int threads);
}
