#pragma once

#include "Solver/Preconditioners/Preconditioner.h"

namespace kestrolin
{
// M = L·D·Lᵀ, the incomplete LDLᵀ factorization on the pattern whose fill `level` limits (−1:
// complete); preconditioner code 3. M is symmetric: M⁻ᵀ = M⁻¹.
class IncompleteLDLTPreconditioner : public Preconditioner
{
public:
  explicit IncompleteLDLTPreconditioner(int level) : level(level) {}

  const char* Description() const override { return "incomplete LDLT factorization"; }
  void Setup(const CSRMatrix<double>& A, int threads, bool transpose) override;
  // z ← Lᵀ⁻¹·D⁻¹·L⁻¹·r, substitutions on the calling thread.
  void Apply(const Vector<double>& r, Vector<double>& z) override;
  void ApplyTranspose(const Vector<double>& r, Vector<double>& z) override { Apply(r, z); }

  CSRMatrix<double> L;  // unit lower factor by rows, diagonal last
  Vector<double> D;     // pivots
  CSRMatrix<double> Lt; // Lᵀ by rows, unit diagonal first

private:
  int level;
  Vector<double> y, w; // L⁻¹·r, D⁻¹·L⁻¹·r
};
}
