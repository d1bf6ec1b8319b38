#pragma once

#include "Container/CSRMatrix.h"

namespace kestrolin
{
// The most entries the pattern may have, as a multiple of nnz(A): a larger pattern makes every row
// longer than kPatternBound × its entries in A keep only that many (see below).
constexpr long kPatternBound = 3;

// Lower-triangular pattern of the factorized approximate inverse of A: off-diagonal entries of A
// with |a_rc|/√(|a_rr|·|a_cc|) ≤ threshold (or NaN) are dropped, every row r is expanded `level`
// times to the neighbours of its columns in that thresholded graph, and the columns ≤ r are kept.
// Row r of M (constructed with A's rows) gets those columns ascending, r last; values unset.
//
// When that pattern holds more than kPatternBound × nnz(A) entries (dense rows of A make the
// powers fill whole blocks, and every row costs the cube of its length in the set-up), each row
// longer than kPatternBound × its entries in A (at least 1) keeps r and its heaviest columns up to
// that length: a column weighs the largest product of scaled entries |a_ij|/√(|a_ii|·|a_jj|)
// along a path from r, the term by which it enters the Neumann series of the scaled inverse.
// One log line gives the size found, the bound and the size kept.
void PowerPreconditionerPattern(const CSRMatrix<double>& A, CSRMatrix<double>& M, int level,
                                int threads, double threshold);
}
