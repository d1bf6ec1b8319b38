#pragma once

#include <memory>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Direct/FactorStorage.h"
#include "Solver/Solver.h"
#include "Solver/SolverCatalogue.h"
#include "Solver/SolverParameters.h"

// A new solver of the catalogue entry that the parameters' solver type and preconditioner select,
// built on (A, x, b, flags); empty for a combination without a solver. Running out of memory,
// for the object or inside its constructor, raises Memory::Exception; other exceptions of the
// constructor pass to the caller too. Logs nothing. A direct solver factorises into `factor`
// when one is given (see FactorStorage), else into factors of its own; the other solvers ignore
// it.
std::unique_ptr<Solver<double>> CreateSolver(const SolverParameters<double>& parameters,
                                             CSRMatrix<double>& matrix, Vector<double>& solution,
                                             Vector<double>& rightHandSide,
                                             Vector<bool>& fixedEquations,
                                             FactorStorage<double>* factor = nullptr);
