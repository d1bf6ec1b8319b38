#pragma once

#include "Container/CSRMatrix.h"

namespace kestrolin
{
// Values g_1..g_e of one row of the factorized approximate inverse: the solution of Â·g = e_e,
// where Â is A restricted to the rows and columns s_1 < … < s_e and e_e is the last unit vector.
// Entries of A are looked up by binary search; absent ones are 0.0. Nothing is tested: a singular
// or indefinite Â gives infinite or NaN values.

// Closed form by cofactors, for e = 1, 2 or 3.
void SolveInverseRowClosed(const CSRMatrix<double>& A, const int* s, int e, double* g);

// Packed dense Cholesky for any e ≥ 1. The four scratch arrays are 1-based and hold at least
// e(e+1)/2 (packed, factor) and e (intermediate, solution) values; the lower triangle is packed
// by rows, entry (p, q) at p(p−1)/2 + q.
void SolveInverseRowDense(const CSRMatrix<double>& A, const int* s, int e, double* g,
                          double* packed, double* factor, double* intermediate, double* solution);
}
