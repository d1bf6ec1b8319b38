#pragma once

#include "Container/CSCMatrix.h"
#include "Container/CSRMatrix.h"

namespace kestrolin
{
// Factorized approximate inverse of a symmetric positive-definite A (both triangles stored, rows
// sorted): G lower triangular on PowerPreconditionerPattern(A, level, threshold), each row the
// solution of the restricted local system and scaled so that (G·A·Gᵀ)_ii = 1; Gt ← Gᵀ. G is
// constructed with A's rows and columns, Gt with A's columns as rows. Gᵀ·G approximates A⁻¹.
void SparseApproximateInverse(const CSRMatrix<double>& A, CSRMatrix<double>& G,
                              CSRMatrix<double>& Gt, double threshold, int level, int threads);

// Right approximate inverse of a general A (rows sorted), A·M ≈ I on the pattern of Aᵀ: starts
// from α·Aᵀ with α = Σa_ij² / Σ(A·Aᵀ)_ij² over A's pattern and takes `level` minimal-residual steps
// per column, restricted to the column's rows. M by columns, Q the same matrix by rows; both
// constructed with A's dimensions.
void SparseApproximateInverse(CSCMatrix<double>& M, const CSRMatrix<double>& A,
                              CSRMatrix<double>& Q, int level, int threads);
}
