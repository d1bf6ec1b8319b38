#pragma once

#include "Container/CSRMatrix.h"

namespace kestrolin
{
// Lower-triangular pattern of the factorized approximate inverse of A: off-diagonal entries of A
// with |a_rc|/√(|a_rr|·|a_cc|) ≤ threshold (or NaN) are dropped, every row r is expanded `level`
// times to the neighbours of its columns in that thresholded graph, and the columns ≤ r are kept.
// Row r of M (constructed with A's rows) gets those columns ascending, r last; values unset.
void PowerPreconditionerPattern(const CSRMatrix<double>& A, CSRMatrix<double>& M, int level,
                                int threads, double threshold);
}
