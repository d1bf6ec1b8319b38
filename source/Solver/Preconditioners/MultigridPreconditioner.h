#pragma once

#include "Solver/Preconditioners/AlgebraicMultigrid.h"
#include "Solver/Preconditioners/Preconditioner.h"

namespace kestrolin
{
// M⁻¹ = one V-cycle of algebraic multigrid (AlgebraicMultigrid), M⁻ᵀ the V-cycle of Aᵀ on the
// same levels; preconditioner code 6. Smoothed aggregation with Chebyshev smoothing for a
// symmetric matrix (M⁻ᵀ = M⁻¹), plain aggregation with block Gauss–Seidel smoothing otherwise.
// The smoothers divide by the diagonal: a matrix with a row lacking a nonzero diagonal entry is
// refused.
class MultigridPreconditioner : public Preconditioner
{
public:
  // Smoothing degree `level` (below 1: the default), strength threshold, unknowns per node;
  // `symmetric`: the method needs a symmetric A (conjugate gradient), so the symmetric V-cycle is
  // taken without asking A.
  MultigridPreconditioner(int level, double threshold, int blockSize, bool symmetric)
    : level(level), threshold(threshold), blockSize(blockSize), symmetric(symmetric)
  {
  }

  const char* Description() const override { return "algebraic multigrid"; }
  int MissingDiagonal(const CSRMatrix<double>& A) const override;
  const char* RefusalAdvice() const override { return kMultigridRefusalAdvice; }
  void Setup(const CSRMatrix<double>& A, int threads, bool transpose) override;
  void Apply(const Vector<double>& r, Vector<double>& z) override { multigrid.Apply(r, z); }
  void ApplyTranspose(const Vector<double>& r, Vector<double>& z) override
  {
    multigrid.ApplyTranspose(r, z);
  }

  AlgebraicMultigrid multigrid;

private:
  int level;
  double threshold;
  int blockSize;
  bool symmetric;
};
}
