#pragma once

#include <vector>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Solver.h"

namespace kestrolin
{
// Base of the Krylov solvers: the tolerance, the step limit, the steps of the last run and the
// frame of a solve (the routine, then KrylovOutcome). A derived class sets up its preconditioner
// in its constructor and runs its routine in Iterate.
template <class T>
class KrylovSolver : public Solver<T>
{
public:
  // Runs Iterate on the eliminated system from the guess in x; the outcome as KrylovOutcome
  // gives it. A solver that refused its matrix at set-up leaves x alone and returns false. An exception of the routine passes on after a "Re-throw" trace naming the solver.
  bool Calculate() final;

  // The tolerance, the step limit and, when recordFigures is set, r·r of every step of the last
  // run.
  void Describe(SolveFigures& figures) const override;

  int steps = 0; // result of the last run: steps to convergence, or −1
  T tolerance;   // on the residual norm ‖A·x − b‖
  int maxSteps;  // step limit of one run

protected:
  KrylovSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
               Vector<bool>& fixedEquations, int threads, T tolerance, int maxSteps);

  // One run of the routine: the completed steps, or −1 (breakdown, NaN or step limit).
  virtual int Iterate() = 0;

private:
  // r·r after each step of the last run (only with recordFigures).
  std::vector<double> history;
};
}
