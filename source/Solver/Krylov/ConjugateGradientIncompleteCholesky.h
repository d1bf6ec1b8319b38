#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Krylov/KrylovSolver.h"

namespace kestrolin
{
// Conjugate gradient preconditioned by an incomplete Cholesky factor: z = (L·Lᵀ)⁻¹·r.
template <class T>
class ConjugateGradientIncompleteCholeskySolver : public KrylovSolver<T>
{
public:
  // Factorizes the eliminated matrix on the pattern whose fill `level` limits (−1: complete).
  ConjugateGradientIncompleteCholeskySolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                            Vector<T>& rightHandSide,
                                            Vector<bool>& fixedEquations, int threads,
                                            T tolerance, int maxSteps, int level);

  CSRMatrix<T> L;  // lower factor by rows, diagonal last
  CSRMatrix<T> Lt; // Lᵀ by rows, diagonal first

private:
  int Iterate() override;
};

// Conjugate gradient preconditioned by an incomplete LDLᵀ factorization: z = (L·D·Lᵀ)⁻¹·r.
template <class T>
class ConjugateGradientIncompleteLDLTSolver : public KrylovSolver<T>
{
public:
  ConjugateGradientIncompleteLDLTSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                        Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
                                        int threads, T tolerance, int maxSteps, int level);

  CSRMatrix<T> L;  // unit lower factor by rows, diagonal last
  Vector<T> D;     // pivots
  CSRMatrix<T> Lt; // Lᵀ by rows, unit diagonal first

private:
  int Iterate() override;
};

// Conjugate gradient with z = Lt⁻¹·L⁻¹·r (substitutions on the calling thread). Returns the
// completed steps when ‖A·x − b‖² ≤ tolerance² before a step, else −1 (step limit or NaN).
int ConjugateGradientIncompleteCholesky(const CSRMatrix<double>& A, Vector<double>& x,
                                        const Vector<double>& b, double tolerance, int maxSteps,
                                        const CSRMatrix<double>& L, const CSRMatrix<double>& Lt,
                                        int threads);

// As ConjugateGradientIncompleteCholesky with z = Lt⁻¹·D⁻¹·L⁻¹·r.
int ConjugateGradientIncompleteLDLT(const CSRMatrix<double>& A, Vector<double>& x,
                                    const Vector<double>& b, double tolerance, int maxSteps,
                                    const CSRMatrix<double>& L, const Vector<double>& D,
                                    const CSRMatrix<double>& Lt, int threads);
}
