/*
 * Runs conjugate gradients with an incomplete factorization as preconditioner, either L·Lᵀ or
 * L·D·Lᵀ. One shared template contains the whole iteration, and the two public routines differ
 * only in the lambda that solves for z. The constructors compute the factors once, first the
 * pattern and then the values, and Iterate passes them on. The shared template and the lambdas
 * communicate through r and z, which the public routine owns and both sides hold by reference.
 */
#include "Solver/Krylov/ConjugateGradientIncompleteCholesky.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Factorization/NumericCholesky.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Krylov/KrylovSteps.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Factorization/SymbolicFactorization.h"

namespace kestrolin
{
namespace
{
// The IC/IC2 frame; `precondition()` sets z from r. Residual r = A·x − b, p starts at −z.
template <class Precondition>
int PreconditionedConjugateGradient(const char* name, const CSRMatrix<double>& A,
                                    Vector<double>& x, const Vector<double>& b,
                                    double tolerance, int maxSteps, int threads,
                                    Vector<double>& r, Vector<double>& z,
                                    Precondition&& precondition)
{
  // r and z must be the same objects that precondition() captured, because the call takes no
  // arguments and returns nothing. p and q are private to the iteration.
  const int n = x.Count();
  Vector<double> p(n), q(n);
  double rho = 0.0; // ρ = r·r
  ResidualStart(threads, n, A, r, x, b, rho); // r ← A·x − b
  // Needs the finished r, and must precede NegateDot, which reads z for both p and σ.
  precondition();                             // z ← M⁻¹·r
  double sigma = 0.0;                         // σ = z·r
  NegateDot(threads, n, p, z, r, sigma);      // p ← −z
  return RunKrylovSteps(name, tolerance, maxSteps, rho, LogConjugateStep, [&] {
    double pi = 0.0; // π = p·q
    ProductDot(threads, n, A, q, p, pi); // q ← A·p
    const double alpha = sigma / pi;
    double rhoNext = 0.0;
    UpdateSolution(threads, n, alpha, x, p, r, q, rhoNext); // x ← x + α·p, r ← r + α·q
    // Has to stand between the update of r and the dot product, otherwise σ would pair the new r
    // with the old z.
    precondition();
    double sigmaNext = 0.0;
    Dot(threads, n, z, r, sigmaNext);
    // Uses the σ of the previous step as divisor, so σ is advanced only after it: going from 10 to
    // 5 gives β = 0.5.
    const double beta = sigmaNext / sigma;
    UpdateDirectionMinus(threads, n, beta, p, z); // p ← β·p − z
    sigma = sigmaNext;
    // The unpreconditioned r·r goes back to the step runner, so the stopping test does not depend
    // on the factorization.
    return rhoNext;
  });
}
}

int ConjugateGradientIncompleteCholesky(const CSRMatrix<double>& A, Vector<double>& x,
                                        const Vector<double>& b, double tolerance, int maxSteps,
                                        const CSRMatrix<double>& L, const CSRMatrix<double>& Lt,
                                        int threads)
{
  try
  {
    const char* name = "ConjugateGradientIncompleteCholesky";
    LogKrylovHeader(name, tolerance, maxSteps);
    const int n = x.Count();
    // Allocated once here and reused by each call of the lambda; y carries the result of the
    // forward sweep into the backward one.
    Vector<double> r(n), z(n), y(n);
    return PreconditionedConjugateGradient(name, A, x, b, tolerance, maxSteps, threads, r, z, [&] {
      ForwardSubstitution(L, r, y);   // L·y = r
      BackwardSubstitution(Lt, y, z); // Lᵀ·z = y
    });
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

int ConjugateGradientIncompleteLDLT(const CSRMatrix<double>& A, Vector<double>& x,
                                    const Vector<double>& b, double tolerance, int maxSteps,
                                    const CSRMatrix<double>& L, const Vector<double>& D,
                                    const CSRMatrix<double>& Lt, int threads)
{
  try
  {
    // This name, and not that of the function, goes to the log header and the step runner.
    const char* name = "ConjugateGradientIncompleteCholesky2";
    LogKrylovHeader(name, tolerance, maxSteps);
    const int n = x.Count();
    Vector<double> r(n), z(n), y(n), w(n);
    return PreconditionedConjugateGradient(name, A, x, b, tolerance, maxSteps, threads, r, z, [&] {
      // Solving L·D·Lᵀ·z = r takes the factors from left to right, hence the division by D between
      // the two sweeps. With L = 1 and D = 4 in a 1×1 system, r = 8 gives y = 8, w = 2, z = 2.
      ForwardSubstitution(L, r, y);   // L·y = r
      DiagonalSubstitution(D, y, w);  // w = y ⊘ D
      BackwardSubstitution(Lt, w, z); // Lᵀ·z = w
    });
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
ConjugateGradientIncompleteCholeskySolver<T>::ConjugateGradientIncompleteCholeskySolver(
  CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
  int threads, T tolerance, int maxSteps, int level)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps),
    L(matrix.Rows(), matrix.Columns()), Lt(matrix.Rows(), matrix.Columns())
{
  try
  {
    // The symbolic phase receives Lᵀ where the LU solver passes U, so it lays out the upper
    // pattern in Lt, and the numeric phase then fills both triangles.
    SymbolicFactorization(matrix, level, L, Lt);
    NumericCholeskyFactorization(matrix, L, Lt, threads);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
int ConjugateGradientIncompleteCholeskySolver<T>::Iterate()
{
  return ConjugateGradientIncompleteCholesky(this->matrix, this->solution, this->rightHandSide,
                                             this->tolerance, this->maxSteps, L, Lt, this->threads);
}

template <class T>
ConjugateGradientIncompleteLDLTSolver<T>::ConjugateGradientIncompleteLDLTSolver(
  CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
  int threads, T tolerance, int maxSteps, int level)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps),
    L(matrix.Rows(), matrix.Columns()), D(matrix.Rows()), Lt(matrix.Rows(), matrix.Columns())
{
  try
  {
    SymbolicFactorization(matrix, level, L, Lt);
    // Keeps the pivots apart in D, so this variant needs no square roots, unlike L·Lᵀ.
    NumericLDLTFactorization(matrix, L, D, Lt, threads);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
int ConjugateGradientIncompleteLDLTSolver<T>::Iterate()
{
  // D goes between L and Lt, in the order of the product; the routine reads all three without
  // changing them.
  return ConjugateGradientIncompleteLDLT(this->matrix, this->solution, this->rightHandSide,
                                         this->tolerance, this->maxSteps, L, D, Lt, this->threads);
}

template class ConjugateGradientIncompleteCholeskySolver<double>;
template class ConjugateGradientIncompleteLDLTSolver<double>;
}
