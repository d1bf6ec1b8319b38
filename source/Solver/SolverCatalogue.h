#pragma once

#include <array>
#include <memory>
#include <optional>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Direct/DirectAnalysis.h"
#include "Solver/Solver.h"
#include "Solver/SolverParameters.h"

namespace kestrolin
{
// The solver codes of the parameters (SOLVER_TYPE) and of the wire.
enum class SolverType : int
{
  ConjugateGradient = 1,
  Cholesky = 2,
  LDLT = 3,
  BiconjugateGradient = 4,
  LU = 5,
  PivotingLU = 6,
  PivotingLDLT = 7,
  GeneralizedMinimalResidual = 8,
  Petsc = 9 // only in a build with PETSc
};

// The preconditioner codes of the parameters (PRECONDITIONER_TYPE).
enum class PreconditionerType : int
{
  None = 0,
  Jacobi = 1,
  IncompleteCholesky = 2,
  IncompleteLDLT = 3,
  IncompleteLU = 4,
  SparseApproximateInverse = 5,
  AlgebraicMultigrid = 6
};

// Builds a solver on (A, x, b, flags) with the parameters' tolerance, step limit, level and
// threshold, ready to solve: a direct solver is analysed and factorised (unless it refuses the
// matrix), into the factors of `analysis` when one is given, else into factors of its own; the
// other solvers ignore it. Raises Memory::Exception when memory for the object or its work runs
// out; other exceptions of the set-up pass to the caller too.
using SolverFactory = std::unique_ptr<Solver<double>> (*)(const SolverParameters<double>& parameters,
                                                          CSRMatrix<double>& matrix,
                                                          Vector<double>& solution,
                                                          Vector<double>& rightHandSide,
                                                          Vector<bool>& fixedEquations,
                                                          DirectAnalysis* analysis);

// One solver the server offers: its codes, a name, and how it is built.
struct SolverEntry
{
  SolverType solver;
  // The preconditioner of a Krylov solver; empty for a direct solver, which takes any code.
  std::optional<PreconditionerType> preconditioner;
  const char* name;
  SolverFactory create;

  bool IsDirect() const { return !preconditioner.has_value(); }
  // Whether the parameters' integer codes select this entry.
  bool Matches(int type, int preconditionerType) const;
};

// Every solver × preconditioner pair with a solver: sixteen Krylov pairs (three methods, each
// composed with the preconditioners its table in SolverCatalogue.cpp names) and five direct
// solvers.
constexpr int kSolverCount = 21;
const std::array<SolverEntry, kSolverCount>& SolverCatalogue();

// The distributed PETSc solver (type 9, any preconditioner code: PETSc's options choose), kept
// apart from the catalogue that every build has; none in a build without PETSc.
const SolverEntry* PetscSolverEntry();

// The entry the integer codes select (the catalogue's, or the PETSc solver's), or none for a
// combination without a solver.
const SolverEntry* FindSolver(int type, int preconditionerType);
}
