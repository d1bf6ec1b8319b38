#pragma once

#include <memory>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Krylov/KrylovSolver.h"
#include "Solver/Preconditioners/Preconditioner.h"

namespace kestrolin
{
// Restarted GMRES(m) for general systems, preconditioned from the right: it minimises ‖b − A·x‖
// over x₀ + M⁻¹·K_j(A·M⁻¹, r₀), so the residual it estimates is the true one. The Arnoldi basis
// is built by modified Gram–Schmidt, the Hessenberg matrix reduced by Givens rotations, whose last
// right-hand-side entry gives ‖r‖ at every step. A cycle ends after m inner steps, at the
// tolerance by that estimate, at an invariant Krylov space or at the step limit: x is updated and
// the true residual recomputed, and the next cycle starts from it. The stopping test is the one of
// the other Krylov solvers, ρ = ‖r‖² ≤ tolerance², tested before every step, where ρ is the true
// ‖b − A·x‖² at the start of a cycle and the rotations' estimate inside it; steps count inner
// steps. Everything a run needs is allocated at set-up.
//
// The preconditioner M is the one the solver is composed with; one that has a defect (a zero
// or non-finite divisor) makes every solve report a breakdown at once.
template <class T>
class GeneralizedMinimalResidualSolver : public KrylovSolver<T>
{
public:
  // Sets M up on the eliminated matrix; `name` is what the log calls the pair.
  GeneralizedMinimalResidualSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                   Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                   int threads, T tolerance, int maxSteps, int restart,
                                   const char* name,
                                   std::unique_ptr<Preconditioner> preconditioner);

  int restart; // the inner steps of a cycle: the configured length, at most n

private:
  int Iterate() override;
  int StagnationWindow() const override { return 1000; }

  // z ← M⁻¹·v; returns the vector that holds M⁻¹·v (v itself when M = I).
  const Vector<double>& Precondition(const Vector<double>& v, Vector<double>& z);

  Vector<Vector<double>> basis;         // v_1 … v_{m+1}
  Vector<Vector<double>> hessenberg;    // column j: H(1 … j+1, j), rotated in place
  Vector<double> cosines, sines, g, y;  // rotations, rotated ‖r₀‖·e₁, least-squares solution
  Vector<double> z, u;                  // M⁻¹·v_j; Σ y_l·v_l
};
}
