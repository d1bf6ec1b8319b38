#pragma once

#include "Container/CSCMatrix.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Krylov/KrylovSolver.h"
#include "Solver/Preconditioners/AlgebraicMultigrid.h"
#include "Solver/Preconditioners/MatchedIncompleteLU.h"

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
// The classes differ in the preconditioner M. A derived class builds it in its constructor (as the
// biconjugate-gradient variant of the same preconditioner does), applies it in Precondition, and
// sets `defect` when it cannot be applied at all.
template <class T>
class GeneralizedMinimalResidualBase : public KrylovSolver<T>
{
public:
  int restart; // the inner steps of a cycle: the configured length, at most n

protected:
  GeneralizedMinimalResidualBase(CSRMatrix<T>& matrix, Vector<T>& solution,
                                 Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                 int threads, T tolerance, int maxSteps, int restart,
                                 const char* name);

  // z ← M⁻¹·v; returns the vector that holds M⁻¹·v (v itself when M = I).
  virtual const Vector<double>& Precondition(const Vector<double>& v, Vector<double>& z) = 0;

  // A preconditioner that divides by zero or infinity (a pivot of an incomplete LU, a diagonal
  // entry) turns every vector it is applied to into infinities or NaN. Such divisors are recorded
  // here at set-up (how many are zero or not finite, and the first equation holding one); every
  // solve then reports a breakdown at once instead of iterating.
  struct Defect
  {
    int count = 0;
    int first = 0;
    const char* preconditioner = ""; // "incomplete LU"
    const char* one = "";            // "pivot"
    const char* many = "";           // "pivots"
  } defect;

  // Records the divisors that are zero or not finite (`divisors` holds one per equation) and logs
  // the set-up warning when there is one.
  void FindDefects(const Vector<double>& divisors, const char* preconditioner, const char* one,
                   const char* many);

private:
  int Iterate() final;
  int StagnationWindow() const override { return 1000; }

  const char* name;
  Vector<Vector<double>> basis;         // v_1 … v_{m+1}
  Vector<Vector<double>> hessenberg;    // column j: H(1 … j+1, j), rotated in place
  Vector<double> cosines, sines, g, y;  // rotations, rotated ‖r₀‖·e₁, least-squares solution
  Vector<double> z, u;                  // M⁻¹·v_j; Σ y_l·v_l
};

// No preconditioner.
template <class T>
class GeneralizedMinimalResidualSolver : public GeneralizedMinimalResidualBase<T>
{
public:
  GeneralizedMinimalResidualSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                   Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                   int threads, T tolerance, int maxSteps, int restart);

private:
  const Vector<double>& Precondition(const Vector<double>& v, Vector<double>& z) override;
};

// M = diag(A); a row without a stored diagonal gets 0.0, which makes M unusable.
template <class T>
class GeneralizedMinimalResidualJacobiSolver : public GeneralizedMinimalResidualBase<T>
{
public:
  GeneralizedMinimalResidualJacobiSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                         Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                         int threads, T tolerance, int maxSteps, int restart);

  Vector<T> diagonal;

private:
  const Vector<double>& Precondition(const Vector<double>& v, Vector<double>& z) override;
};

// M = (Q·P·Dr)⁻¹·L·U·(Dc·Qᵀ)⁻¹, the incomplete LU of the matched, scaled and reordered matrix
// Â = Q·P·Dr·A·Dc·Qᵀ (MatchedIncompleteLU: large entries moved onto the diagonal, fill by levels
// up to `level`, small pivots perturbed), so zero diagonal entries of A do not stop it. Factors
// with entries that are not finite (an infinite entry of A) make M unusable.
template <class T>
class GeneralizedMinimalResidualIncompleteLUSolver : public GeneralizedMinimalResidualBase<T>
{
public:
  GeneralizedMinimalResidualIncompleteLUSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                               Vector<T>& rightHandSide,
                                               Vector<bool>& fixedEquations, int threads,
                                               T tolerance, int maxSteps, int restart, int level);

  MatchedIncompleteLU factors;

private:
  const Vector<double>& Precondition(const Vector<double>& v, Vector<double>& z) override;
};

// M⁻¹ = G, the right sparse approximate inverse (A·G ≈ I) on the pattern of Aᵀ with `level`
// minimal-residual steps per column.
template <class T>
class GeneralizedMinimalResidualSparseApproximateInverseSolver
  : public GeneralizedMinimalResidualBase<T>
{
public:
  GeneralizedMinimalResidualSparseApproximateInverseSolver(CSRMatrix<T>& matrix,
                                                           Vector<T>& solution,
                                                           Vector<T>& rightHandSide,
                                                           Vector<bool>& fixedEquations,
                                                           int threads, T tolerance, int maxSteps,
                                                           int restart, int level);

  CSRMatrix<T> G;  // G by rows
  CSCMatrix<T> Gc; // G by columns, as the set-up builds it

private:
  const Vector<double>& Precondition(const Vector<double>& v, Vector<double>& z) override;
};

// M⁻¹ = one V-cycle of algebraic multigrid: smoothed aggregation with Chebyshev smoothing for a
// symmetric matrix, plain aggregation with block Gauss–Seidel smoothing otherwise. Refuses a matrix
// with a row lacking a nonzero diagonal entry.
template <class T>
class GeneralizedMinimalResidualMultigridSolver : public GeneralizedMinimalResidualBase<T>
{
public:
  GeneralizedMinimalResidualMultigridSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                            Vector<T>& rightHandSide,
                                            Vector<bool>& fixedEquations, int threads,
                                            T tolerance, int maxSteps, int restart, int level,
                                            T threshold, int blockSize);
  AlgebraicMultigrid multigrid;

private:
  const Vector<double>& Precondition(const Vector<double>& v, Vector<double>& z) override;
};
}
