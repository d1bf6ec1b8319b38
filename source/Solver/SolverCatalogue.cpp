/*
 * Turns the integer solver and preconditioner codes into a solver that is ready to run. FindSolver
 * scans a constant table for the entry the codes select, and the caller then runs that entry's
 * create function. For a Krylov entry, create builds the preconditioner, hands it to the iterative
 * method and sets the early stops; for a direct entry it constructs, analyses and, unless the
 * matrix is refused, factorizes. The PETSc entry is held apart from the table and searched last.
 * The tables are constant, so building one solver leaves nothing behind here for the next.
 */
#include "Solver/SolverCatalogue.h"

#include <new>
#include <utility>

#include "Basic/Exception.h"
#include "Basic/PeerWatch.h"
#include "Basic/Trace.h"
#include "Solver/Direct/DirectSolver.h"
#include "Solver/Direct/PivotingSolver.h"
#include "Solver/Krylov/BiconjugateGradient.h"
#include "Solver/Krylov/ConjugateGradient.h"
#include "Solver/Krylov/GeneralizedMinimalResidual.h"
#include "Solver/Preconditioners/FactorizedInversePreconditioner.h"
#include "Solver/Preconditioners/IdentityPreconditioner.h"
#include "Solver/Preconditioners/IncompleteCholeskyPreconditioner.h"
#include "Solver/Preconditioners/IncompleteLDLTPreconditioner.h"
#include "Solver/Preconditioners/IncompleteLUPreconditioner.h"
#include "Solver/Preconditioners/JacobiPreconditioner.h"
#include "Solver/Preconditioners/MatchedIncompleteLUPreconditioner.h"
#include "Solver/Preconditioners/MinimalResidualInversePreconditioner.h"
#include "Solver/Preconditioners/MultigridPreconditioner.h"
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
  // The class operator new is noexcept, so a null block skips the constructor and gives a null
  // pointer, which is what the test below relies on. Arguments are forwarded, not copied: the
  // matrix, vectors and flags must stay references to the caller's objects, and the
  // preconditioner's unique_ptr can only be moved. If the allocation fails, that unique_ptr still
  // owns the preconditioner and frees it during unwinding.
  S* solver = new S(std::forward<Arguments>(arguments)...);
  if (solver == nullptr)
  {
    TRACE("Throw: Memory::exception", "CreateSolver");
    throw Memory::Exception();
  }
  return std::unique_ptr<Solver<double>>(solver);
}

// A preconditioner in memory of its own; none there is an allocation failure.
template <class M, class... Arguments>
std::unique_ptr<Preconditioner> Make(Arguments... arguments)
{
  // The nothrow form covers only the object's own block; an exception thrown by the constructor of
  // M still passes to the caller.
  M* preconditioner = new (std::nothrow) M(arguments...);
  if (preconditioner == nullptr)
  {
    TRACE("Throw: Memory::exception", "CreateSolver");
    throw Memory::Exception();
  }
  return std::unique_ptr<Preconditioner>(preconditioner);
}

// The preconditioners, each built from the parameters that concern it. Multigrid takes the
// symmetric V-cycle without asking A under conjugate gradient, which needs a symmetric A.
using PreconditionerFactory = std::unique_ptr<Preconditioner> (*)(const Parameters&);

std::unique_ptr<Preconditioner> Identity(const Parameters&)
{
  return Make<IdentityPreconditioner>();
}
std::unique_ptr<Preconditioner> Jacobi(const Parameters&)
{
  return Make<JacobiPreconditioner>();
}
std::unique_ptr<Preconditioner> IncompleteCholesky(const Parameters& p)
{
  return Make<IncompleteCholeskyPreconditioner>(p.level);
}
std::unique_ptr<Preconditioner> IncompleteLDLT(const Parameters& p)
{
  return Make<IncompleteLDLTPreconditioner>(p.level);
}
std::unique_ptr<Preconditioner> IncompleteLU(const Parameters& p)
{
  return Make<IncompleteLUPreconditioner>(p.level);
}
std::unique_ptr<Preconditioner> MatchedLU(const Parameters& p)
{
  return Make<MatchedIncompleteLUPreconditioner>(p.level);
}
std::unique_ptr<Preconditioner> FactorizedInverse(const Parameters& p)
{
  return Make<FactorizedInversePreconditioner>(p.level, p.threshold);
}
std::unique_ptr<Preconditioner> MinimalResidualInverse(const Parameters& p)
{
  // The threshold is not passed on, so it has no influence on code 5 under BiCG or GMRES, while
  // under CG it does reach the factorized inverse.
  return Make<MinimalResidualInversePreconditioner>(p.level);
}
std::unique_ptr<Preconditioner> SymmetricMultigrid(const Parameters& p)
{
  // Conjugate gradient needs a symmetric preconditioner as well as a symmetric A. The last flag is
  // the only difference from Multigrid below.
  return Make<MultigridPreconditioner>(p.level, p.threshold, p.blockSize, true);
}
std::unique_ptr<Preconditioner> Multigrid(const Parameters& p)
{
  return Make<MultigridPreconditioner>(p.level, p.threshold, p.blockSize, false);
}

