#pragma once

namespace kestrolin
{
// The engine's factorization of one whole dense matrix that may be singular, for an exact solve
// of a small system (the coarsest level of multigrid). F is n × n, row-major (entry (i, j) at
// F[i·n + j]). A pivot of at most `tiny` counts as zero: its column of L is set to zero and its
// unknown to 0.0 in the solve, so a singular operator (a pure Neumann problem) still gives a
// finite answer. The row updates run on `threads`; each entry's updates come in a fixed order,
// so the factors are the same for every thread count. Nothing is allocated.

// F := L (lower triangle, L·Lᵀ = F) of the symmetric F, right-looking; false, with F part
// factored, at a pivot below −tiny (F is not positive semidefinite). Adds the zero pivots met.
bool FactorDenseCholesky(double* F, int n, double tiny, int threads, int& zeroPivots);

// P·F = L·U with partial pivoting (the first row of largest magnitude in the column), right
// looking: F := L\U with unit L; swap[k] is the row exchanged with row k at step k. Adds the
// zero pivots met.
void FactorDenseLU(double* F, int n, int* swap, double tiny, int threads, int& zeroPivots);

// x := F⁻¹·x for the factors above (x holds n entries).
void SolveDenseCholesky(const double* F, int n, double* x);
void SolveDenseLU(const double* F, int n, const int* swap, double* x);
}
