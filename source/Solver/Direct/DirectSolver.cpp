#include "Solver/Direct/DirectSolver.h"

#include <algorithm>
#include <chrono>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"
#include "Container/ZeroBasedRows.h"
#include "Solver/Direct/RefusedRequest.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Factorization/NumericLU.h"
#include "Solver/Factorization/SymbolicFactorization.h"
#include "Solver/Multifrontal/MultifrontalFactorization.h"

namespace kestrolin
{
namespace
{
// Factorizations of fewer flops run on one thread, whatever the thread count: they are over
// before a team of threads would have started.
constexpr double kThreadedFlops = 5e7;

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

template <class Policy>
DirectSolver<Policy>::DirectSolver(CSRMatrix<double>& matrix, Vector<double>& solution,
                                   Vector<double>& rightHandSide, Vector<bool>& fixedEquations,
                                   int threads, DirectFactors* outside)
  : Solver<double>(matrix, solution, rightHandSide, fixedEquations, threads),
    factors(outside != nullptr ? *outside : ownFactors), y(Policy::symmetric ? 0 : matrix.Rows())
{
  if (outside == nullptr)
    ownFactors.Reset(matrix.Rows());
}

// The elimination tree, column counts and fronts of the pattern (the fronts' own postorder
// inside), unless the factors hold them for this pattern already.
template <class Policy>
void DirectSolver<Policy>::AnalyseFronts()
{
  factors.ReleaseRows(matrix.Rows());
  if (!factors.frontsReady)
  {
    Log(1, "SymbolicCholeskyDecomposition:");
    Log(1, "-Level:   %i", -1);
    factors.fronts.reset(new MultifrontalFactorization(FrontalKind::LDLT));
    {
      const ZeroBasedRows A(matrix, false); // the analysis reads the pattern only
      factors.fronts->Analyse(A.View(), nullptr, threads, mirroredPattern);
    }
    const FrontalStatistics& figures = factors.fronts->Statistics();
    Log(1, "-nnz(L'): %lli", figures.columnEntries);
    Log(1, "-nnz(L):  %lli", figures.columnEntries);
    Log(1, "-Fronts:  %i supernodes, largest front %i, %lli factor entries, %.3e flops",
        figures.supernodes, figures.largestFront, figures.factorEntries, figures.flops);
    factors.frontsReady = true;
  }
  frontThreads = factors.fronts->Statistics().flops < kThreadedFlops ? 1 : threads;
}

// The symbolic pattern of U (and its transpose in L) by rows, unless the factors hold it.
template <class Policy>
void DirectSolver<Policy>::AnalyseRows()
{
  const int n = matrix.Rows();
  factors.ReleaseFronts();
  if (!factors.patternReady)
    SymbolicFactorization(matrix, -1, factors.L, factors.U);
  else if (!factors.rowsReady)
  {
    factors.L.Resize(n, n);
    TransposedPattern(factors.U, factors.L);
  }
  factors.patternReady = true;
  factors.rowsReady = true;
}

template <class Policy>
bool DirectSolver<Policy>::Analyse()
{
  if (Policy::symmetric && RefuseUnsymmetric(Policy::name))
  {
    stage = DirectStage::Refused;
    return false;
  }
  try
  {
    Memory::ForgetRefusal();
    const double start = Now();
    if (Policy::symmetric)
      AnalyseFronts();
    else
      AnalyseRows();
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

template <class Policy>
void DirectSolver<Policy>::FactorizeFronts()
{
  if constexpr (Policy::symmetric)
  {
    Log(1, Policy::fillTitle);
    {
      // The assembly reads the rows' values where they lie, by the rows' offsets.
      const int n = matrix.Rows();
      Vector<int> start(n + 1);
      Vector<const double*> rowValue(n + 1);
      start.Data()[0] = 0;
      for (int i = 1; i <= n; ++i)
      {
        start.Data()[i] = start.Data()[i - 1] + matrix.Length(i);
        // An empty row may hold no storage at all; none of its values is read.
        rowValue.Data()[i - 1] = matrix.Length(i) > 0 ? matrix.Values(i) + 1 : nullptr;
      }
      SparseRows A;
      A.n = n;
      A.start = start.Data();
      A.rowValue = rowValue.Data();
      factors.fronts->Factorize(A, 0.0, frontThreads, Policy::pivots);
    }
    Log(1, Policy::filled);
    const int unusable = factors.fronts->Statistics().unusablePivots;
    if (unusable > 0 && Policy::pivots == SymmetricPivots::Positive)
      Log(1, "-[Warning] The matrix is not positive definite: %i pivots are not positive; use "
             "LDLT (SOLVER_TYPE 3) or pivoting LDLT (SOLVER_TYPE 7)",
          unusable);
    else if (unusable > 0)
      Log(1, "-[Warning] %i pivots are zero or not a number: the matrix is singular in this "
             "order; use pivoting LDLT (SOLVER_TYPE 7)",
          unusable);
  }
}

template <class Policy>
void DirectSolver<Policy>::Factorize()
{
  try
  {
    Memory::ForgetRefusal();
    const double start = Now();
    if (Policy::symmetric)
      FactorizeFronts();
    else
      NumericLUFactorization(matrix, factors.L, factors.U, threads);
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
  if (Policy::symmetric)
    factors.fronts->Solve(rightHandSide.Data(), solution.Data(), frontThreads);
  else
  {
    ForwardSubstitution(factors.L, rightHandSide, y);
    BackwardSubstitution(factors.U, y, solution);
  }
  lastSolveValid = DirectOutcome();
  return lastSolveValid;
}

template <class Policy>
void DirectSolver<Policy>::Describe(SolveFigures& figures) const
{
  figures.analysis = analysisFigures;
  figures.factorization = factorizationFigures;
  if (Policy::symmetric && factors.fronts != nullptr && stage != DirectStage::Refused)
  {
    figures.hasFronts = true;
    figures.fronts = factors.fronts->Statistics();
  }
}

template class DirectSolver<CholeskyPolicy>;
template class DirectSolver<LDLTPolicy>;
template class DirectSolver<LUPolicy>;
}
