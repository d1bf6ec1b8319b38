/*
 * Turns a candidate's type and preconditioner into a solver object. Direct types are constructed,
 * analysed and checked against the budget before the costly factorization; other types come from
 * the catalogue's create function as they are. The result carries either the solver or the reason
 * it was left.
 */
#include "Solver/Selection/CandidateBuild.h"

#include "Basic/Exception.h"
#include "Basic/PeerWatch.h"
#include "Basic/Trace.h"
#include "Solver/Direct/DirectSolver.h"
#include "Solver/Direct/PivotingSolver.h"
#include "Solver/SolverCatalogue.h"

namespace kestrolin
{
namespace
{
// A solver object in tracked memory; none there is an allocation failure.
template <class S, class... Arguments>
std::unique_ptr<Solver<double>> Construct(Arguments&&... arguments)
{
  S* solver = new S(std::forward<Arguments>(arguments)...);
  if (solver == nullptr)
  {
    TRACE("Throw: Memory::exception", "BuildCandidate");
    throw Memory::Exception();
  }
  return std::unique_ptr<Solver<double>>(solver);
}

// Analyses the direct solver, then factorises it unless it refused the matrix or its analysis
// passes the budget (the solver is then dropped and `left` says why).
template <class S>
CandidateBuild AnalyseWithinBudget(std::unique_ptr<Solver<double>> solver,
                                   const FactorBudget& budget)
{
  // A refused analysis skips both the budget and the factorization, yet the solver is still
  // returned, with `left` empty.
  CandidateBuild build;
  // The cast is unchecked: S must be the type that Construct made, so each case below names the
  // same class twice.
  auto& direct = static_cast<S&>(*solver);
  if (direct.Analyse())
  {
    SolveFigures figures;
    direct.Describe(figures);
    // The figures exist only after Analyse. At 16 bytes per entry, 1e9 factor entries need 1.6e10
    // bytes, so a budget of 8e9 leaves the candidate here.
    build.left = FactorOverBudget(figures.fronts, budget);
    // build.solver is still null here, and the solver, owned by the parameter, is destroyed with
    // its analysis.
    if (!build.left.empty())
      return build;
    PeerWatch::Check("BuildCandidate");
    direct.Factorize();
  }
  build.solver = std::move(solver);
  return build;
}
}

CandidateBuild BuildCandidate(const SolverParameters<double>& p, CSRMatrix<double>& A,
                              Vector<double>& x, Vector<double>& b, Vector<bool>& fixed,
                              DirectAnalysis* analysis, const FactorBudget& budget)
{
  try
  {
    switch (static_cast<SolverType>(p.type))
    {
    case SolverType::Cholesky:
      // Without an analysis, Cholesky is given a null pointer in place of the factors'
      // destination.
      return AnalyseWithinBudget<CholeskySolver>(
        Construct<CholeskySolver>(A, x, b, fixed, p.threads,
                                  analysis != nullptr ? &analysis->Factors() : nullptr),
        budget);
    case SolverType::PivotingLU:
      return AnalyseWithinBudget<PivotingSolver>(
        Construct<PivotingSolver>(A, x, b, fixed, p.threads, FrontalKind::LU), budget);
    case SolverType::PivotingLDLT:
      return AnalyseWithinBudget<PivotingSolver>(
        Construct<PivotingSolver>(A, x, b, fixed, p.threads, FrontalKind::LDLT), budget);
    default:
      break;
    }
    CandidateBuild build;
    // A pair the catalogue lacks gives a null solver with an empty `left`, so an empty reason
    // alone does not prove that there is a solver.
    const SolverEntry* entry = FindSolver(p.type, p.preconditionerType);
    if (entry != nullptr)
      build.solver = entry->create(p, A, x, b, fixed, analysis);
    return build;
  }
  catch (Exception&)
  {
    RETHROW();
  }
}
}