using S = SolverType;
using P = PreconditionerType;

// Which method × preconditioner pairs exist: the codes, the catalogue's name, the name the log
// gives the method's lines, and the preconditioner the code means for that method. Code 4 is the
// incomplete LU with fill by levels under BiCG, of the matched and scaled matrix under GMRES; code
// 5 the factorized approximate inverse Gᵀ·G under CG, the minimal-residual right inverse G under
// BiCG and GMRES.
struct KrylovPair
{
  SolverType method;
  // Together with `method` this is the lookup key. No two rows share a pair; if they did, the
  // later one could never be found.
  PreconditionerType code;
  const char* name;
  // Equals `name` in every row except incomplete LDLT under CG, which logs as
  // ConjugateGradientIncompleteCholesky2.
  const char* logName;
  // A factory, not an object, so each solver built from the row owns a fresh preconditioner.
  PreconditionerFactory preconditioner;
};

// A new pair needs a row below, this count and kSolverCount raised, and one more KrylovEntry<k>()
// in the catalogue. Too many rows fail to compile, but too few leave zeroed rows with null
// pointers.
constexpr int kKrylovPairs = 16;
constexpr KrylovPair krylovPairs[kKrylovPairs] = {
  {S::ConjugateGradient, P::None, "ConjugateGradient", "ConjugateGradient", Identity},
  {S::ConjugateGradient, P::Jacobi, "ConjugateGradientJacobi", "ConjugateGradientJacobi", Jacobi},
  {S::ConjugateGradient, P::IncompleteCholesky, "ConjugateGradientIncompleteCholesky",
   "ConjugateGradientIncompleteCholesky", IncompleteCholesky},
  {S::ConjugateGradient, P::IncompleteLDLT, "ConjugateGradientIncompleteLDLT",
   "ConjugateGradientIncompleteCholesky2", IncompleteLDLT},
  {S::ConjugateGradient, P::SparseApproximateInverse, "ConjugateGradientSparseApproximateInverse",
   "ConjugateGradientSparseApproximateInverse", FactorizedInverse},
  {S::ConjugateGradient, P::AlgebraicMultigrid, "ConjugateGradientMultigrid",
   "ConjugateGradientMultigrid", SymmetricMultigrid},
  {S::BiconjugateGradient, P::None, "BiconjugateGradient", "BiconjugateGradient", Identity},
  {S::BiconjugateGradient, P::Jacobi, "BiconjugateGradientJacobi", "BiconjugateGradientJacobi",
   Jacobi},
  {S::BiconjugateGradient, P::IncompleteLU, "BiconjugateGradientIncompleteLU",
   "BiconjugateGradientIncompleteLU", IncompleteLU},
  {S::BiconjugateGradient, P::SparseApproximateInverse,
   "BiconjugateGradientSparseApproximateInverse", "BiconjugateGradientSparseApproximateInverse",
   MinimalResidualInverse},
  {S::BiconjugateGradient, P::AlgebraicMultigrid, "BiconjugateGradientMultigrid",
   "BiconjugateGradientMultigrid", Multigrid},
  {S::GeneralizedMinimalResidual, P::None, "GeneralizedMinimalResidual",
   "GeneralizedMinimalResidual", Identity},
  {S::GeneralizedMinimalResidual, P::Jacobi, "GeneralizedMinimalResidualJacobi",
   "GeneralizedMinimalResidualJacobi", Jacobi},
  {S::GeneralizedMinimalResidual, P::IncompleteLU, "GeneralizedMinimalResidualIncompleteLU",
   "GeneralizedMinimalResidualIncompleteLU", MatchedLU},
  {S::GeneralizedMinimalResidual, P::SparseApproximateInverse,
   "GeneralizedMinimalResidualSparseApproximateInverse",
   "GeneralizedMinimalResidualSparseApproximateInverse", MinimalResidualInverse},
  {S::GeneralizedMinimalResidual, P::AlgebraicMultigrid, "GeneralizedMinimalResidualMultigrid",
   "GeneralizedMinimalResidualMultigrid", Multigrid},
};

// The method of pair k composed with its preconditioner, with the early stops of the parameters.
template <int k>
std::unique_ptr<Solver<double>> Krylov(const Parameters& p, Matrix& A, Values& x, Values& b,
                                       Flags& fixed, Analysis*)
{
  // The row number is a template argument because SolverFactory is a plain function pointer and
  // cannot carry data. Type 4 with preconditioner 5, for example, selects row 9, so Krylov<9> runs
  // and builds BiCG with MinimalResidualInverse.
  const KrylovPair& pair = krylovPairs[k];
  std::unique_ptr<Solver<double>> solver;
  // The last branch takes every method that is not CG or BiCG, so a row with a new method would be
  // built as GMRES unless it gets a branch of its own.
  if (pair.method == S::ConjugateGradient)
    solver = Construct<ConjugateGradientSolver<double>>(A, x, b, fixed, p.threads, p.tolerance,
                                                        p.maxSteps, pair.logName,
                                                        pair.preconditioner(p));
  else if (pair.method == S::BiconjugateGradient)
    solver = Construct<BiconjugateGradientSolver<double>>(A, x, b, fixed, p.threads, p.tolerance,
                                                          p.maxSteps, pair.logName,
                                                          pair.preconditioner(p));
  else
    solver = Construct<GeneralizedMinimalResidualSolver<double>>(
      A, x, b, fixed, p.threads, p.tolerance, p.maxSteps, p.restart, pair.logName,
      pair.preconditioner(p));
  // The cast is unchecked: any class built above must derive from KrylovSolver<double>.
  static_cast<KrylovSolver<double>&>(*solver).SetStops(p.relativeTolerance, p.stagnationSteps,
                                                       p.divergenceFactor);
  return solver;
}

