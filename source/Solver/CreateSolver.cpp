#include "Solver/CreateSolver.h"

std::unique_ptr<Solver<double>> CreateSolver(const SolverParameters<double>& parameters,
                                             CSRMatrix<double>& matrix, Vector<double>& solution,
                                             Vector<double>& rightHandSide,
                                             Vector<bool>& fixedEquations,
                                             FactorStorage<double>* factor)
{
  const SolverEntry* entry = FindSolver(parameters.type, parameters.preconditionerType);
  if (entry == nullptr)
    return nullptr;
  return entry->create(parameters, matrix, solution, rightHandSide, fixedEquations, factor);
}
