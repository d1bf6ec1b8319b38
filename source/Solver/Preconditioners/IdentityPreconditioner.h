#pragma once

#include "Solver/Preconditioners/Preconditioner.h"

namespace kestrolin
{
// M = I (preconditioner code 0): the methods use r itself where they would apply M⁻¹.
class IdentityPreconditioner : public Preconditioner
{
public:
  const char* Description() const override { return "identity"; }
  void Setup(const CSRMatrix<double>&, int, bool) override {}
  void Apply(const Vector<double>& r, Vector<double>& z) override;
  void ApplyTranspose(const Vector<double>& r, Vector<double>& z) override { Apply(r, z); }
  bool IsIdentity() const override { return true; }
};
}
