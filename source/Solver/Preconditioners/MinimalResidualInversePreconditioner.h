#pragma once

#include "Container/CSCMatrix.h"
#include "Solver/Preconditioners/Preconditioner.h"

namespace kestrolin
{
// M⁻¹ = G, the right sparse approximate inverse of a general A (A·G ≈ I) on the pattern of Aᵀ
// with `level` minimal-residual steps per column (SparseApproximateInverse); preconditioner code 5
// of biconjugate gradient and GMRES.
class MinimalResidualInversePreconditioner : public Preconditioner
{
public:
  explicit MinimalResidualInversePreconditioner(int level) : level(level) {}

  const char* Description() const override { return "minimal-residual sparse approximate inverse"; }
  void Setup(const CSRMatrix<double>& A, int threads, bool transpose) override;
  // z ← G·r.
  void Apply(const Vector<double>& r, Vector<double>& z) override;
  // z ← Gᵀ·r, by the columns of G.
  void ApplyTranspose(const Vector<double>& r, Vector<double>& z) override;

  CSRMatrix<double> G;  // G by rows
  CSCMatrix<double> Gc; // G by columns (the rows of Gᵀ)

private:
  int level;
  int threads = 1;
};
}
