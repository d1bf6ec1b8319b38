/*
 * Drives a Krylov solve around the virtual Iterate of the derived solver. Calculate lets Iterate
 * run until its own recurrence reports convergence, measures the true residual b − A·x, and starts
 * Iterate again from the current x while that residual is too large but still halving. Runs and
 * driver talk through shared run state: runFrame and recordedSteps go in, lastKrylovRun comes out.
 * SetUpPreconditioner has to come before Calculate, and Describe reads what the last Calculate
 * left behind.
 */
#include "Solver/Krylov/KrylovSolver.h"

#include <algorithm>
#include <new>
#include <utility>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "Solver/Krylov/KrylovSteps.h"
#include "Solver/Krylov/TrueResidualWatch.h"

namespace kestrolin
{
namespace
{
// The most steps the history records; a longer run's report shows the first ones.
constexpr int maxReservedSteps = 1 << 20;

// A true residual that stagnates within this factor of the rounding floor of A·x stagnates
// because of the arithmetic, not of the method.
constexpr double nearFloor = 1e3;

// The warning of a run the watch stopped, after `steps` steps of the solve.
void LogStop(const TrueResidualWatch& watch, const char* name, int steps)
{
  if (lastKrylovRun.stop == TrueResidualWatch::Verdict::Diverged)
    Log(1,
        "-[Warning] %s stopped at step %i: the true residual ||b-A*x|| = %.5e exceeds %g times "
        "its start %.5e, the run diverges (SOLVER_DIVERGENCE_FACTOR sets the factor)",
        name, steps, watch.Residual(), watch.DivergenceFactor(), watch.StartResidual());
  else
    Log(1,
        "-[Warning] %s stopped at step %i: the true residual has not fallen by half in %i steps "
        "(||b-A*x|| = %.5e at best against %.5e), the run stagnates (SOLVER_STAGNATION_STEPS "
        "sets the window)",
        name, steps, watch.Window(), watch.Residual(), 2.0 * watch.Reference());
}

// KrylovRunFrame's measure: the true residual of the solver's x as it stands.
template <class T>
double TrueResidualOf(void* solver)
{
  return static_cast<const Solver<T>*>(solver)->MeasureResidual().residualNorm;
}

// Sets the frame of this thread's runs for one solve, and clears it on the way out.
struct FrameInstalled
{
  explicit FrameInstalled(KrylovRunFrame* frame) { runFrame = frame; }
  // Also runs when an exception leaves Calculate, so runFrame does not keep pointing at a frame
  // local to that call.
  ~FrameInstalled() { runFrame = nullptr; }
};
}

// Only stores its arguments; derived constructors call SetUpPreconditioner once their own members
// are ready.
template <class T>
KrylovSolver<T>::KrylovSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                              Vector<bool>& fixedEquations, int threads, T tolerance, int maxSteps,
                              const char* name, std::unique_ptr<Preconditioner> preconditioner)
  : Solver<T>(matrix, solution, rightHandSide, fixedEquations, threads), tolerance(tolerance),
    maxSteps(maxSteps), name(name), preconditioner(std::move(preconditioner))
{
}

