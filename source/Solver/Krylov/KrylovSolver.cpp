#include "Solver/Krylov/KrylovSolver.h"

#include <algorithm>
#include <new>

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Krylov/KrylovSteps.h"

namespace kestrolin
{
namespace
{
// The most steps the history records; a longer run's report shows the first ones.
constexpr int maxReservedSteps = 1 << 20;
}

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
  history.clear();
  if (this->refused)
    return this->RefusedOutcome();
  lastKrylovRun = KrylovRunEnd();
  if (this->recordFigures)
  {
    // Reserved once: recording a step stores a value and never allocates (RecordStep keeps
    // within the room). Without the room the run goes on unrecorded.
    try
    {
      history.reserve(static_cast<size_t>(std::min(maxSteps, maxReservedSteps)) + 1);
      recordedSteps = &history;
    }
    catch (std::bad_alloc&)
    {
    }
  }
  try
  {
    steps = Iterate();
  }
  catch (Exception&)
  {
    recordedSteps = nullptr;
    RETHROW();
  }
  recordedSteps = nullptr;
  return this->KrylovOutcome(steps, tolerance, lastKrylovRun.steps, lastKrylovRun.metNaN);
}

template <class T>
void KrylovSolver<T>::Describe(SolveFigures& figures) const
{
  figures.iterative = true;
  figures.tolerance = static_cast<double>(tolerance);
  figures.maxSteps = maxSteps;
  figures.squaredResiduals = history;
}

template class KrylovSolver<double>;
}
