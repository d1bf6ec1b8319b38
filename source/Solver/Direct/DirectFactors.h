#pragma once

#include <memory>

#include "Container/CSRMatrix.h"

namespace kestrolin
{
class MultifrontalFactorization;

// The factors of a direct solver, in the form its method keeps them:
// - Cholesky and LDLᵀ: `fronts`, the multifrontal L·D·Lᵀ (one copy of L, by supernodes, which
//   both substitutions read); `frontsReady` tells that it holds the analysis of the system about
//   to be factorised.
// - LU: U, the upper factor by rows (diagonal first), and L by rows (diagonal last);
//   `patternReady` tells that U holds the complete symbolic pattern (values as the last numeric
//   factorization left them), `rowsReady` that L holds its transpose as well.
// A method that builds its own form releases the other's. All false when nothing is held.
struct DirectFactors
{
  DirectFactors();
  explicit DirectFactors(int n);
  ~DirectFactors();

  // Releases everything; L and U become n empty rows.
  void Reset(int n)
  {
    ReleaseRows(n);
    ReleaseFronts();
  }
  void ReleaseRows(int n)
  {
    patternReady = false;
    rowsReady = false;
    L.Resize(n, n);
    U.Resize(n, n);
  }
  void ReleaseFronts();

  CSRMatrix<double> L;
  CSRMatrix<double> U;
  bool patternReady = false;
  bool rowsReady = false;
  std::unique_ptr<MultifrontalFactorization> fronts;
  bool frontsReady = false;
};
}
