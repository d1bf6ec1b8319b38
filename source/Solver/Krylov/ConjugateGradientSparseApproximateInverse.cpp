/*
 * Solves A·x = b by conjugate gradients whose preconditioner is two sparse products instead of
 * triangular solves. The constructor computes the factor G and its transpose once, and Iterate
 * passes both to the free function. There each residual goes through G into w and through Gt into
 * z, and the scalar σ = r·z links one step to the next.
 */
#include "Solver/Krylov/ConjugateGradientSparseApproximateInverse.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Krylov/KrylovSteps.h"
#include "Solver/Preconditioners/SparseApproximateInverse.h"

namespace kestrolin
{
int ConjugateGradientSparseApproximateInverse(const CSRMatrix<double>& A, Vector<double>& x,
                                              const Vector<double>& b, double tolerance,
                                              int maxSteps, const CSRMatrix<double>& G,
                                              const CSRMatrix<double>& Gt, int threads)
{
  try
  {
    const char* name = "ConjugateGradientSparseApproximateInverse";
    LogKrylovHeader(name, tolerance, maxSteps);
    const int n = x.Count();
    Vector<double> r(n), w(n), z(n), p(n), q(n);
    double rho = 0.0; // ρ = r·r
    ResidualStartReversed(threads, n, A, r, b, x, rho); // r ← b − A·x
    Product(threads, n, G, w, r);                       // w ← G·r
    double sigma = 0.0;                                 // σ = r·z
    // w must be complete before this product reads it. Because z = Gᵀ·w, σ = r·z equals ‖w‖² up to
    // rounding and so cannot be negative in exact arithmetic: w = (3, 4) gives σ = 25. The same
    // pass fills p, so the first direction needs no separate copy.
    ProductCopyDot(threads, n, Gt, w, z, p, r, sigma);  // z ← G′·w, p ← z
    return RunKrylovSteps(name, tolerance, maxSteps, rho, LogConjugateStep, [&] {
      double pi = 0.0; // π = p·q
      ProductDot(threads, n, A, q, p, pi); // q ← A·p
      const double alpha = sigma / pi;
      double rhoNext = 0.0;
      UpdateSolutionReversed(threads, n, alpha, x, p, r, q, rhoNext); // x ← x + α·p, r ← r − α·q
      // Unlike the multigrid variant, the step has no early return, so z, σ and p are brought up
      // to date even when rhoNext already meets the tolerance.
      Product(threads, n, G, w, r);                                   // w ← G·r
      double sigmaNext = 0.0;
      ProductDotStatic(threads, n, Gt, z, w, r, sigmaNext); // z ← G′·w, σ′ = z·r
      const double beta = sigmaNext / sigma;
      UpdateDirectionPlus(threads, n, beta, p, z); // p ← β·p + z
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
ConjugateGradientSparseApproximateInverseSolver<T>::ConjugateGradientSparseApproximateInverseSolver(
  CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
  int threads, T tolerance, int maxSteps, int level, T threshold)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps),
    G(matrix.Rows(), matrix.Columns()), Gt(matrix.Columns(), matrix.Rows())
{
  try
  {
    // The base constructor has run by now, so the factors come from the matrix as it left it.
    // Keeping Gt by rows lets the transposed product run row by row like the others.
    SparseApproximateInverse(matrix, G, Gt, threshold, level, threads);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
int ConjugateGradientSparseApproximateInverseSolver<T>::Iterate()
{
  return ConjugateGradientSparseApproximateInverse(this->matrix, this->solution,
                                                   this->rightHandSide, this->tolerance,
                                                   this->maxSteps, G, Gt, this->threads);
}

template class ConjugateGradientSparseApproximateInverseSolver<double>;
}
