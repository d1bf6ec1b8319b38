#pragma once

#include "Container/CSRMatrix.h"

// The two factor matrices of a direct solver (L, and Lt or U), kept by the owner of the system
// rather than by the solver, so that they survive the solver and the next system of the same
// pattern can skip the symbolic factorization. The owner sets patternReady before each build:
// true when L and Lt hold the complete symbolic pattern of exactly the system about to be
// factorised (values as the last fill left them), false when they are n empty rows.
template <class T>
struct FactorStorage
{
  FactorStorage() = default;
  explicit FactorStorage(int n) : L(n, n), Lt(n, n) {}

  // Empties both factors to n rows (their old rows are released) and drops the pattern.
  void Reset(int n)
  {
    patternReady = false;
    L.Resize(n, n);
    Lt.Resize(n, n);
  }

  CSRMatrix<T> L;
  CSRMatrix<T> Lt; // Lt, or U for LU
  bool patternReady = false;
};
