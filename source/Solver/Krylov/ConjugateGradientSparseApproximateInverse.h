#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Krylov/KrylovSolver.h"

namespace kestrolin
{
// Conjugate gradient preconditioned by a factorized sparse approximate inverse: z = Gᵀ·(G·r).
template <class T>
class ConjugateGradientSparseApproximateInverseSolver : public KrylovSolver<T>
{
public:
  // Builds G and G′ = Gᵀ from the eliminated matrix (pattern level and drop threshold).
  ConjugateGradientSparseApproximateInverseSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                                  Vector<T>& rightHandSide,
                                                  Vector<bool>& fixedEquations, int threads,
                                                  T tolerance, int maxSteps, int level,
                                                  T threshold);

  CSRMatrix<T> G;  // lower triangular, diagonal last in each row
  CSRMatrix<T> Gt; // Gᵀ by rows

private:
  int Iterate() override;
};

// Conjugate gradient with z = Gt·(G·r), the residual kept as r = b − A·x. Returns the completed
// steps when ‖r‖² ≤ tolerance² before a step, else −1 (step limit or NaN); x holds the last iterate.
int ConjugateGradientSparseApproximateInverse(const CSRMatrix<double>& A, Vector<double>& x,
                                              const Vector<double>& b, double tolerance,
                                              int maxSteps, const CSRMatrix<double>& G,
                                              const CSRMatrix<double>& Gt, int threads);
}
