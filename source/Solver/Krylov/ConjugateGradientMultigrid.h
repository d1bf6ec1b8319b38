#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Krylov/KrylovSolver.h"
#include "Solver/Preconditioners/AlgebraicMultigrid.h"

namespace kestrolin
{
// Conjugate gradient preconditioned by one V-cycle of smoothed-aggregation algebraic multigrid
// (Chebyshev smoothing, so M⁻¹ is symmetric). Refuses a matrix with a row lacking a nonzero
// diagonal entry.
template <class T>
class ConjugateGradientMultigridSolver : public KrylovSolver<T>
{
public:
  // Builds the hierarchy of the eliminated matrix: smoothing degree `level` (below 1: the
  // default), strength threshold, unknowns per node.
  ConjugateGradientMultigridSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                   Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                   int threads, T tolerance, int maxSteps, int level, T threshold,
                                   int blockSize);

  AlgebraicMultigrid multigrid;

private:
  int Iterate() override;
};

// Conjugate gradient with z = M⁻¹·r, the residual kept as r = b − A·x. Returns the completed
// steps when ‖r‖² ≤ tolerance² before a step, else −1 (step limit or NaN); x holds the last
// iterate.
int ConjugateGradientMultigrid(const CSRMatrix<double>& A, Vector<double>& x,
                               const Vector<double>& b, double tolerance, int maxSteps,
                               AlgebraicMultigrid& M, int threads);
}
