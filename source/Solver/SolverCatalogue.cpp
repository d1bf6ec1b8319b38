#include "Solver/SolverCatalogue.h"

#include <utility>

#include "Basic/Exception.h"
#include "Basic/PeerWatch.h"
#include "Basic/Trace.h"
#include "Solver/Direct/DirectSolver.h"
#include "Solver/Direct/PivotingSolver.h"
#include "Solver/Krylov/BiconjugateGradient.h"
#include "Solver/Krylov/ConjugateGradient.h"
#include "Solver/Krylov/ConjugateGradientIncompleteCholesky.h"
#include "Solver/Krylov/ConjugateGradientMultigrid.h"
#include "Solver/Krylov/ConjugateGradientSparseApproximateInverse.h"
#include "Solver/Krylov/GeneralizedMinimalResidual.h"
#ifdef KESTROLIN_WITH_PETSC
#include "Solver/Petsc/PetscSolver.h"
#endif

namespace kestrolin
{
namespace
{
using Parameters = SolverParameters<double>;
using Matrix = CSRMatrix<double>;
using Values = Vector<double>;
using Flags = Vector<bool>;
using Analysis = DirectAnalysis;

// A solver object in tracked memory (its class operator new); none there is an allocation
// failure like any other.
template <class S, class... Arguments>
std::unique_ptr<Solver<double>> Construct(Arguments&&... arguments)
{
  S* solver = new S(std::forward<Arguments>(arguments)...);
  if (solver == nullptr)
  {
    TRACE("Throw: Memory::exception", "CreateSolver");
    throw Memory::Exception();
  }
  return std::unique_ptr<Solver<double>>(solver);
}

// The Krylov solvers take the system, the threads, the tolerance and the step limit first.
template <class S, class... Extra>
std::unique_ptr<Solver<double>> Krylov(const Parameters& p, Matrix& A, Values& x, Values& b,
                                       Flags& fixed, Extra... extra)
{
  std::unique_ptr<Solver<double>> solver =
    Construct<S>(A, x, b, fixed, p.threads, p.tolerance, p.maxSteps, extra...);
  static_cast<S&>(*solver).SetStops(p.relativeTolerance, p.stagnationSteps, p.divergenceFactor);
  return solver;
}

// A direct solver analysed and factorised, into the analysis's factors or its own.
template <class Policy>
std::unique_ptr<Solver<double>> Direct(const Parameters& p, Matrix& A, Values& x, Values& b,
                                       Flags& fixed, Analysis* analysis)
{
  std::unique_ptr<Solver<double>> solver = Construct<DirectSolver<Policy>>(
    A, x, b, fixed, p.threads, analysis != nullptr ? &analysis->Factors() : nullptr);
  auto& direct = static_cast<DirectSolver<Policy>&>(*solver);
  if (direct.Analyse())
  {
    PeerWatch::Check("CreateSolver");
    direct.Factorize();
  }
  return solver;
}

// A pivoting direct solver analysed and factorised; it orders the system itself, into the
// analysis's factors when given (which then keep its ordering for a system of the same pattern).
template <FrontalKind Kind>
std::unique_ptr<Solver<double>> Pivoting(const Parameters& p, Matrix& A, Values& x, Values& b,
                                         Flags& fixed, Analysis* analysis)
{
  std::unique_ptr<Solver<double>> solver = Construct<PivotingSolver>(
    A, x, b, fixed, p.threads, Kind, analysis != nullptr ? &analysis->Factors() : nullptr);
  auto& direct = static_cast<PivotingSolver&>(*solver);
  if (direct.Analyse())
  {
    PeerWatch::Check("CreateSolver");
    direct.Factorize();
  }
  return solver;
}

#ifdef KESTROLIN_WITH_PETSC
// The PETSc solver distributed and set up on every rank.
std::unique_ptr<Solver<double>> Petsc(const Parameters& p, Matrix& A, Values& x, Values& b,
                                      Flags& fixed, Analysis*)
{
  std::unique_ptr<Solver<double>> solver = Construct<PetscSolver>(
    A, x, b, fixed, p.threads, p.tolerance, p.maxSteps, p.optionsFile);
  static_cast<PetscSolver&>(*solver).SetStops(p.relativeTolerance, p.divergenceFactor);
  static_cast<PetscSolver&>(*solver).SetSessionOptions(p.sessionOptions);
  static_cast<PetscSolver&>(*solver).Build();
  return solver;
}

const SolverEntry petscEntry = {SolverType::Petsc, std::nullopt, "Petsc", Petsc};
#endif

using S = SolverType;
using P = PreconditionerType;

const std::array<SolverEntry, kSolverCount> catalogue = {{
  {S::ConjugateGradient, P::None, "ConjugateGradient",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<ConjugateGradientSolver<double>>(p, A, x, b, fixed);
   }},
  {S::ConjugateGradient, P::Jacobi, "ConjugateGradientJacobi",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<ConjugateGradientJacobiSolver<double>>(p, A, x, b, fixed);
   }},
  {S::ConjugateGradient, P::IncompleteCholesky, "ConjugateGradientIncompleteCholesky",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<ConjugateGradientIncompleteCholeskySolver<double>>(p, A, x, b, fixed, p.level);
   }},
  {S::ConjugateGradient, P::IncompleteLDLT, "ConjugateGradientIncompleteLDLT",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<ConjugateGradientIncompleteLDLTSolver<double>>(p, A, x, b, fixed, p.level);
   }},
  {S::ConjugateGradient, P::SparseApproximateInverse, "ConjugateGradientSparseApproximateInverse",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<ConjugateGradientSparseApproximateInverseSolver<double>>(p, A, x, b, fixed,
                                                                            p.level, p.threshold);
   }},
  {S::ConjugateGradient, P::AlgebraicMultigrid, "ConjugateGradientMultigrid",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<ConjugateGradientMultigridSolver<double>>(p, A, x, b, fixed, p.level,
                                                             p.threshold, p.blockSize);
   }},
  {S::BiconjugateGradient, P::None, "BiconjugateGradient",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<BiconjugateGradientSolver<double>>(p, A, x, b, fixed);
   }},
  {S::BiconjugateGradient, P::Jacobi, "BiconjugateGradientJacobi",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<BiconjugateGradientJacobiSolver<double>>(p, A, x, b, fixed);
   }},
  {S::BiconjugateGradient, P::IncompleteLU, "BiconjugateGradientIncompleteLU",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<BiconjugateGradientIncompleteLUSolver<double>>(p, A, x, b, fixed, p.level);
   }},
  {S::BiconjugateGradient, P::SparseApproximateInverse,
   "BiconjugateGradientSparseApproximateInverse",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<BiconjugateGradientSparseApproximateInverseSolver<double>>(p, A, x, b, fixed,
                                                                              p.level);
   }},
  {S::BiconjugateGradient, P::AlgebraicMultigrid, "BiconjugateGradientMultigrid",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<BiconjugateGradientMultigridSolver<double>>(p, A, x, b, fixed, p.level,
                                                               p.threshold, p.blockSize);
   }},
  {S::GeneralizedMinimalResidual, P::None, "GeneralizedMinimalResidual",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<GeneralizedMinimalResidualSolver<double>>(p, A, x, b, fixed, p.restart);
   }},
  {S::GeneralizedMinimalResidual, P::Jacobi, "GeneralizedMinimalResidualJacobi",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<GeneralizedMinimalResidualJacobiSolver<double>>(p, A, x, b, fixed, p.restart);
   }},
  {S::GeneralizedMinimalResidual, P::IncompleteLU, "GeneralizedMinimalResidualIncompleteLU",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<GeneralizedMinimalResidualIncompleteLUSolver<double>>(p, A, x, b, fixed,
                                                                         p.restart, p.level);
   }},
  {S::GeneralizedMinimalResidual, P::SparseApproximateInverse,
   "GeneralizedMinimalResidualSparseApproximateInverse",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<GeneralizedMinimalResidualSparseApproximateInverseSolver<double>>(
       p, A, x, b, fixed, p.restart, p.level);
   }},
  {S::GeneralizedMinimalResidual, P::AlgebraicMultigrid, "GeneralizedMinimalResidualMultigrid",
   [](const Parameters& p, Matrix& A, Values& x, Values& b, Flags& fixed, Analysis*) {
     return Krylov<GeneralizedMinimalResidualMultigridSolver<double>>(
       p, A, x, b, fixed, p.restart, p.level, p.threshold, p.blockSize);
   }},
  {S::Cholesky, std::nullopt, "Cholesky", Direct<CholeskyPolicy>},
  {S::LDLT, std::nullopt, "LDLT", Direct<LDLTPolicy>},
  {S::LU, std::nullopt, "LU", Direct<LUPolicy>},
  {S::PivotingLU, std::nullopt, "PivotingLU", Pivoting<FrontalKind::LU>},
  {S::PivotingLDLT, std::nullopt, "PivotingLDLT", Pivoting<FrontalKind::LDLT>},
}};
}

bool SolverEntry::Matches(int type, int preconditionerType) const
{
  if (type != static_cast<int>(solver))
    return false;
  return IsDirect() || preconditionerType == static_cast<int>(*preconditioner);
}

const std::array<SolverEntry, kSolverCount>& SolverCatalogue()
{
  return catalogue;
}

const SolverEntry* PetscSolverEntry()
{
#ifdef KESTROLIN_WITH_PETSC
  return &petscEntry;
#else
  return nullptr;
#endif
}

const SolverEntry* FindSolver(int type, int preconditionerType)
{
  for (const SolverEntry& entry : catalogue)
    if (entry.Matches(type, preconditionerType))
      return &entry;
  const SolverEntry* petsc = PetscSolverEntry();
  if (petsc != nullptr && petsc->Matches(type, preconditionerType))
    return petsc;
  return nullptr;
}
}
