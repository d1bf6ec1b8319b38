#pragma once

#include "Container/CSCMatrix.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Krylov/KrylovSolver.h"
#include "Solver/Preconditioners/AlgebraicMultigrid.h"

namespace kestrolin
{
// Biconjugate gradient for general systems, with an explicitly stored Aᵀ for the shadow
// products. The four classes differ in the preconditioner M applied to r (and Mᵀ to r̃).

// No preconditioner.
template <class T>
class BiconjugateGradientSolver : public KrylovSolver<T>
{
public:
  BiconjugateGradientSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                            Vector<bool>& fixedEquations, int threads, T tolerance, int maxSteps);

  CSRMatrix<T> At;

private:
  int Iterate() override;
};

// M = diag(A); a row without a stored diagonal gets 0.0 (its z turns infinite or NaN).
template <class T>
class BiconjugateGradientJacobiSolver : public KrylovSolver<T>
{
public:
  BiconjugateGradientJacobiSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                  Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                  int threads, T tolerance, int maxSteps);

  CSRMatrix<T> At;
  Vector<T> diagonal;

private:
  int Iterate() override;
};

// M = L·U, the incomplete LU factorization whose fill is limited by `level`.
template <class T>
class BiconjugateGradientIncompleteLUSolver : public KrylovSolver<T>
{
public:
  BiconjugateGradientIncompleteLUSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                        Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                        int threads, T tolerance, int maxSteps, int level);

  CSRMatrix<T> At;
  CSRMatrix<T> L;  // unit lower factor, diagonal last
  CSRMatrix<T> U;  // upper factor by rows, pivot first
  CSRMatrix<T> Lt; // Lᵀ by rows, unit diagonal first
  CSRMatrix<T> Ut; // Uᵀ by rows, pivot last

private:
  int Iterate() override;
};

// M⁻¹ = G, the right sparse approximate inverse on the pattern of Aᵀ (`level` minimal-residual
// steps per column).
template <class T>
class BiconjugateGradientSparseApproximateInverseSolver : public KrylovSolver<T>
{
public:
  BiconjugateGradientSparseApproximateInverseSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                                    Vector<T>& rightHandSide,
                                                    Vector<bool>& fixedEquations, int threads,
                                                    T tolerance, int maxSteps, int level);

  CSRMatrix<T> At;
  CSRMatrix<T> G;  // G by rows
  CSCMatrix<T> Gc; // G by columns (the rows of Gᵀ)

private:
  int Iterate() override;
};

// M⁻¹ = one V-cycle of algebraic multigrid, M⁻ᵀ the V-cycle of Aᵀ on the same levels: smoothed
// aggregation with Chebyshev smoothing for a symmetric matrix (M⁻ᵀ = M⁻¹), plain aggregation
// with block Gauss–Seidel smoothing otherwise. Refuses a matrix with a row lacking a nonzero diagonal
// entry.
template <class T>
class BiconjugateGradientMultigridSolver : public KrylovSolver<T>
{
public:
  BiconjugateGradientMultigridSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                     Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                     int threads, T tolerance, int maxSteps, int level,
                                     T threshold, int blockSize);

  CSRMatrix<T> At;
  AlgebraicMultigrid multigrid;

private:
  int Iterate() override;
};

// Each routine solves A·x = b from the guess in x until ‖b − A·x‖² ≤ tolerance² (tested before
// every step). Returns the completed steps, or −1 at the step limit or when ρ turns NaN; x holds
// the last iterate.
int BiconjugateGradient(const CSRMatrix<double>& A, const CSRMatrix<double>& At,
                        Vector<double>& x, const Vector<double>& b, double tolerance,
                        int maxSteps, int threads);

int BiconjugateGradientJacobi(const CSRMatrix<double>& A, const CSRMatrix<double>& At,
                              Vector<double>& x, const Vector<double>& b, double tolerance,
                              int maxSteps, const Vector<double>& diagonal, int threads);

int BiconjugateGradientIncompleteLU(const CSRMatrix<double>& A, const CSRMatrix<double>& At,
                                    Vector<double>& x, const Vector<double>& b, double tolerance,
                                    int maxSteps, const CSRMatrix<double>& L,
                                    const CSRMatrix<double>& U, const CSRMatrix<double>& Lt,
                                    const CSRMatrix<double>& Ut, int threads);

int BiconjugateGradientMultigrid(const CSRMatrix<double>& A, const CSRMatrix<double>& At,
                                 Vector<double>& x, const Vector<double>& b, double tolerance,
                                 int maxSteps, AlgebraicMultigrid& M, int threads);
int BiconjugateGradientSparseApproximateInverse(const CSRMatrix<double>& A,
                                                const CSRMatrix<double>& At, Vector<double>& x,
                                                const Vector<double>& b, double tolerance,
                                                int maxSteps, const CSRMatrix<double>& G,
                                                const CSCMatrix<double>& Gc, int threads);
}
