#pragma once

#include <memory>
#include <string>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Direct/DirectAnalysis.h"
#include "Solver/Selection/FactorBudget.h"
#include "Solver/Solver.h"
#include "Solver/SolverParameters.h"

namespace kestrolin
{
// A candidate's solver, or why it was left before its factorization.
struct CandidateBuild
{
  std::unique_ptr<Solver<double>> solver; // null when left
  std::string left;                       // why it was left: the budget it passes
};

// Builds the solver of the parameters' type and preconditioner on (A, x, b, flags) as the
// catalogue does, except that Cholesky and the pivoting solvers are analysed first and left
// unfactorised when their factorization passes `budget`; `analysis` (reordering types: the one
// whose copies A, x, b and the flags are) receives Cholesky's factors. A solver that refuses the
// matrix comes back refused. Memory::Exception when memory runs out.
CandidateBuild BuildCandidate(const SolverParameters<double>& parameters, CSRMatrix<double>& A,
                              Vector<double>& x, Vector<double>& b, Vector<bool>& fixed,
                              DirectAnalysis* analysis, const FactorBudget& budget);
}
