#include "Solver/Direct/DirectSolver.h"

#include <algorithm>
#include <chrono>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"
#include "Container/ZeroBasedRows.h"
#include "Solver/Direct/RefusedRequest.h"
#include "Solver/Multifrontal/MultifrontalFactorization.h"
#include "Solver/SolverCatalogue.h"

namespace kestrolin
{
namespace
{
// Factorizations of fewer flops run on one thread, whatever the thread count: they are over
// before a team of threads would have started.
constexpr double kThreadedFlops = 5e7;

// A steady clock does not jump when the system time is set, but its origin is arbitrary, so only
// differences between two readings mean anything.
double Now()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
    .count();
}

// The figures of a phase that started at `start` and ends now.
PhaseFigures Ended(double start)
{
  PhaseFigures figures;
  figures.seconds = Now() - start;
  figures.heldBytes = static_cast<long long>(Memory::allocated.load());
  return figures;
}
}

FillOrdering DirectFillOrdering(int type)
{
  if (type == static_cast<int>(SolverType::LU))
    return LUPolicy::ordering;
  return type == static_cast<int>(SolverType::LDLT) ? LDLTPolicy::ordering
                                                     : CholeskyPolicy::ordering;
}

template <class Policy>
DirectSolver<Policy>::DirectSolver(CSRMatrix<double>& matrix, Vector<double>& solution,
                                   Vector<double>& rightHandSide, Vector<bool>& fixedEquations,
                                   int threads, DirectFactors* outside)
  : Solver<double>(matrix, solution, rightHandSide, fixedEquations, threads),
    factors(outside != nullptr ? *outside : ownFactors)
{
  if (outside == nullptr)
    ownFactors.Reset(matrix.Rows());
}

// The elimination tree, column counts and fronts of the pattern (of A + Aᵀ for LU; the fronts'
// own postorder inside), unless the factors hold them for this pattern and method already.
template <class Policy>
void DirectSolver<Policy>::AnalyseFronts()
{
  if (factors.frontsReady && factors.fronts->Kind() != Policy::kind)
    factors.ReleaseFronts();
  if (!factors.frontsReady)
  {
    Log(1, "SymbolicCholeskyDecomposition:");
    Log(1, "-Level:   %i", -1);
    factors.fronts.reset(new MultifrontalFactorization(Policy::kind));
    {
      const ZeroBasedRows A(matrix, false); // the analysis reads the pattern only
      factors.fronts->Analyse(A.View(), nullptr, threads, Policy::symmetric && mirroredPattern);
    }
    const FrontalStatistics& figures = factors.fronts->Statistics();
    Log(1, "-nnz(L'): %lli", figures.columnEntries);
    Log(1, "-nnz(L):  %lli", figures.columnEntries);
    if constexpr (Policy::symmetric)
      Log(1, "-Fronts:  %i supernodes, largest front %i, %lli factor entries, %.3e flops",
          figures.supernodes, figures.largestFront, figures.factorEntries, figures.flops);
    factors.frontsReady = true;
  }
  frontThreads = factors.fronts->Statistics().flops < kThreadedFlops ? 1 : threads;
}

template <class Policy>
bool DirectSolver<Policy>::Analyse()
{
  if constexpr (Policy::symmetric)
    if (RefuseUnsymmetric(Policy::name))
    {
      stage = DirectStage::Refused;
      return false;
    }
  try
  {
    Memory::ForgetRefusal();
    const double start = Now();
    AnalyseFronts();
    analysisFigures = Ended(start);
  }
  catch (Memory::Exception&)
  {
    LogRefusedRequest();
    RETHROW();
  }
  catch (Exception&)
  {
    RETHROW();
  }
  stage = DirectStage::Analysed;
  return true;
}

