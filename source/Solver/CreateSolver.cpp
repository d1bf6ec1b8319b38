/*
 * Looks up the catalogue entry for the parameters' solver type and preconditioner and lets its
 * create function build the solver, either on the caller's own system or on the reordered copies
 * held by a DirectAnalysis.
 */
#include "Solver/CreateSolver.h"

namespace kestrolin
{
std::unique_ptr<Solver<double>> CreateSolver(const SolverParameters<double>& parameters,
                                             CSRMatrix<double>& matrix, Vector<double>& solution,
                                             Vector<double>& rightHandSide,
                                             Vector<bool>& fixedEquations, DirectAnalysis* kept)
{
  const SolverEntry* entry = FindSolver(parameters.type, parameters.preconditionerType);
  if (entry == nullptr)
    return nullptr;
  return entry->create(parameters, matrix, solution, rightHandSide, fixedEquations, kept);
}

std::unique_ptr<Solver<double>> CreateSolver(const SolverParameters<double>& parameters,
                                             DirectAnalysis& analysis)
{
  const SolverEntry* entry = FindSolver(parameters.type, parameters.preconditionerType);
  if (entry == nullptr)
    return nullptr;
  // Passing the analysis itself as the last argument lets the entry's solver reach the factors
  // that outlive it.
  return entry->create(parameters, analysis.Matrix(), analysis.Solution(),
                       analysis.RightHandSide(), analysis.FixedEquations(), &analysis);
}
}
