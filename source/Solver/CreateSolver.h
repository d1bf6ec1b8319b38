#pragma once

#include <memory>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Direct/DirectAnalysis.h"
#include "Solver/Solver.h"
#include "Solver/SolverCatalogue.h"
#include "Solver/SolverParameters.h"

namespace kestrolin
{
// A new solver of the catalogue entry that the parameters' solver type and preconditioner select,
// built on (A, x, b, flags) and ready to solve; empty for a combination without a solver.
// Running out of memory, for the object or in its set-up, raises Memory::Exception; other
// exceptions of the set-up pass to the caller too. Logs only what the set-up logs. A direct
// solver factorises into factors of its own, a pivoting one into those of `kept` when given
// (see DirectAnalysis::PrepareAsGiven).
std::unique_ptr<Solver<double>> CreateSolver(const SolverParameters<double>& parameters,
                                             CSRMatrix<double>& matrix, Vector<double>& solution,
                                             Vector<double>& rightHandSide,
                                             Vector<bool>& fixedEquations,
                                             DirectAnalysis* kept = nullptr);

// As above, on the reordered copies of `analysis` (after its Prepare), a direct solver
// factorising into the analysis's factors.
std::unique_ptr<Solver<double>> CreateSolver(const SolverParameters<double>& parameters,
                                             DirectAnalysis& analysis);
}
