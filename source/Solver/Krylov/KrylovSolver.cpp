#include "Solver/Krylov/KrylovSolver.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Krylov/KrylovSteps.h"

namespace kestrolin
{
template <class T>
KrylovSolver<T>::KrylovSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                              Vector<bool>& fixedEquations, int threads, T tolerance, int maxSteps)
  : Solver<T>(matrix, solution, rightHandSide, fixedEquations, threads), tolerance(tolerance),
    maxSteps(maxSteps)
{
}

template <class T>
bool KrylovSolver<T>::Calculate()
{
  if (this->refused)
    return this->RefusedOutcome();
  lastKrylovRun = KrylovRunEnd();
  try
  {
    steps = Iterate();
  }
  catch (Exception&)
  {
    RETHROW();
  }
  return this->KrylovOutcome(steps, tolerance, lastKrylovRun.steps, lastKrylovRun.metNaN);
}

template class KrylovSolver<double>;
}