// The catalogue's entry of pair k.
template <int k>
constexpr SolverEntry KrylovEntry()
{
  return {krylovPairs[k].method, krylovPairs[k].code, krylovPairs[k].name, Krylov<k>};
}

// A direct solver analysed and factorised, into the analysis's factors or its own.
template <class Policy>
std::unique_ptr<Solver<double>> Direct(const Parameters& p, Matrix& A, Values& x, Values& b,
                                       Flags& fixed, Analysis* analysis)
{
  // A null pointer makes the solver keep factors of its own. Otherwise it works in those of the
  // caller's analysis, which must then outlive its use.
  std::unique_ptr<Solver<double>> solver = Construct<DirectSolver<Policy>>(
    A, x, b, fixed, p.threads, analysis != nullptr ? &analysis->Factors() : nullptr);
  auto& direct = static_cast<DirectSolver<Policy>&>(*solver);
  // A refused matrix skips factorization, yet the solver is still returned, not null. The caller
  // learns of it from Refused(), and Calculate then returns false.
  if (direct.Analyse())
  {
    // An exception raised here leaves before the factorization starts, and the unique_ptr frees
    // the solver.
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
  // One class serves both pivoting kinds, with Kind passed as a constructor argument; in Direct
  // the policy selects the class instead.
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
  // The stops and session options are handed over before Build, the set-up step. Of the early-stop
  // settings, p.stagnationSteps is not passed to this solver.
  static_cast<PetscSolver&>(*solver).SetStops(p.relativeTolerance, p.divergenceFactor);
  static_cast<PetscSolver&>(*solver).SetSessionOptions(p.sessionOptions);
  static_cast<PetscSolver&>(*solver).Build();
  return solver;
}

// The empty preconditioner makes IsDirect() true here, so any preconditioner code matches.
// IsDirect() therefore does not by itself mean that a solver factorizes.
const SolverEntry petscEntry = {SolverType::Petsc, std::nullopt, "Petsc", Petsc};
#endif

// Sixteen Krylov entries and five direct ones fill kSolverCount = 21. Every initializer is a
// constant expression, so the table is ready before any dynamic initialization runs.
const std::array<SolverEntry, kSolverCount> catalogue = {{
  KrylovEntry<0>(),  KrylovEntry<1>(),  KrylovEntry<2>(),  KrylovEntry<3>(),
  KrylovEntry<4>(),  KrylovEntry<5>(),  KrylovEntry<6>(),  KrylovEntry<7>(),
  KrylovEntry<8>(),  KrylovEntry<9>(),  KrylovEntry<10>(), KrylovEntry<11>(),
  KrylovEntry<12>(), KrylovEntry<13>(), KrylovEntry<14>(), KrylovEntry<15>(),
  {S::Cholesky, std::nullopt, "Cholesky", Direct<CholeskyPolicy>},
  {S::LDLT, std::nullopt, "LDLT", Direct<LDLTPolicy>},
  {S::LU, std::nullopt, "LU", Direct<LUPolicy>},
  {S::PivotingLU, std::nullopt, "PivotingLU", Pivoting<FrontalKind::LU>},
  {S::PivotingLDLT, std::nullopt, "PivotingLDLT", Pivoting<FrontalKind::LDLT>},
}};
}

bool SolverEntry::Matches(int type, int preconditionerType) const
{
  // The enum is converted to int, not the code to the enum, so an unknown code simply matches
  // nothing.
  if (type != static_cast<int>(solver))
    return false;
  // IsDirect() must be tested first, since it keeps the empty optional of a direct entry from
  // being dereferenced. Type 2 with preconditioner 6 thus selects Cholesky, while type 1 with 4
  // matches no entry.
  return IsDirect() || preconditionerType == static_cast<int>(*preconditioner);
}

const std::array<SolverEntry, kSolverCount>& SolverCatalogue()
{
  return catalogue;
}

// A loop over SolverCatalogue() does not meet this entry, so code that asks which types exist has
// to query it separately, as KnownType does.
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
  // Iterating by reference matters, because the address returned must be that of the static entry
  // and not of a loop copy. The pointer stays valid for the whole run and is not the caller's to
  // free.
  for (const SolverEntry& entry : catalogue)
    if (entry.Matches(type, preconditionerType))
      return &entry;
  const SolverEntry* petsc = PetscSolverEntry();
  if (petsc != nullptr && petsc->Matches(type, preconditionerType))
    return petsc;
  return nullptr;
}
}
