#pragma once

#include <memory>

#include "Solver/Preconditioners/MatchedIncompleteLU.h"
#include "Solver/Preconditioners/Preconditioner.h"

namespace kestrolin
{
// M = (Q·P·Dr)⁻¹·L·U·(Dc·Qᵀ)⁻¹, the incomplete LU of the matched, scaled and reordered matrix
// (MatchedIncompleteLU), so zero diagonal entries of A do not stop it; preconditioner code 4 of
// GMRES. Factors or scalings that are not finite (an infinite entry of A) are a defect. It has
// no transpose: no method that applies M⁻ᵀ is composed with it.
class MatchedIncompleteLUPreconditioner : public Preconditioner
{
public:
  explicit MatchedIncompleteLUPreconditioner(int level) : level(level) {}

  const char* Description() const override { return "incomplete LU"; }
  void Setup(const CSRMatrix<double>& A, int threads, bool transpose) override;
  PreconditionerDefect Defect() const override { return defect; }
  void Apply(const Vector<double>& r, Vector<double>& z) override { factors->Apply(r, z); }
  // Raises std::logic_error: the catalogue composes this preconditioner with GMRES only.
  void ApplyTranspose(const Vector<double>& r, Vector<double>& z) override;

  std::unique_ptr<MatchedIncompleteLU> factors;

private:
  int level;
  PreconditionerDefect defect;
};
}