template <class T>
void KrylovSolver<T>::SetUpPreconditioner(bool transpose)
{
  try
  {
    Preconditioner& M = *preconditioner;
    // A matrix refused here never reaches Setup. The advice is stored first so that it is in place
    // when the refusal is raised.
    if (M.MissingDiagonal(this->matrix) != 0)
    {
      this->refusalAdvice = M.RefusalAdvice();
      this->RefuseMissingDiagonal(name);
      return;
    }
    M.Setup(this->matrix, this->threads, transpose);
    // A defect is logged but does not throw: the solver is still constructed, and each later
    // Iterate has to check for it.
    defect = M.Defect();
    if (defect.count > 0)
      Log(1,
          "-[Warning] The %s has zero or non-finite %s (%i of %i, the first in equation %i): it "
          "cannot be applied, every solve is INVALID",
          M.Description(), defect.many, defect.count, defect.equations, defect.first);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

template <class T>
bool KrylovSolver<T>::PreconditionerUnusable()
{
  if (defect.count == 0)
    return false;
  Log(1,
      "-[Warning] %s cannot apply its preconditioner: the %s has a zero or non-finite %s in "
      "equation %i",
      name, preconditioner->Description(), defect.one, defect.first);
  // The second field marks the run as having met NaN, which Describe turns into Breakdown; the
  // verdict Go keeps LogStop quiet.
  lastKrylovRun = {0, true, TrueResidualWatch::Verdict::Go, name};
  return true;
}

// Takes effect at the next Calculate. A negative stagnationSteps selects the solver's own
// StagnationWindow(); zero for both stagnationSteps and divergenceFactor leaves the run without a
// watch.
template <class T>
void KrylovSolver<T>::SetStops(T relativeTolerance, int stagnationSteps, T divergenceFactor)
{
  this->relativeTolerance = relativeTolerance;
  this->stagnationSteps = stagnationSteps;
  this->divergenceFactor = divergenceFactor;
}

template <class T>
bool KrylovSolver<T>::Calculate()
{
  // Cleared before the refusal test, so a refused solve does not show the steps of an earlier one.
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
      // A limit of 500 steps reserves 501 values, and one of 2000000 is cut to 1048577.
      history.reserve(static_cast<size_t>(std::min(maxSteps, maxReservedSteps)) + 1);
      recordedSteps = &history;
    }
    catch (std::bad_alloc&)
    {
    }
  }
  // Iterate reads the tolerance and maxSteps members, so they are overwritten for each run; these
  // copies restore the configured values on both the normal and the exception path.
  const T absolute = tolerance;
  const int limit = maxSteps;
  ResidualFigures figures;
  bool measured = false;
  int done = 0;
  bool stagnated = false; // runs from the true residual stopped halving it
  try
  {
    const double b = FreeNorm(this->rightHandSide, this->fixedEquations, this->threads);
    // The looser bound wins: with an absolute 1e-8, a relative 1e-6 and a norm of 100, the
    // tolerance in force is 1e-4. A zero right-hand side leaves the absolute one.
    toleranceInForce = std::max(absolute, static_cast<T>(relativeTolerance * b));
    // Declared outside the loop, so one watch follows the whole solve across its continued runs.
    TrueResidualWatch watch;
    KrylovRunFrame frame;
    frame.trueResidual = TrueResidualOf<T>;
    frame.measured = this;
    const int window = stagnationSteps < 0 ? StagnationWindow() : stagnationSteps;
    if (window > 0 || divergenceFactor > 0)
    {
      frame.watch = &watch;
      frame.window = window;
      frame.divergenceFactor = divergenceFactor;
    }
    FrameInstalled installed(&frame);
    double continuedFrom = 0.0;
    while (true)
    {
      tolerance = toleranceInForce;
      // All runs share one step budget: after 300 of 1000 steps, the next run may take 700.
      maxSteps = limit - done;
      steps = Iterate();
      tolerance = absolute;
      maxSteps = limit;
      // Counts from lastKrylovRun because Iterate returns −1 for a failed run, whose steps still
      // have to be charged.
      done += lastKrylovRun.steps;
      if (lastKrylovRun.stop != TrueResidualWatch::Verdict::Go)
        LogStop(watch, lastKrylovRun.name, done);
      if (steps < 0)
        break;
      // The recurrence says converged: the true residual decides.
      figures = this->MeasureResidual();
      measured = true;
      const double r = figures.residualNorm;
      // Stops when the tolerance is truly met, when rounding in A·x alone exceeds it so that more
      // steps could not help, or when r is NaN, the one value unequal to itself.
      if (r <= toleranceInForce || figures.productFloor > toleranceInForce || !(r == r))
        break;
      // A continued run must at least halve the residual it started from: from 1e-3, ending at
      // 4e-4 goes on and 6e-4 stops. This bounds the restarts even when each run takes few steps.
      if ((frame.continued && !(r <= 0.5 * continuedFrom)) || done >= limit)
      {
        stagnated = true;
        break;
      }
      Log(1,
          "-[Warning] %s met the tolerance by its recurrence after %i steps, but the true "
          "residual ||b-A*x|| = %.5e does not: it goes on from the true residual",
          lastKrylovRun.name, done, r);
      // Lets the next run continue the step numbering in its log instead of starting again at
      // zero.
      frame.stepsBefore = done;
      frame.continued = true;
      continuedFrom = r;
    }
  }
  catch (Exception&)
  {
    tolerance = absolute;
    maxSteps = limit;
    recordedSteps = nullptr;
    RETHROW();
  }
  recordedSteps = nullptr;
  // A run that ended with a negative result left the loop before measuring, so its residual is
  // taken here.
  if (!measured)
    figures = this->MeasureResidual();
  const double r = figures.residualNorm;
  if (stagnated)
    Log(1, "-[Warning] The true residual stagnated above the tolerance %.5e at ||b-A*x|| = %.5e",
        static_cast<double>(toleranceInForce), r);
  // With a tolerance of 1e-10 and a floor of 1e-12, a residual of 5e-10 lies within 1000 floors
  // (1e-9) and is put down to rounding.
  if (r > toleranceInForce && figures.productFloor <= toleranceInForce &&
      r <= nearFloor * figures.productFloor)
    Log(1,
        "-[Warning] The tolerance %.5e asks for less than the arithmetic can give: the true "
        "residual stays near the rounding floor of A*x, eps*||A||*||x|| = %.5e; give a larger "
        "tolerance (SOLVER_RELATIVE_TOLERANCE scales it to ||b||)",
        static_cast<double>(toleranceInForce), figures.productFloor);
  // After stagnation `steps` still holds the recurrence's claim of success, so −1 replaces it.
  return this->KrylovOutcome(stagnated ? -1 : steps, toleranceInForce, done, lastKrylovRun.metNaN,
                             &figures);
}

