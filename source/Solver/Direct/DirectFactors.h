#pragma once

#include "Container/CSRMatrix.h"

namespace kestrolin
{
// The two triangular factors of a direct solver: L by rows (diagonal last) and the upper factor U
// by rows (diagonal first), which is Lᵀ for Cholesky and LDLᵀ. `patternReady` tells that both
// hold the complete symbolic pattern of the system about to be factorised (values as the last
// numeric factorization left them); false when they are n empty rows.
struct DirectFactors
{
  DirectFactors() = default;
  explicit DirectFactors(int n) : L(n, n), U(n, n) {}

  // Empties both factors to n rows (their old rows are released) and drops the pattern.
  void Reset(int n)
  {
    patternReady = false;
    L.Resize(n, n);
    U.Resize(n, n);
  }

  CSRMatrix<double> L;
  CSRMatrix<double> U;
  bool patternReady = false;
};
}
