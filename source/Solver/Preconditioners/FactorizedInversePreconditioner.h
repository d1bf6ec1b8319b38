#pragma once

#include "Solver/Preconditioners/Preconditioner.h"

namespace kestrolin
{
// M⁻¹ = Gᵀ·G, the factorized sparse approximate inverse of a symmetric positive-definite A
// (SparseApproximateInverse: pattern level and drop threshold); preconditioner code 5 of
// conjugate gradient. M⁻¹ is symmetric: M⁻ᵀ = M⁻¹.
class FactorizedInversePreconditioner : public Preconditioner
{
public:
  FactorizedInversePreconditioner(int level, double threshold)
    : level(level), threshold(threshold)
  {
  }

  const char* Description() const override { return "factorized sparse approximate inverse"; }
  void Setup(const CSRMatrix<double>& A, int threads, bool transpose) override;
  // z ← G′·(G·r).
  void Apply(const Vector<double>& r, Vector<double>& z) override;
  void ApplyTranspose(const Vector<double>& r, Vector<double>& z) override { Apply(r, z); }
  // The second product fused with z·r.
  double ApplyDot(int threads, const Vector<double>& r, Vector<double>& z) override;

  CSRMatrix<double> G;  // lower triangular, diagonal last in each row
  CSRMatrix<double> Gt; // Gᵀ by rows

private:
  int level;
  double threshold;
  int threads = 1;
  Vector<double> w; // G·r
};
}
