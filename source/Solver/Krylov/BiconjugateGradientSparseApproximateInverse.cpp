/*
 * Runs the biconjugate gradient iteration with an explicit sparse matrix G in the place of M⁻¹, so
 * that preconditioning is a matrix product and not a triangular solve. The constructor computes G
 * once and keeps it both by rows and by columns, next to Aᵀ. Each step then consists of two paired
 * products, one with A and Aᵀ and one with G and Gᵀ, each of which also delivers the scalar needed
 * next.
 */
#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Container/Transpose.h"
#include "Solver/Krylov/BiconjugateGradient.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Krylov/KrylovSteps.h"
#include "Solver/Preconditioners/SparseApproximateInverse.h"

namespace kestrolin
{
int BiconjugateGradientSparseApproximateInverse(const CSRMatrix<double>& A,
                                                const CSRMatrix<double>& At, Vector<double>& x,
                                                const Vector<double>& b, double tolerance,
                                                int maxSteps, const CSRMatrix<double>& G,
                                                const CSCMatrix<double>& Gc, int threads)
{
  try
  {
    const char* name = "BiconjugateGradientSparseApproximateInverse";
    LogKrylovHeader(name, tolerance, maxSteps);
    const int n = x.Count();
    Vector<double> r(n), rt(n), z(n), zt(n), p(n), pt(n), q(n), qt(n);
    BicgResidualStart(threads, n, A, r, b, x, rt); // r ← b − A·x; r̃ ← r
    double sigma = 0.0, rho = 0.0;                 // σ = r̃·z, ρ = r·r
    // z ← G·r; z̃ ← Gᵀ·r̃; p ← z; p̃ ← z̃
    BicgSaiStart(threads, n, G, Gc, z, r, zt, rt, p, pt, sigma, rho);
    return RunKrylovSteps(name, tolerance, maxSteps, rho, LogBiconjugateStep, [&] {
      double pi = 0.0;
      ProductPairDot(threads, n, A, At, q, p, qt, pt, pi); // q ← A·p, q̃ ← Aᵀ·p̃, π = p̃·q
      const double alpha = sigma / pi;
      // ρ comes from the residual update itself, but σ has to wait for the product with G, which
      // reads the updated r and r̃.
      double rhoNext = 0.0;
      // x ← x + α·p, r ← r − α·q, r̃ ← r̃ − α·q̃
      BicgUpdateNorm(threads, n, alpha, x, p, r, q, rt, qt, rhoNext);
      double sigmaNext = 0.0;
      // Column j of G is row j of Gᵀ, so Gc serves the shadow product row by row without a
      // separate transposed matrix.
      ProductPairDotStatic(threads, n, G, Gc, z, r, zt, rt, sigmaNext); // z ← G·r, z̃ ← Gᵀ·r̃
      // If σ falls from 8 to 2, β is 0.25 and a quarter of the old directions is kept in p and p̃.
      const double beta = sigmaNext / sigma;
      BicgDirection(threads, n, beta, p, z, pt, zt); // p ← z + β·p, p̃ ← z̃ + β·p̃
      sigma = sigmaNext;
      return rhoNext;
    });
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
BiconjugateGradientSparseApproximateInverseSolver<T>::
  BiconjugateGradientSparseApproximateInverseSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                                    Vector<T>& rightHandSide,
                                                    Vector<bool>& fixedEquations, int threads,
                                                    T tolerance, int maxSteps, int level)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps),
    At(matrix.Columns(), matrix.Rows()), G(matrix.Rows(), matrix.Columns()),
    Gc(matrix.Rows(), matrix.Columns())
{
  try
  {
    Transpose(matrix, At);
    // Fills both layouts of G in one call; they must describe the same matrix, or z̃ would no
    // longer belong to the transpose of the preconditioner used for z.
    SparseApproximateInverse(Gc, matrix, G, level, threads);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
int BiconjugateGradientSparseApproximateInverseSolver<T>::Iterate()
{
  return BiconjugateGradientSparseApproximateInverse(this->matrix, At, this->solution,
                                                     this->rightHandSide, this->tolerance,
                                                     this->maxSteps, G, Gc, this->threads);
}

template class BiconjugateGradientSparseApproximateInverseSolver<double>;
}
