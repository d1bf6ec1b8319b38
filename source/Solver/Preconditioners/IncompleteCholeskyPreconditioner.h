#pragma once

#include "Solver/Preconditioners/Preconditioner.h"

namespace kestrolin
{
// M = L·Lᵀ, the incomplete Cholesky factor on the pattern whose fill `level` limits (−1:
// complete); preconditioner code 2. M is symmetric: M⁻ᵀ = M⁻¹.
class IncompleteCholeskyPreconditioner : public Preconditioner
{
public:
  explicit IncompleteCholeskyPreconditioner(int level) : level(level) {}

  const char* Description() const override { return "incomplete Cholesky factor"; }
  void Setup(const CSRMatrix<double>& A, int threads, bool transpose) override;
  // z ← Lᵀ⁻¹·L⁻¹·r, substitutions on the calling thread.
  void Apply(const Vector<double>& r, Vector<double>& z) override;
  void ApplyTranspose(const Vector<double>& r, Vector<double>& z) override { Apply(r, z); }

  CSRMatrix<double> L;  // lower factor by rows, diagonal last
  CSRMatrix<double> Lt; // Lᵀ by rows, diagonal first

private:
  int level;
  Vector<double> y; // L⁻¹·r
};
}
