#pragma once

#include "Solver/Preconditioners/Preconditioner.h"

namespace kestrolin
{
// M = L·U, the incomplete LU factorization of A whose fill `level` limits (−1: complete), with
// the pivots as they come; preconditioner code 4 of biconjugate gradient.
class IncompleteLUPreconditioner : public Preconditioner
{
public:
  explicit IncompleteLUPreconditioner(int level) : level(level) {}

  const char* Description() const override { return "incomplete LU factorization"; }
  void Setup(const CSRMatrix<double>& A, int threads, bool transpose) override;
  // z ← U⁻¹·L⁻¹·r, sequential sweeps.
  void Apply(const Vector<double>& r, Vector<double>& z) override;
  // z ← L⁻ᵀ·U⁻ᵀ·r, sequential sweeps.
  void ApplyTranspose(const Vector<double>& r, Vector<double>& z) override;

  CSRMatrix<double> L;  // unit lower factor, diagonal last
  CSRMatrix<double> U;  // upper factor by rows, pivot first
  CSRMatrix<double> Lt; // Lᵀ by rows, unit diagonal first (Setup with `transpose`)
  CSRMatrix<double> Ut; // Uᵀ by rows, pivot last (Setup with `transpose`)

private:
  int level;
  Vector<double> w; // the first sweep's result
};
}
