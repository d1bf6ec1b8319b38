#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Krylov/KrylovSolver.h"

namespace kestrolin
{
// Conjugate gradient for symmetric positive-definite systems, without preconditioner.
template <class T>
class ConjugateGradientSolver : public KrylovSolver<T>
{
public:
  ConjugateGradientSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                          Vector<bool>& fixedEquations, int threads, T tolerance, int maxSteps);

private:
  int Iterate() override;
};

// Conjugate gradient with the Jacobi (diagonal) preconditioner.
template <class T>
class ConjugateGradientJacobiSolver : public KrylovSolver<T>
{
public:
  ConjugateGradientJacobiSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                int threads, T tolerance, int maxSteps);

  Vector<T> diagonal; // d_i = A_ii of the eliminated matrix, 0.0 where row i stores no diagonal

private:
  int Iterate() override;
};

// Solves A·x = b from the initial guess in x until ‖A·x − b‖² ≤ tolerance² (tested before every
// step). Returns the completed steps, or −1 when maxSteps steps did not reach the tolerance or a
// NaN appeared; x holds the last iterate.
int ConjugateGradient(const CSRMatrix<double>& A, Vector<double>& x, const Vector<double>& b,
                      double tolerance, int maxSteps, int threads);

// As ConjugateGradient, preconditioned by the diagonal d (z = r ⊘ d).
int ConjugateGradientJacobi(const CSRMatrix<double>& A, Vector<double>& x,
                            const Vector<double>& b, double tolerance, int maxSteps,
                            const Vector<double>& d, int threads);
}
