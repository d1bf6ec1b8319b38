/*
 * Conjugate gradient iteration together with the solver class that feeds it. The constructor sets
 * the preconditioner up, and Iterate then runs the free function on the stored system unless that
 * set-up found a defect. Two scalars link one step to the next: ρ = r·r decides when to stop,
 * while σ = z·r gives the step length and the next direction. Without a preconditioner the two are
 * the same number.
 */
#include "Solver/Krylov/ConjugateGradient.h"

#include <algorithm>
#include <utility>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Krylov/KrylovSteps.h"

namespace kestrolin
{
int ConjugateGradient(const char* name, const CSRMatrix<double>& A, Vector<double>& x,
                      const Vector<double>& b, double tolerance, int maxSteps, Preconditioner& M,
                      int threads)
{
  try
  {
    LogKrylovHeader(name, tolerance, maxSteps);
    const int n = x.Count();
    const bool identity = M.IsIdentity();
    const Vector<double>* d = M.Divisors(); // M = diag(d): its z fused into the update
    Vector<double> r(n), p(n), q(n), preconditioned(identity ? 0 : n);
    // With the identity, z is an alias of r, so `preconditioned` stays empty and each update of r
    // updates z as well.
    Vector<double>& z = identity ? r : preconditioned; // z = M⁻¹·r
    double rho = 0.0; // ρ = r·r
    ResidualStartReversed(threads, n, A, r, b, x, rho); // r ← b − A·x
    double sigma = identity ? rho : M.ApplyDot(threads, r, z); // σ = z·r
    std::copy(z.Data(), z.Data() + n, p.Data());               // p ← z
    const double tolerance2 = tolerance * tolerance;
    return RunKrylovSteps(name, tolerance, maxSteps, rho, LogConjugateStep, [&] {
      double pi = 0.0; // π = p·q
      ProductDot(threads, n, A, q, p, pi); // q ← A·p
      const double alpha = sigma / pi;
      double rhoNext = 0.0, sigmaNext = 0.0;
      if (d != nullptr)
        // x ← x + α·p, r ← r − α·q, z ← r ⊘ d in one pass
        UpdateSolutionReversedJacobi(threads, n, alpha, x, p, r, q, z, *d, rhoNext, sigmaNext);
      else
      {
        // x ← x + α·p, r ← r − α·q
        UpdateSolutionReversed(threads, n, alpha, x, p, r, q, rhoNext);
        // Leaves p and σ stale, which is harmless because the same test ends the run before
        // another step reads them.
        if (rhoNext <= tolerance2)
          return rhoNext; // converged: no z for a direction that is not taken
        sigmaNext = identity ? rhoNext : M.ApplyDot(threads, r, z);
      }
      // Needs the old σ, so it comes before σ is overwritten: σ = 4 followed by 1 gives β = 0.25.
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
ConjugateGradientSolver<T>::ConjugateGradientSolver(CSRMatrix<T>& matrix, Vector<T>& solution,
                                                    Vector<T>& rightHandSide,
                                                    Vector<bool>& fixedEquations, int threads,
                                                    T tolerance, int maxSteps, const char* name,
                                                    std::unique_ptr<Preconditioner> preconditioner)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps,
                    name, std::move(preconditioner))
{
  try
  {
    // No transpose is requested, since the iteration applies only M⁻¹.
    this->SetUpPreconditioner(false);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
int ConjugateGradientSolver<T>::Iterate()
{
  // PreconditionerUnusable records a run of zero steps, so the caller does not read the figures of
  // an earlier run.
  if (this->defect.count > 0)
  {
    LogKrylovHeader(this->name, this->tolerance, this->maxSteps);
    this->PreconditionerUnusable();
    return -1;
  }
  return ConjugateGradient(this->name, this->matrix, this->solution, this->rightHandSide,
                           this->tolerance, this->maxSteps, *this->preconditioner, this->threads);
}

template class ConjugateGradientSolver<double>;
}
