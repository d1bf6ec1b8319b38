#pragma once

#include "Solver/Preconditioners/Preconditioner.h"

namespace kestrolin
{
// M = diag(A) (preconditioner code 1). A row without a stored diagonal gets 0.0; a zero or
// infinite diagonal entry is a defect, which stops every solve before it starts.
class JacobiPreconditioner : public Preconditioner
{
public:
  const char* Description() const override { return "Jacobi preconditioner"; }
  void Setup(const CSRMatrix<double>& A, int threads, bool transpose) override;
  PreconditionerDefect Defect() const override;
  void Apply(const Vector<double>& r, Vector<double>& z) override;
  void ApplyTranspose(const Vector<double>& r, Vector<double>& z) override { Apply(r, z); }
  double ApplyDot(int threads, const Vector<double>& r, Vector<double>& z) override;
  const Vector<double>* Divisors() const override { return &diagonal; }

  Vector<double> diagonal; // d_i = A_ii

private:
  int threads = 1;
};
}