// The assembly reads the values by the analysed rows' offsets: the symmetric kinds where the
// rows lie, LU from one 0-based copy of them (its fronts take columns as well as rows of A).
template <class Policy>
void DirectSolver<Policy>::FactorizeFronts()
{
  const int n = matrix.Rows();
  Vector<int> start(n + 1);
  start.Data()[0] = 0;
  for (int i = 1; i <= n; ++i)
    start.Data()[i] = start.Data()[i - 1] + matrix.Length(i);
  SparseRows A;
  A.n = n;
  A.start = start.Data();
  Vector<const double*> rowValue;
  Vector<double> value;
  if constexpr (Policy::symmetric)
  {
    rowValue.Resize(n + 1);
    // An empty row may hold no storage at all; none of its values is read.
    for (int i = 1; i <= n; ++i)
      rowValue.Data()[i - 1] = matrix.Length(i) > 0 ? matrix.Values(i) + 1 : nullptr;
    A.rowValue = rowValue.Data();
  }
  else
  {
    value.Resize(start.Data()[n] + 1);
    for (int i = 1; i <= n; ++i)
      if (matrix.Length(i) > 0) // an empty row may hold no storage at all
        std::copy(matrix.Values(i) + 1, matrix.Values(i) + 1 + matrix.Length(i),
                  value.Data() + start.Data()[i - 1]);
    A.value = value.Data();
  }
  factors.fronts->Factorize(A, 0.0, frontThreads, Policy::pivots);
}

// Cholesky and LDLᵀ name the pivots they could not use; LU leaves them to the solve's outcome.
template <class Policy>
void DirectSolver<Policy>::WarnUnusablePivots() const
{
  if constexpr (!Policy::symmetric)
    return;
  const int unusable = factors.fronts->Statistics().unusablePivots;
  if (unusable == 0)
    return;
  if constexpr (Policy::pivots == FrontPivoting::Positive)
    Log(1, "-[Warning] The matrix is not positive definite: %i pivots are not positive; use "
           "LDLT (SOLVER_TYPE 3) or pivoting LDLT (SOLVER_TYPE 7)",
        unusable);
  else
    Log(1, "-[Warning] %i pivots are zero or not a number: the matrix is singular in this "
           "order; use pivoting LDLT (SOLVER_TYPE 7)",
        unusable);
}

template <class Policy>
void DirectSolver<Policy>::Factorize()
{
  if (stage != DirectStage::Analysed && stage != DirectStage::Factorized)
    return; // refused, or nothing analysed: every solve answers false
  try
  {
    Memory::ForgetRefusal();
    const double start = Now();
    Log(1, Policy::fillTitle);
    if constexpr (Policy::fillStep != nullptr)
      Log(1, Policy::fillStep);
    FactorizeFronts();
    Log(1, Policy::filled);
    WarnUnusablePivots();
    factorizationFigures = Ended(start);
  }
  catch (Memory::Exception&)
  {
    LogRefusedRequest();
    RETHROW();
  }
  catch (Exception&)
  {
    RETHROW();
  }
  stage = DirectStage::Factorized;
}

template <class Policy>
bool DirectSolver<Policy>::Calculate()
{
  lastSolveValid = false;
  if (stage == DirectStage::Refused)
    return RefusedOutcome();
  if (stage != DirectStage::Factorized)
  {
    ReportUnsolved();
    return false;
  }
  factors.fronts->Solve(rightHandSide.Data(), solution.Data(), frontThreads);
  lastSolveValid = DirectOutcome();
  return lastSolveValid;
}

template <class Policy>
void DirectSolver<Policy>::Describe(SolveFigures& figures) const
{
  figures.analysis = analysisFigures;
  figures.factorization = factorizationFigures;
  if (factors.fronts != nullptr && stage != DirectStage::Refused)
  {
    figures.hasFronts = true;
    figures.fronts = factors.fronts->Statistics();
  }
}

// The templates are defined in this source file, so a new policy needs a line here before other
// sources can link to it.
template class DirectSolver<CholeskyPolicy>;
template class DirectSolver<LDLTPolicy>;
template class DirectSolver<LUPolicy>;
}
