/*
 * Solves A·x = b by conjugate gradients in which a multigrid cycle turns each residual into the
 * next search direction. The constructor builds the hierarchy once; Iterate hands it, with the
 * stored system, to the free function that runs the recurrences. Each step divides by the σ = r·z
 * of the step before, so r, z, σ and p must all be filled before the first one.
 */
#include "Solver/Krylov/ConjugateGradientMultigrid.h"

#include <algorithm>

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Krylov/KrylovSteps.h"

namespace kestrolin
{
int ConjugateGradientMultigrid(const CSRMatrix<double>& A, Vector<double>& x,
                               const Vector<double>& b, double tolerance, int maxSteps,
                               AlgebraicMultigrid& M, int threads)
{
  try
  {
    const char* name = "ConjugateGradientMultigrid";
    LogKrylovHeader(name, tolerance, maxSteps);
    const int n = x.Count();
    Vector<double> r(n), z(n), p(n), q(n);
    double rho = 0.0; // ρ = r·r
    ResidualStartReversed(threads, n, A, r, b, x, rho); // r ← b − A·x
    M.Apply(r, z);                                      // z ← M⁻¹·r
    double sigma = 0.0;                                 // σ = r·z
    Dot(threads, n, z, r, sigma);
    std::copy(z.Data(), z.Data() + n, p.Data()); // p ← z
    const double tolerance2 = tolerance * tolerance;
    // The lambda is one step and returns the new r·r; x, r, p and σ carry over between calls by
    // reference.
    return RunKrylovSteps(name, tolerance, maxSteps, rho, LogConjugateStep, [&] {
      double pi = 0.0; // π = p·q
      ProductDot(threads, n, A, q, p, pi); // q ← A·p
      const double alpha = sigma / pi;
      double rhoNext = 0.0;
      UpdateSolutionReversed(threads, n, alpha, x, p, r, q, rhoNext); // x ← x + α·p, r ← r − α·q
      // Returning here leaves z, σ and p one step behind, which is acceptable because the same
      // test ends the run before another step reads them.
      if (rhoNext <= tolerance2)
        return rhoNext; // converged: no cycle for a direction that is not taken
      M.Apply(r, z);    // z ← M⁻¹·r
      double sigmaNext = 0.0;
      Dot(threads, n, z, r, sigmaNext);
      // β needs both the old and the new r·z, so σ is overwritten only afterwards. With σ = 4 and
      // σ′ = 1, p becomes 0.25·p + z.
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
ConjugateGradientMultigridSolver<T>::ConjugateGradientMultigridSolver(
  CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
  int threads, T tolerance, int maxSteps, int level, T threshold, int blockSize)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps)
{
  try
  {
    this->refusalAdvice = kMultigridRefusalAdvice;
    // The final true asks for the symmetric settings, since conjugate gradients need a symmetric
    // M⁻¹. After a refusal no hierarchy is built.
    if (!this->RefuseMissingDiagonal("ConjugateGradientMultigrid"))
      multigrid.Setup(threads, matrix, MultigridSettings::From(level, threshold, blockSize, true));
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
int ConjugateGradientMultigridSolver<T>::Iterate()
{
  return ConjugateGradientMultigrid(this->matrix, this->solution, this->rightHandSide,
                                    this->tolerance, this->maxSteps, multigrid, this->threads);
}

template class ConjugateGradientMultigridSolver<double>;
}
