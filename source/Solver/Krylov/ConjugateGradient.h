#pragma once

#include <memory>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Krylov/KrylovSolver.h"
#include "Solver/Preconditioners/Preconditioner.h"

namespace kestrolin
{
// Preconditioned conjugate gradient for symmetric positive-definite systems, composed with any
// symmetric preconditioner M (identity, Jacobi, incomplete Cholesky or LDLᵀ, factorized
// approximate inverse, multigrid).
template <class T>
class ConjugateGradientSolver : public KrylovSolver<T>
{
public:
  // Sets M up on the eliminated matrix; `name` is what the log calls the pair.
  ConjugateGradientSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                          Vector<bool>& fixedEquations, int threads, T tolerance, int maxSteps,
                          const char* name, std::unique_ptr<Preconditioner> preconditioner);

private:
  int Iterate() override;
};

// Solves A·x = b from the initial guess in x with z = M⁻¹·r, the residual kept as r = b − A·x,
// until ‖r‖² ≤ tolerance² (tested before every step). Returns the completed steps, or −1 when
// maxSteps steps did not reach the tolerance, a NaN appeared or the watch stopped the run; x
// holds the last iterate. `name` heads the log lines.
int ConjugateGradient(const char* name, const CSRMatrix<double>& A, Vector<double>& x,
                      const Vector<double>& b, double tolerance, int maxSteps, Preconditioner& M,
                      int threads);
}
