#pragma once

#include <memory>
#include <vector>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Preconditioners/Preconditioner.h"
#include "Solver/Solver.h"

namespace kestrolin
{
// Base of the Krylov solvers: the tolerance, the step limit, the steps of the last run, the
// preconditioner the method is composed with and the frame of a solve (the routine, then
// KrylovOutcome). A derived class (one per method) sets up the preconditioner in its constructor
// and runs its routine in Iterate.
//
// The convergence test is ‖b − A·x‖ ≤ max(tolerance, relativeTolerance·‖b‖) over the free
// equations of the eliminated system, and it is judged on the true residual: when the routine's
// recurrence says it converged and b − A·x does not meet the test, the routine runs again from x
// as it stands (its recursive residual replaced by the true one), within the step limit, for as
// long as each such run halves the true residual. The true-residual watch (TrueResidualWatch)
// stops a run early that stagnates or diverges.
template <class T>
class KrylovSolver : public Solver<T>
{
public:
  // Runs Iterate on the eliminated system from the guess in x; the outcome as KrylovOutcome
  // gives it. A solver that refused its matrix at set-up leaves x alone and returns false. An
  // exception of the routine passes on after a "Re-throw" trace naming the solver.
  bool Calculate() final;

  // The tolerance in force, the step limit and, when recordFigures is set, r·r of every step of
  // the last run.
  void Describe(SolveFigures& figures) const override;

  // The early stops and the relative tolerance (SolverParameters has their meaning).
  void SetStops(T relativeTolerance, int stagnationSteps, T divergenceFactor);

  int steps = 0; // result of the last run: steps to convergence, or −1
  T tolerance;   // the absolute tolerance on the residual norm ‖A·x − b‖; during a run, the
                 // tolerance in force (the larger of it and the relative one times ‖b‖)
  int maxSteps;  // step limit of one solve; during a run, the steps left

  // The name the log gives the method with its preconditioner ("ConjugateGradientJacobi").
  const char* Name() const { return name; }
  Preconditioner& GetPreconditioner() { return *preconditioner; }

protected:
  KrylovSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
               Vector<bool>& fixedEquations, int threads, T tolerance, int maxSteps,
               const char* name, std::unique_ptr<Preconditioner> preconditioner);

  // Builds the preconditioner on the eliminated matrix (`transpose`: also M⁻ᵀ), unless it
  // refuses the matrix; logs a defect that makes it unusable.
  void SetUpPreconditioner(bool transpose);

  // True, after the warning line and with the run's end recorded as a breakdown, when the
  // preconditioner has a defect: a run then stops before its first step.
  bool PreconditionerUnusable();

  const char* name;
  std::unique_ptr<Preconditioner> preconditioner;
  PreconditionerDefect defect;

  // One run of the routine: the completed steps, or −1 (breakdown, NaN, step limit or an early
  // stop: lastKrylovRun tells which).
  virtual int Iterate() = 0;

  // The stagnation window when the parameters leave it to the method. The residual norms of
  // conjugate and biconjugate gradients are not monotone: on hard systems (an indefinite one,
  // elasticity) they rise or stay level for a thousand steps and more before they fall, so their
  // window is long. GMRES minimises the residual, which never rises; a shorter window serves it.
  virtual int StagnationWindow() const { return 5000; }

private:
  T relativeTolerance = 0;
  int stagnationSteps = 0;
  T divergenceFactor = 0;
  T toleranceInForce = 0; // of the last solve
  // r·r after each step of the last run (only with recordFigures).
  std::vector<double> history;
};
}
