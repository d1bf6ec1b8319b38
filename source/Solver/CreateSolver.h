#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Direct/FactorStorage.h"
#include "Solver/Solver.h"
#include "Solver/SolverParameters.h"

// A new solver of the class that the parameters' solver type and preconditioner select, built on
// (A, x, b, flags), or none for a combination without a solver or when memory for the object runs
// out. Exceptions of the constructor pass to the caller. Logs nothing. A direct solver factorises
// into `factor` when one is given (see FactorStorage), else into factors of its own; the other
// solvers ignore it.
Solver<double>* CreateSolver(const SolverParameters<double>& parameters, CSRMatrix<double>& matrix,
                             Vector<double>& solution, Vector<double>& rightHandSide,
                             Vector<bool>& fixedEquations,
                             FactorStorage<double>* factor = nullptr);
