#include "Solver/CreateSolver.h"

Solver<double>* CreateSolver(const SolverParameters<double>& parameters, CSRMatrix<double>& matrix,
                             Vector<double>& solution, Vector<double>& rightHandSide,
                             Vector<bool>& fixedEquations)
{
  (void)parameters;
  (void)matrix;
  (void)solution;
  (void)rightHandSide;
  (void)fixedEquations;
  return nullptr;
}
