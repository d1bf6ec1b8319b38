/*
 * Runs the biconjugate gradient iteration with a multigrid cycle as preconditioner for r and the
 * transposed cycle for r̃. The constructor builds Aᵀ and the multigrid hierarchy, unless the
 * matrix is refused for its diagonal. Since the cycles are extra work on top of the two matrix
 * products, each step updates the residuals first and applies the cycles only if another direction
 * is needed.
 */
#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Container/Transpose.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Krylov/BiconjugateGradient.h"
#include "Solver/Krylov/KrylovSteps.h"

namespace kestrolin
{
int BiconjugateGradientMultigrid(const CSRMatrix<double>& A, const CSRMatrix<double>& At,
                                 Vector<double>& x, const Vector<double>& b, double tolerance,
                                 int maxSteps, AlgebraicMultigrid& M, int threads)
{
  try
  {
    const char* name = "BiconjugateGradientMultigrid";
    LogKrylovHeader(name, tolerance, maxSteps);
    const int n = x.Count();
    Vector<double> r(n), rt(n), z(n), zt(n), p(n), pt(n), q(n), qt(n);
    BicgResidualStart(threads, n, A, r, b, x, rt); // r ← b − A·x; r̃ ← r
    M.Apply(r, z);                                 // z ← M⁻¹·r
    M.ApplyTranspose(rt, zt);                      // z̃ ← M⁻ᵀ·r̃
    double sigma = 0.0, rho = 0.0;                 // σ = r̃·z, ρ = r·r
    BicgCopyDot(threads, n, p, z, pt, zt, rt, r, sigma, rho); // p ← z; p̃ ← z̃
    // ρ is a squared norm, so it is compared with the squared tolerance: 1e-3 becomes 1e-6.
    const double tolerance2 = tolerance * tolerance;
    return RunKrylovSteps(name, tolerance, maxSteps, rho, LogBiconjugateStep, [&] {
      double pi = 0.0;
      ProductPairDot(threads, n, A, At, q, p, qt, pt, pi); // q ← A·p, q̃ ← Aᵀ·p̃, π = p̃·q
      const double alpha = sigma / pi;
      double rhoNext = 0.0;
      // x ← x + α·p, r ← r − α·q, r̃ ← r̃ − α·q̃
      BicgUpdateNorm(threads, n, alpha, x, p, r, q, rt, qt, rhoNext);
      // Leaving here keeps the old σ, z and p. That does no harm, because RunKrylovSteps applies
      // the same test to the returned ρ before it would start another step. A NaN fails this
      // comparison and is returned at the end.
      if (rhoNext <= tolerance2)
        return rhoNext; // converged: no cycles for a direction that is not taken
      M.Apply(r, z);
      M.ApplyTranspose(rt, zt);
      double sigmaNext = 0.0;
      Dot(threads, n, z, rt, sigmaNext);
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
BiconjugateGradientMultigridSolver<T>::BiconjugateGradientMultigridSolver(
  CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
  int threads, T tolerance, int maxSteps, int level, T threshold, int blockSize)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps),
    At(matrix.Columns(), matrix.Rows())
{
  try
  {
    Transpose(matrix, At);
    this->refusalAdvice = kMultigridRefusalAdvice;
    // After a refusal the constructor ends early and multigrid is left without its setup.
    if (this->RefuseMissingDiagonal("BiconjugateGradientMultigrid"))
      return;
    const bool symmetric = SymmetricForMultigrid(matrix, threads);
    multigrid.Setup(threads, matrix, MultigridSettings::From(level, threshold, blockSize, symmetric));
    // Comes after Setup because the transposed cycle works on the levels built there.
    multigrid.SetupTranspose();
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
int BiconjugateGradientMultigridSolver<T>::Iterate()
{
  return BiconjugateGradientMultigrid(this->matrix, At, this->solution, this->rightHandSide,
                                      this->tolerance, this->maxSteps, multigrid, this->threads);
}

template class BiconjugateGradientMultigridSolver<double>;
}
