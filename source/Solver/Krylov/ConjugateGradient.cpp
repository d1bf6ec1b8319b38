/*
 * Solves symmetric positive-definite systems by conjugate gradients, plain or with the diagonal as
 * preconditioner. The residual is kept as A·x − b, opposite in sign to the biconjugate routines,
 * so α·q is added to r and directions are built by subtracting r or z. The routines set up the
 * start vectors and pass RunKrylovSteps a lambda for one step, whose returned ρ decides whether to
 * go on. The solver classes bind these routines to the system held by the base class.
 */
#include "Solver/Krylov/ConjugateGradient.h"

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Krylov/KrylovSteps.h"

namespace kestrolin
{
int ConjugateGradient(const CSRMatrix<double>& A, Vector<double>& x, const Vector<double>& b,
                      double tolerance, int maxSteps, int threads)
{
  try
  {
    const char* name = "ConjugateGradient";
    LogKrylovHeader(name, tolerance, maxSteps);
    const int n = x.Count();
    Vector<double> r(n), p(n), q(n);
    double rho = 0.0; // ρ = r·r
    CgStart(threads, n, A, r, x, b, p, rho); // r ← A·x − b, p ← −r
    return RunKrylovSteps(name, tolerance, maxSteps, rho, LogConjugateStep, [&] {
      double pi = 0.0; // π = p·q
      ProductDot(threads, n, A, q, p, pi); // q ← A·p
      // For 2·x = 6 from x = 0: r = −6, p = 6, ρ = 36, q = 12, π = 72, so α = 0.5, which gives x =
      // 3 and r = 0.
      const double alpha = rho / pi;
      double rhoNext = 0.0;
      UpdateSolution(threads, n, alpha, x, p, r, q, rhoNext); // x ← x + α·p, r ← r + α·q
      const double beta = rhoNext / rho;
      UpdateDirectionMinus(threads, n, beta, p, r); // p ← β·p − r
      // Without a preconditioner one scalar serves both the recurrence and the stopping test. It
      // is overwritten last, as α and β above need the old value.
      rho = rhoNext;
      return rhoNext;
    });
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

int ConjugateGradientJacobi(const CSRMatrix<double>& A, Vector<double>& x,
                            const Vector<double>& b, double tolerance, int maxSteps,
                            const Vector<double>& d, int threads)
{
  try
  {
    const char* name = "ConjugateGradientJacobi";
    LogKrylovHeader(name, tolerance, maxSteps);
    const int n = x.Count();
    Vector<double> r(n), z(n), p(n), q(n);
    double rho = 0.0;   // ρ = r·r
    // With the preconditioner the two roles separate: σ drives α and β, while ρ is only returned
    // for the stopping test on the true residual.
    double sigma = 0.0; // σ = r·z
    // r ← A·x − b, z ← r ⊘ d, p ← −z
    CgJacobiStart(threads, n, A, r, x, b, z, d, p, rho, sigma);
    return RunKrylovSteps(name, tolerance, maxSteps, rho, LogConjugateStep, [&] {
      double pi = 0.0; // π = p·q
      ProductDot(threads, n, A, q, p, pi); // q ← A·p
      const double alpha = sigma / pi;
      double rhoNext = 0.0, sigmaNext = 0.0;
      // x ← x + α·p, r ← r + α·q, z ← r ⊘ d
      UpdateSolutionJacobi(threads, n, alpha, x, p, r, q, z, d, rhoNext, sigmaNext);
      const double beta = sigmaNext / sigma;
      UpdateDirectionMinus(threads, n, beta, p, z); // p ← β·p − z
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
                                                    T tolerance, int maxSteps)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps)
{
}

template <class T>
int ConjugateGradientSolver<T>::Iterate()
{
  return ConjugateGradient(this->matrix, this->solution, this->rightHandSide, this->tolerance,
                           this->maxSteps, this->threads);
}

template <class T>
ConjugateGradientJacobiSolver<T>::ConjugateGradientJacobiSolver(
  CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide, Vector<bool>& fixedEquations,
  int threads, T tolerance, int maxSteps)
  : KrylovSolver<T>(matrix, solution, rightHandSide, fixedEquations, threads, tolerance, maxSteps),
    diagonal(matrix.Rows())
{
  for (int i = 1; i <= matrix.Rows(); ++i)
  {
    // FindInRow gives a 1-based position within the row, which leaves 0 free to mean that no
    // diagonal entry is stored.
    const int at = matrix.FindInRow(i, i);
    diagonal[i] = at != 0 ? matrix.Values(i)[at] : 0.0;
  }
}

template <class T>
int ConjugateGradientJacobiSolver<T>::Iterate()
{
  return ConjugateGradientJacobi(this->matrix, this->solution, this->rightHandSide, this->tolerance,
                                 this->maxSteps, diagonal, this->threads);
}

// Iterate passes the members to routines written for double, so double is the type instantiated.
template class ConjugateGradientSolver<double>;
template class ConjugateGradientJacobiSolver<double>;
}
