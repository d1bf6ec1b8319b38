#include "Solver/Krylov/BiconjugateGradient.h"

#include <algorithm>
#include <utility>

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Container/Transpose.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Krylov/KrylovSteps.h"

namespace kestrolin
{
int BiconjugateGradient(const char* name, const CSRMatrix<double>& A, const CSRMatrix<double>& At,
                        Vector<double>& x, const Vector<double>& b, double tolerance,
                        int maxSteps, Preconditioner& M, int threads)
{
  try
  {
    LogKrylovHeader(name, tolerance, maxSteps);
    const int n = x.Count();
    const bool identity = M.IsIdentity();
    const Vector<double>* d = M.Divisors(); // M = diag(d): its z and z̃ fused into the update
    const int m = identity ? 0 : n;
    Vector<double> r(n), rt(n), p(n), pt(n), q(n), qt(n), preconditioned(m), shadow(m);
    Vector<double>& z = identity ? r : preconditioned; // z = M⁻¹·r
    Vector<double>& zt = identity ? rt : shadow;       // z̃ = M⁻ᵀ·r̃
    BicgResidualStart(threads, n, A, r, b, x, rt); // r ← b − A·x; r̃ ← r
    double rho = 0.0;                              // ρ = r·r
    Dot(threads, n, r, r, rho);
    double sigma = rho; // σ = r̃·z
    if (!identity)
    {
      M.Apply(r, z);
      M.ApplyTranspose(rt, zt);
      sigma = 0.0;
      Dot(threads, n, z, rt, sigma);
    }
    std::copy(z.Data(), z.Data() + n, p.Data());   // p ← z
    std::copy(zt.Data(), zt.Data() + n, pt.Data()); // p̃ ← z̃
    const double tolerance2 = tolerance * tolerance;
    return RunKrylovSteps(name, tolerance, maxSteps, rho, LogBiconjugateStep, [&] {
      double pi = 0.0;
      ProductPairDot(threads, n, A, At, q, p, qt, pt, pi); // q ← A·p, q̃ ← Aᵀ·p̃, π = p̃·q
      const double alpha = sigma / pi;
      double sigmaNext = 0.0, rhoNext = 0.0;
      // x ← x + α·p, r ← r − α·q, r̃ ← r̃ − α·q̃
      if (identity)
        BicgUpdate(threads, n, alpha, x, p, r, q, rt, qt, sigmaNext, rhoNext);
      else if (d != nullptr) // and z ← r ⊘ d, z̃ ← r̃ ⊘ d in the same pass
        BicgUpdateJacobi(threads, n, alpha, x, p, r, q, rt, qt, z, *d, zt, sigmaNext, rhoNext);
      else
      {
        BicgUpdateNorm(threads, n, alpha, x, p, r, q, rt, qt, rhoNext);
        if (rhoNext <= tolerance2)
          return rhoNext; // converged: no z for a direction that is not taken
        M.Apply(r, z);
        M.ApplyTranspose(rt, zt);
        Dot(threads, n, z, rt, sigmaNext);
      }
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
BiconjugateGradientSolver<T>::BiconjugateGradientSolver(
  CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
  int threads, T tolerance, int maxSteps, const char* name,
  std::unique_ptr<Preconditioner> preconditioner)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps,
                    name, std::move(preconditioner)),
    At(matrix.Columns(), matrix.Rows())
{
  try
  {
    Transpose(matrix, At);
    this->SetUpPreconditioner(true);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
int BiconjugateGradientSolver<T>::Iterate()
{
  if (this->defect.count > 0)
  {
    LogKrylovHeader(this->name, this->tolerance, this->maxSteps);
    this->PreconditionerUnusable();
    return -1;
  }
  return BiconjugateGradient(this->name, this->matrix, At, this->solution, this->rightHandSide,
                             this->tolerance, this->maxSteps, *this->preconditioner,
                             this->threads);
}

template class BiconjugateGradientSolver<double>;
}
