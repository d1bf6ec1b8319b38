/*
 * Runs the biconjugate gradient iteration with an incomplete LU factorization as preconditioner.
 * The constructor stores Aᵀ, both factors and their transposes, so that the solves with L·U and
 * with its transpose are all row-wise triangular sweeps. In the routine, a local lambda turns the
 * current r and r̃ into z and z̃, and it must run after each change of the residuals and before σ
 * is computed or a direction is built.
 */
#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Container/Transpose.h"
#include "Solver/Krylov/BiconjugateGradient.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Krylov/KrylovSteps.h"
#include "Solver/Factorization/NumericLU.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Factorization/SymbolicFactorization.h"

namespace kestrolin
{
int BiconjugateGradientIncompleteLU(const CSRMatrix<double>& A, const CSRMatrix<double>& At,
                                    Vector<double>& x, const Vector<double>& b, double tolerance,
                                    int maxSteps, const CSRMatrix<double>& L,
                                    const CSRMatrix<double>& U, const CSRMatrix<double>& Lt,
                                    const CSRMatrix<double>& Ut, int threads)
{
  try
  {
    const char* name = "BiconjugateGradientIncompleteLU";
    LogKrylovHeader(name, tolerance, maxSteps);
    const int n = x.Count();
    Vector<double> r(n), rt(n), z(n), zt(n), p(n), pt(n), q(n), qt(n), w(n), wt(n);
    // z ← (L·U)⁻¹·r; z̃ ← (L·U)⁻ᵀ·r̃ = L⁻ᵀ·U⁻ᵀ·r̃; sequential sweeps.
    auto precondition = [&] {
      // Transposing a product reverses its factors, (L·U)ᵀ = Uᵀ·Lᵀ, so the shadow residual meets
      // Uᵀ first. Uᵀ is lower triangular and takes the forward sweep, Lᵀ is upper triangular and
      // takes the backward one. w and wt hold the halfway results.
      ForwardSubstitution(L, r, w);
      BackwardSubstitution(U, w, z);
      ForwardSubstitution(Ut, rt, wt);
      BackwardSubstitution(Lt, wt, zt);
    };
    BicgResidualStart(threads, n, A, r, b, x, rt); // r ← b − A·x; r̃ ← r
    precondition();
    double sigma = 0.0, rho = 0.0;                         // σ = r̃·z, ρ = r·r
    BicgCopyDot(threads, n, p, z, pt, zt, rt, r, sigma, rho); // p ← z; p̃ ← z̃
    return RunKrylovSteps(name, tolerance, maxSteps, rho, LogBiconjugateStep, [&] {
      double pi = 0.0;
      ProductPairDot(threads, n, A, At, q, p, qt, pt, pi); // q ← A·p, q̃ ← Aᵀ·p̃, π = p̃·q
      const double alpha = sigma / pi;
      // No σ can come out of this update, since it needs the z that the sweeps below compute from
      // the new r.
      BicgUpdateNoDot(threads, n, alpha, x, p, r, q, rt, qt); // x, r, r̃ updates
      precondition();
      double sigmaNext = 0.0, rhoNext = 0.0;
      DotAndNorm(threads, n, z, rt, r, sigmaNext, rhoNext);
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
BiconjugateGradientIncompleteLUSolver<T>::BiconjugateGradientIncompleteLUSolver(
  CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
  int threads, T tolerance, int maxSteps, int level)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps),
    At(matrix.Columns(), matrix.Rows()), L(matrix.Rows(), matrix.Columns()),
    U(matrix.Rows(), matrix.Columns()), Lt(matrix.Rows(), matrix.Columns()),
    Ut(matrix.Rows(), matrix.Columns())
{
  try
  {
    Transpose(matrix, At);
    // The order matters: the symbolic phase lays out the patterns of L and U, the numeric phase
    // fills in the values, and only then can the transposes take over finished factors.
    SymbolicFactorization(matrix, level, L, U);
    NumericLUFactorization(matrix, L, U, threads);
    Transpose(L, Lt);
    Transpose(U, Ut);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
int BiconjugateGradientIncompleteLUSolver<T>::Iterate()
{
  return BiconjugateGradientIncompleteLU(this->matrix, At, this->solution, this->rightHandSide,
                                         this->tolerance, this->maxSteps, L, U, Lt, Ut,
                                         this->threads);
}

template class BiconjugateGradientIncompleteLUSolver<double>;
}