template <class T>
void KrylovSolver<T>::Describe(SolveFigures& figures) const
{
  figures.iterative = true;
  // Falls back to the configured tolerance while no solve has put a positive one in force.
  figures.tolerance = static_cast<double>(toleranceInForce > 0 ? toleranceInForce : tolerance);
  figures.maxSteps = maxSteps;
  figures.squaredResiduals = history;
  figures.stagnationWindow = stagnationSteps < 0 ? StagnationWindow() : stagnationSteps;
  // How the solve ended, from its report and from how this thread's last run ended (Describe is
  // asked on the thread that solved, before its next solve).
  using End = SolveFigures::KrylovEnd;
  // The order of the tests matters: a valid result counts as converged whatever the last run
  // recorded, and a breakdown outranks the watch's verdicts. StoppedFalling is left for a
  // recurrence that claimed convergence, within the step limit, without the result being valid.
  const SolveReport& report = this->Report();
  if (this->refused)
    figures.end = End::Unknown;
  else if (report.outcome == SolveResult::Valid)
    figures.end = End::Converged;
  else if (report.outcome == SolveResult::Breakdown || lastKrylovRun.metNaN)
    figures.end = End::Breakdown;
  else if (lastKrylovRun.stop == TrueResidualWatch::Verdict::Diverged)
    figures.end = End::Diverged;
  else if (lastKrylovRun.stop == TrueResidualWatch::Verdict::Stagnated)
    figures.end = End::Stagnated;
  else if (report.steps >= maxSteps)
    figures.end = End::StepLimit;
  else if (steps >= 0)
    figures.end = End::StoppedFalling;
  else
    figures.end = End::Unknown;
}

template class KrylovSolver<double>;
}
