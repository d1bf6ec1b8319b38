#include "Solver/CreateSolver.h"

#include "Solver/Krylov/BiconjugateGradient.h"
#include "Solver/Direct/Cholesky.h"
#include "Solver/Krylov/ConjugateGradient.h"
#include "Solver/Krylov/ConjugateGradientIncompleteCholesky.h"
#include "Solver/Krylov/ConjugateGradientSparseApproximateInverse.h"
#include "Solver/Direct/LU.h"

// One row per solver class: solver type, preconditioner (ignored by the direct solvers), the
// object built on the system. Any combination without a row yields none.
Solver<double>* CreateSolver(const SolverParameters<double>& parameters, CSRMatrix<double>& A,
                             Vector<double>& x, Vector<double>& b, Vector<bool>& fixed,
                             FactorStorage<double>* factor)
{
  const SolverParameters<double>& p = parameters;
  const int threads = p.threads;
// The arguments every Krylov solver takes, in constructor order.
#define KRYLOV A, x, b, fixed, threads, p.tolerance, p.maxSteps
  switch (p.type)
  {
  case 1: // conjugate gradient
    switch (p.preconditionerType)
    {
    case 0: return new ConjugateGradientSolver<double>(KRYLOV);
    case 1: return new ConjugateGradientJacobiSolver<double>(KRYLOV);
    case 2: return new ConjugateGradientIncompleteCholeskySolver<double>(KRYLOV, p.level);
    case 3: return new ConjugateGradientIncompleteCholesky2Solver<double>(KRYLOV, p.level);
    case 5:
      return new ConjugateGradientSparseApproximateInverseSolver<double>(KRYLOV, p.level,
                                                                         p.threshold);
    }
    return nullptr;
  case 2:
    if (factor != nullptr)
      return new CholeskySolver<double>(A, x, b, fixed, threads, *factor);
    return new CholeskySolver<double>(A, x, b, fixed, threads);
  case 3:
    if (factor != nullptr)
      return new Cholesky2Solver<double>(A, x, b, fixed, threads, *factor);
    return new Cholesky2Solver<double>(A, x, b, fixed, threads);
  case 4: // biconjugate gradient
    switch (p.preconditionerType)
    {
    case 0: return new BiconjugateGradientSolver<double>(KRYLOV);
    case 1: return new BiconjugateGradientJacobiSolver<double>(KRYLOV);
    case 4: return new BiconjugateGradientIncompleteLUSolver<double>(KRYLOV, p.level);
    case 5: return new BiconjugateGradientSparseApproximateInverseSolver<double>(KRYLOV, p.level);
    }
    return nullptr;
  case 5:
    if (factor != nullptr)
      return new LUSolver<double>(A, x, b, fixed, threads, *factor);
    return new LUSolver<double>(A, x, b, fixed, threads);
  }
#undef KRYLOV
  return nullptr;
}
