#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// Divisors of a preconditioner that are zero or not finite (a diagonal entry, a pivot): such a
// preconditioner turns every vector it is applied to into infinities or NaN, so the solver
// reports every solve as a breakdown at once instead of iterating. `count` of them, the first in
// equation `first`; `one` and `many` name a divisor in the messages ("pivot", "pivots").
struct PreconditionerDefect
{
  int count = 0;
  int first = 0;
  int equations = 0;
  const char* one = "";
  const char* many = "";
};

// The defect of `divisors` (one per equation): the zero and non-finite ones. A NaN divisor alone
// comes from a NaN in A, which the run meets and reports as every Krylov solver does: no defect.
PreconditionerDefect FindDivisorDefect(const Vector<double>& divisors, const char* one,
                                       const char* many);

// M, the preconditioner a Krylov method is composed with: M⁻¹ applied to the residual (M⁻ᵀ to the
// shadow residual of the biconjugate method). The method calls Accepts, then Setup, then Defect
// once, then Apply (and ApplyTranspose) during its runs.
class Preconditioner
{
public:
  virtual ~Preconditioner() = default;

  // What the set-up log and the warnings call it ("Jacobi preconditioner").
  virtual const char* Description() const = 0;

  // Whether M can be built on A: 0 when it can, else the first row (1-based) that lacks what M
  // needs. Only multigrid asks for something (a nonzero diagonal entry in every row).
  virtual int MissingDiagonal(const CSRMatrix<double>&) const { return 0; }
  // What a refusal advises instead.
  virtual const char* RefusalAdvice() const { return ""; }

  // Builds M from the eliminated A; `transpose`: also what ApplyTranspose needs. Raises
  // Memory::Exception.
  virtual void Setup(const CSRMatrix<double>& A, int threads, bool transpose) = 0;

  // After Setup: divisors that make M unusable.
  virtual PreconditionerDefect Defect() const { return PreconditionerDefect(); }

  // z ← M⁻¹·r; z is not r. Allocates nothing.
  virtual void Apply(const Vector<double>& r, Vector<double>& z) = 0;
  // z ← M⁻ᵀ·r (after Setup with `transpose`); z is not r.
  virtual void ApplyTranspose(const Vector<double>& r, Vector<double>& z) = 0;

  // z ← M⁻¹·r, then returns z·r as the Dot kernel sums it (a preconditioner may fuse the two).
  virtual double ApplyDot(int threads, const Vector<double>& r, Vector<double>& z);

  // M = I: a method then uses r itself for z and r·r for z·r.
  virtual bool IsIdentity() const { return false; }

  // d when M = diag(d) (after Setup), else null: a method may then fuse z ← r ⊘ d and its sums
  // into its update of r, one pass over the vectors fewer per step.
  virtual const Vector<double>* Divisors() const { return nullptr; }
};
}
