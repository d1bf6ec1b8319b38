#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// Numeric Cholesky factor A ≈ L·Lᵀ on the pattern that SymbolicFactorization(A, ·, L, Lt) left in
// L and Lt; writes every value of both. No pivoting, no test: a non-positive pivot gives NaN or
// infinities. Bit-identical for any thread count. A complete (elimination-closed) pattern is
// computed by supernodes (on one thread only where they are wide), any other column by column,
// with the same bits either way (the direct solvers factor by fronts). Raises Memory::Exception
// only when its scratch (dense arrays of n entries per thread, a column copy of A's lower
// triangle) cannot be allocated.
void NumericCholeskyFactorization(const CSRMatrix<double>& A, CSRMatrix<double>& L,
                                  CSRMatrix<double>& Lt, int threads);

// Numeric LDLᵀ factor A ≈ L·D·Lᵀ (unit diagonal in L and Lt, pivots in D, which has n entries) on
// the pattern of SymbolicFactorization(A, ·, L, Lt). Bit-identical for any thread count;
// fails only as NumericCholeskyFactorization does.
void NumericLDLTFactorization(const CSRMatrix<double>& A, CSRMatrix<double>& L, Vector<double>& D,
                              CSRMatrix<double>& Lt, int threads);
}
