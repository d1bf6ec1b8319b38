#pragma once

#include "Container/CSRMatrix.h"

namespace kestrolin
{
// The triangular factors of a direct solver: U, the upper factor by rows (diagonal first), and L
// by rows (diagonal last). Cholesky and LDLᵀ keep their one factor as U = Lᵀ (column j of L as
// row j) and leave L as n empty rows; LU uses both. `patternReady` tells that U holds the
// complete symbolic pattern of the system about to be factorised (values as the last numeric
// factorization left them), `rowsReady` that L holds its transpose as well; both false when the
// factors are n empty rows.
struct DirectFactors
{
  DirectFactors() = default;
  explicit DirectFactors(int n) : L(n, n), U(n, n) {}

  // Empties both factors to n rows (their old rows are released) and drops the pattern.
  void Reset(int n)
  {
    patternReady = false;
    rowsReady = false;
    L.Resize(n, n);
    U.Resize(n, n);
  }

  CSRMatrix<double> L;
  CSRMatrix<double> U;
  bool patternReady = false;
  bool rowsReady = false;
};
}
