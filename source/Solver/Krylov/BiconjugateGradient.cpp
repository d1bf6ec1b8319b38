/*
 * Solves A·x = b for general matrices by the biconjugate gradient recurrence, either plain or with
 * division by the diagonal of A as preconditioner. The solver constructors prepare what the
 * iteration reads besides the matrix, namely Aᵀ and, for the second class, the diagonal, and
 * Iterate hands these to the free routines. Each routine fills its start vectors and then gives
 * RunKrylovSteps a lambda that performs one step and returns the new ρ. The lambda holds the
 * vectors and σ by reference, so they carry the state from one step to the next.
 */
#include "Solver/Krylov/BiconjugateGradient.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Container/Transpose.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Krylov/KrylovSteps.h"

namespace kestrolin
{
int BiconjugateGradient(const CSRMatrix<double>& A, const CSRMatrix<double>& At,
                        Vector<double>& x, const Vector<double>& b, double tolerance,
                        int maxSteps, int threads)
{
  try
  {
    const char* name = "BiconjugateGradient";
    LogKrylovHeader(name, tolerance, maxSteps);
    const int n = x.Count();
    Vector<double> r(n), rt(n), p(n), pt(n), q(n), qt(n);
    double sigma = 0.0, rho = 0.0; // σ = r̃·r, ρ = r·r
    BicgStart(threads, n, A, r, b, x, rt, p, pt, sigma, rho); // r ← b − A·x; r̃, p, p̃ ← r
    return RunKrylovSteps(name, tolerance, maxSteps, rho, LogBiconjugateStep, [&] {
      double pi = 0.0;
      ProductPairDot(threads, n, A, At, q, p, qt, pt, pi); // q ← A·p, q̃ ← Aᵀ·p̃, π = p̃·q
      // For the 1×1 system 2·x = 6 from x = 0: r = p = 6, σ = 36, q = 12, π = 72, so α = 0.5,
      // which gives x = 3 and r = 0.
      const double alpha = sigma / pi;
      double sigmaNext = 0.0, rhoNext = 0.0;
      // x ← x + α·p, r ← r − α·q, r̃ ← r̃ − α·q̃
      BicgUpdate(threads, n, alpha, x, p, r, q, rt, qt, sigmaNext, rhoNext);
      const double beta = sigmaNext / sigma;
      BicgDirectionResidual(threads, n, beta, p, r, pt, rt); // p ← r + β·p, p̃ ← r̃ + β·p̃
      // Replaced only after β is formed, because β divides the new σ by the old one.
      sigma = sigmaNext;
      return rhoNext;
    });
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

int BiconjugateGradientJacobi(const CSRMatrix<double>& A, const CSRMatrix<double>& At,
                              Vector<double>& x, const Vector<double>& b, double tolerance,
                              int maxSteps, const Vector<double>& diagonal, int threads)
{
  try
  {
    const char* name = "BiconjugateGradientJacobi";
    LogKrylovHeader(name, tolerance, maxSteps);
    const int n = x.Count();
    Vector<double> r(n), rt(n), z(n), zt(n), p(n), pt(n), q(n), qt(n);
    const Vector<double>& d = diagonal;
    // The steps α and β use σ, which contains the preconditioner, while ρ stays the norm of the
    // plain residual, so the tolerance means the same here as in BiconjugateGradient.
    double sigma = 0.0, rho = 0.0; // σ = z·r̃, ρ = r·r
    // r ← b − A·x; r̃ ← r; z ← r ⊘ d; z̃ ← r̃ ⊘ d; p ← z; p̃ ← z̃
    BicgJacobiStart(threads, n, A, r, b, x, rt, z, d, zt, p, pt, sigma, rho);
    return RunKrylovSteps(name, tolerance, maxSteps, rho, LogBiconjugateStep, [&] {
      double pi = 0.0;
      ProductPairDot(threads, n, A, At, q, p, qt, pt, pi); // q ← A·p, q̃ ← Aᵀ·p̃, π = p̃·q
      const double alpha = sigma / pi;
      double sigmaNext = 0.0, rhoNext = 0.0;
      // the updates of x, r, r̃, then z ← r ⊘ d, z̃ ← r̃ ⊘ d
      BicgUpdateJacobi(threads, n, alpha, x, p, r, q, rt, qt, z, d, zt, sigmaNext, rhoNext);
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
BiconjugateGradientSolver<T>::BiconjugateGradientSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                                        Vector<T>& rightHandSide,
                                                        Vector<bool>& fixedEquations, int threads,
                                                        T tolerance, int maxSteps)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps),
    At(matrix.Columns(), matrix.Rows())
{
  try
  {
    Transpose(matrix, At);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
int BiconjugateGradientSolver<T>::Iterate()
{
  // The base class depends on T, so its members are found only through this->; At belongs to this
  // class and needs no prefix.
  return BiconjugateGradient(this->matrix, At, this->solution, this->rightHandSide, this->tolerance,
                             this->maxSteps, this->threads);
}

template <class T>
BiconjugateGradientJacobiSolver<T>::BiconjugateGradientJacobiSolver(
  CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
  int threads, T tolerance, int maxSteps)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps),
    At(matrix.Columns(), matrix.Rows()), diagonal(matrix.Rows())
{
  try
  {
    Transpose(matrix, At);
  }
  catch (Exception&)
  {
    RETHROW();
  }
  // Rows and positions count from 1. The whole row is scanned without relying on sorted indices: a
  // row with indices 1, 2, 4 and values −1, 4, −1 gives diagonal[2] = 4 for i = 2.
  for (int i = 1; i <= matrix.Rows(); ++i)
  {
    diagonal[i] = 0.0;
    for (int k = 1; k <= matrix.Length(i); ++k)
      if (matrix.Indices(i)[k] == i)
        diagonal[i] = matrix.Values(i)[k];
  }
}

template <class T>
int BiconjugateGradientJacobiSolver<T>::Iterate()
{
  return BiconjugateGradientJacobi(this->matrix, At, this->solution, this->rightHandSide,
                                   this->tolerance, this->maxSteps, diagonal, this->threads);
}

// The member bodies live in this source file, so other files can link only against the
// instantiations named here.
template class BiconjugateGradientSolver<double>;
template class BiconjugateGradientJacobiSolver<double>;
}
