#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// Whether the supernodal fills use 256-bit vector registers (set at start-up where the processor
// has them; the results are the same bits either way).
extern bool supernodalWideVectors;

// Whether the factor pattern in Lt (column j of L as row j, diagonal first) is closed under
// elimination: the rows of every column below its first off-diagonal row p all lie in column p.
// The complete factor pattern always is; incomplete ones mostly are not.
bool ClosedUnderElimination(const CSRMatrix<double>& Lt);

// Whether the supernodal fill is the faster one for the factor pattern in Lt on `threads`
// threads: the pattern is closed under elimination, and on one thread besides at least half of
// its entries lie in supernodes of two or more columns (a banded pattern's supernodes are single
// columns, which the column-by-column fill computes faster on one thread; on several, its
// schedule loses to the supernodes' on such chains). Both fills give the same bits, so the choice
// changes only the time.
bool SupernodesPay(const CSRMatrix<double>& Lt, int threads);

// The Cholesky (D == nullptr) or LDLᵀ fill of a closed pattern, computed by supernodes (runs of
// columns sharing their pattern below the diagonal block). Every entry receives the same
// subtractions in the same order as in the column-by-column fill — v = A(i, j) − L(i, k)·L(j, k)
// [·D(k)] for k ascending, then v / pivot — so the bits are the same; only the way the loops
// reach their operands differs. Writes every value of Lt and D, and of L unless it is nullptr
// (the rows of L are copied from Lt at the end). Raises Memory::Exception when its scratch cannot
// be allocated.
void SupernodalCholesky(const CSRMatrix<double>& A, CSRMatrix<double>* L, double* D,
                        CSRMatrix<double>& Lt, int threads);

// The Doolittle LU fill of a closed pattern by supernodes, with the same order of operations as
// the column-by-column fill; the columns of L are computed in a block of the pattern of U, then
// copied into the rows of L.
void SupernodalLU(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& U,
                  int threads);
}
