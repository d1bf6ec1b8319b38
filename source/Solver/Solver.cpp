/*
 * Shares the groundwork of the linear solvers: taking fixed equations out of the system, carrying
 * their values over to the right-hand side, and judging an answer by its true residual.
 * Construction moves the couplings between free rows and fixed columns from the matrix into K;
 * PrepareRightHandSide later combines K with the values in x. A derived solver can end its
 * Calculate through KrylovOutcome or DirectOutcome, which measure the residual on the reduced
 * system and fill the report. The refusal checks read the reduced matrix too and leave behind what
 * LogRefusal prints.
 */
#include "Solver/Solver.h"

#include <math.h>

#include "Basic/Log.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"
#include "Solver/Kernels/IsNaN.h"
#include "Solver/Kernels/LineLoops.h"
#include "Solver/Kernels/ParallelWork.h"

namespace kestrolin
{
// Works on the caller's matrix in place and keeps references to all four containers, so they must
// outlive the solver. A second solver built on the same reduced matrix would collect an empty K,
// and its right-hand side would miss the contributions of the fixed values.
template <class T>
Solver<T>::Solver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                  Vector<bool>& fixedEquations, int threads)
  : matrix(matrix), solution(solution), rightHandSide(rightHandSide),
    fixedEquations(fixedEquations), threads(threads)
{
  try
  {
    // Must come first: the elimination discards the entries that K copies, and reads K's row
    // lengths to find the free rows to touch.
    CollectCouplings();
    EliminateFixedEquations();
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

// Row i of K receives every entry of free row i whose column is a fixed equation, in stored order.
// Without fixed equations K stays a matrix of no rows: it would only hold empty rows.
template <class T>
void Solver<T>::CollectCouplings()
{
  const int n = matrix.Rows();
  bool anyFixed = false;
  for (int i = 1; i <= n && !anyFixed; ++i)
    anyFixed = fixedEquations[i];
  if (!anyFixed)
    return;
  coupling.Resize(n, n);
  for (int i = 1; i <= n; ++i)
  {
    if (fixedEquations[i])
      continue;
    const int* columns = matrix.Indices(i);
    const T* values = matrix.Values(i);
    // Counting first lets the row be allocated once at its exact size. For a free row with columns
    // 1, 3, 5 of which only 3 is fixed, K gets the one entry of column 3.
    int count = 0;
    for (int k = 1; k <= matrix.Length(i); ++k)
      count += fixedEquations[columns[k]] ? 1 : 0;
    if (count == 0)
      continue;
    coupling.AllocateRow(i, count);
    int at = 0;
    for (int k = 1; k <= matrix.Length(i); ++k)
      if (fixedEquations[columns[k]])
      {
        ++at;
        coupling.Indices(i)[at] = columns[k];
        coupling.Values(i)[at] = values[k];
      }
  }
}

// A fixed row becomes the identity row; a free row loses every entry whose column is fixed (those
// couplings now live in K), whether or not the fixed row stores the mirror entry.
template <class T>
void Solver<T>::EliminateFixedEquations()
{
  const int n = coupling.Rows();
  for (int i = 1; i <= n; ++i)
  {
    if (fixedEquations[i])
    {
      matrix.AllocateRow(i, 1);
      matrix.Indices(i)[1] = i;
      matrix.Values(i)[1] = 1.0;
      continue;
    }
    if (coupling.Length(i) == 0)
      continue;
    int* columns = matrix.Indices(i);
    T* values = matrix.Values(i);
    // Compacts in place: kept never passes k, so no unread entry is overwritten, and the surviving
    // columns keep their order. Columns 1, 3, 5 with 3 fixed become 1, 5 and the length becomes 2.
    int kept = 0;
    for (int k = 1; k <= matrix.Length(i); ++k)
      if (!fixedEquations[columns[k]])
      {
        ++kept;
        columns[kept] = columns[k];
        values[kept] = values[k];
      }
    matrix.Length(i) = kept;
  }
}

template <class T>
Solver<T>::~Solver()
{
}

template <class T>
bool Solver<T>::Calculate()
{
  return false;
}

// Subtracts from b in place, so each call needs a freshly loaded b: with b_i = 10, one coupling of
// 2 and x_j = 3 the first call gives 4, and a second on the same b would give −2. The prescribed
// values must already stand in x at the fixed equations.
template <class T>
void Solver<T>::PrepareRightHandSide()
{
  const int n = coupling.Rows(); // 0 without fixed equations: b stays as it is
  const CSRMatrix<T>& K = coupling;
  const bool* fixed = fixedEquations.View();
  T* b = rightHandSide.View();
  const T* x = solution.View();
  ForLines<Schedule::Static>(UseThreads(threads, K, n, 3), threads, n, [=, &K](int i) {
    if (fixed[i])
    {
      b[i] = x[i];
      return;
    }
    const int* columns = K.Indices(i);
    const T* values = K.Values(i);
    T sum = 0;
    // K holds fixed columns only, so a starting guess in the free part of x has no influence.
    for (int k = 1; k <= K.Length(i); ++k)
      sum += values[k] * x[columns[k]];
    b[i] -= sum;
  });
}

template <class T>
bool Solver<T>::CheckSolution()
{
  const int n = solution.Count();
  const T* x = solution.View();
  const T infinity = __builtin_inf();
  int bad = 0;
  SumLines<Schedule::Static>(UseThreads(threads, n, 1), threads, n, bad, [=](int i) {
    return (x[i] == infinity || x[i] == -infinity || IsNaN(x[i])) ? 1 : 0;
  });
  return bad == 0;
}

namespace
{
// The larger of m and v, where a NaN, once met, stays.
inline double Larger(double m, double v)
{
  // v > m is false when m is NaN, so a NaN m is returned as it is; a NaN v is taken by the second
  // test.
  return (v > m || IsNaN(v)) ? v : m;
}

// Partial figures of a range of rows: the sums of squares and the maxima.
struct ResidualSums
{
  double residual2 = 0.0, rightHandSide2 = 0.0;
  double residualMaximum = 0.0, matrixMaximum = 0.0, solutionMaximum = 0.0,
         rightHandSideMaximum = 0.0;

  void AddRow(const CSRMatrix<double>& A, const double* x, const double* b, int i)
  {
    const int* columns = A.Indices(i);
    const double* values = A.Values(i);
    // Row (2, −1) with x = (1, 3) and b = 1 gives s = 1 − 2 + 3 = 2 and rowSum = 3.
    double s = b[i], rowSum = 0.0;
    for (int k = 1; k <= A.Length(i); ++k)
    {
      s -= values[k] * x[columns[k]];
      rowSum += fabs(values[k]);
    }
    residual2 += s * s;
    rightHandSide2 += b[i] * b[i];
    residualMaximum = Larger(residualMaximum, fabs(s));
    matrixMaximum = Larger(matrixMaximum, rowSum);
    solutionMaximum = Larger(solutionMaximum, fabs(x[i]));
    rightHandSideMaximum = Larger(rightHandSideMaximum, fabs(b[i]));
  }

  void Merge(const ResidualSums& other)
  {
    residual2 += other.residual2;
    rightHandSide2 += other.rightHandSide2;
    residualMaximum = Larger(residualMaximum, other.residualMaximum);
    matrixMaximum = Larger(matrixMaximum, other.matrixMaximum);
    solutionMaximum = Larger(solutionMaximum, other.solutionMaximum);
    rightHandSideMaximum = Larger(rightHandSideMaximum, other.rightHandSideMaximum);
  }
};

// "-Residual: …" at level 1: ‖b − A·x‖ and, unless b = 0, ‖b − A·x‖ / ‖b‖.
void LogResidual(const ResidualFigures& figures)
{
  if (figures.rightHandSideNorm == 0.0)
    Log(1, "-Residual:    ||b-A*x|| = %.5e (b = 0)", figures.residualNorm);
  else
    Log(1, "-Residual:    ||b-A*x|| = %.5e, ||b-A*x||/||b|| = %.5e", figures.residualNorm,
        figures.residualNorm / figures.rightHandSideNorm);
}
}

double ResidualFigures::BackwardError() const
{
  // Guards against 0 / 0 when x and b are both zero. A NaN maximum fails this test and passes on
  // through the division; x = 0 with a finite nonzero b gives 1.
  if (residualMaximum == 0.0)
    return 0.0;
  return residualMaximum / (matrixMaximum * solutionMaximum + rightHandSideMaximum);
}

template <class T>
ResidualFigures Solver<T>::MeasureResidual() const
{
  const int n = matrix.Rows();
  const CSRMatrix<T>& A = matrix;
  const T* x = solution.View();
  const T* b = rightHandSide.View();
  ResidualSums total;
  if (UseThreads(threads, A, n, 2))
  {
#pragma omp parallel num_threads(threads)
    {
      // Each thread sums into its own copy and touches total only in the critical section. The
      // order of additions can vary between parallel runs, so the last digits of the norms may
      // differ.
      ResidualSums local;
#pragma omp for schedule(guided)
      for (int i = 1; i <= n; ++i)
        local.AddRow(A, x, b, i);
#pragma omp critical
      total.Merge(local);
    }
  }
  else
  {
    for (int i = 1; i <= n; ++i)
      total.AddRow(A, x, b, i);
  }
  ResidualFigures figures;
  figures.residualNorm = sqrt(total.residual2);
  figures.rightHandSideNorm = sqrt(total.rightHandSide2);
  figures.residualMaximum = total.residualMaximum;
  figures.matrixMaximum = total.matrixMaximum;
  figures.solutionMaximum = total.solutionMaximum;
  figures.rightHandSideMaximum = total.rightHandSideMaximum;
  return figures;
}

// A negative steps value is overruled when the measured residual meets the tolerance: −1 with r =
// 3e-9 and tolerance 1e-8 is Valid, while r = 3e-7 with finite x and no NaN met is NotConverged. A
// run with steps ≥ 0 needs only finite figures.
template <class T>
bool Solver<T>::KrylovOutcome(int steps, double tolerance, int completedSteps, bool metNaN)
{
  const bool finite = CheckSolution();
  const ResidualFigures figures = MeasureResidual();
  LogResidual(figures);
  const double r = figures.residualNorm;
  const bool finiteResidual = !IsNaN(r) && r != __builtin_inf();
  const bool valid = finite && finiteResidual && (steps >= 0 || r <= tolerance);
  // Starts from defaults so that nothing of an earlier solve lingers.
  report = SolveReport();
  report.steps = completedSteps;
  report.residualNorm = r;
  report.rightHandSideNorm = figures.rightHandSideNorm;
  report.backwardError = figures.BackwardError();
  if (valid)
    report.outcome = SolveResult::Valid;
  else if (finite && finiteResidual && !metNaN && steps < 0)
    report.outcome = SolveResult::NotConverged;
  else
    report.outcome = SolveResult::Breakdown;
  return valid;
}

template <class T>
bool Solver<T>::DirectOutcome(double bound)
{
  const bool finite = CheckSolution();
  const ResidualFigures figures = MeasureResidual();
  LogResidual(figures);
  const double error = figures.BackwardError();
  Log(1, "-Backward error: %.5e", error);
  const bool accurate = error <= bound; // false for NaN
  if (!accurate)
    Log(1, "-[Warning] The backward error exceeds %.0e: the answer is not accurate", bound);
  report = SolveReport();
  report.outcome = finite && accurate ? SolveResult::Valid : SolveResult::Inaccurate;
  report.residualNorm = figures.residualNorm;
  report.rightHandSideNorm = figures.rightHandSideNorm;
  report.backwardError = error;
  return finite && accurate;
}

template <class T>
bool Solver<T>::RefuseUnsymmetric(const char* name)
{
  // Only the pointer is kept, so the name must live as long as the solver; a string literal does.
  refusingSolver = name;
  try
  {
    refused = !IsSymmetric(matrix, kSymmetryTolerance, threads, asymmetry, &mirroredPattern);
  }
  catch (Exception&)
  {
    RETHROW();
  }
  return refused;
}

template <class T>
bool Solver<T>::RefuseMissingDiagonal(const char* name)
{
  refusingSolver = name;
  for (int i = 1; i <= matrix.Rows() && missingDiagonal == 0; ++i)
  {
    bool found = false;
    // A stored zero counts as missing; a NaN passes, since it compares unequal to zero.
    for (int k = 1; k <= matrix.Length(i) && !found; ++k)
      found = matrix.Indices(i)[k] == i && matrix.Values(i)[k] != 0.0;
    if (!found)
      missingDiagonal = i;
  }
  // Both refusal checks assign this flag, so a solver running both has to stop at the first
  // refusal, or a later pass could clear it.
  refused = missingDiagonal != 0;
  return refused;
}

template <class T>
void Solver<T>::LogRefusal(const Vector<int>* numbering) const
{
  if (!refused)
    return;
  if (missingDiagonal != 0)
  {
    const int row = numbering != nullptr ? (*numbering)[missingDiagonal] : missingDiagonal;
    Log(1,
        "[Error] %s: row %i has no nonzero diagonal entry after elimination of the fixed "
        "equations, and the smoothing divides by the diagonal; %s",
        refusingSolver, row, refusalAdvice);
    return;
  }
  const Asymmetry& a = asymmetry;
  const int row = numbering != nullptr ? (*numbering)[a.row] : a.row;
  const int column = numbering != nullptr ? (*numbering)[a.column] : a.column;
  if (IsNaN(a.value) || IsNaN(a.mirror))
    Log(1,
        "[Error] %s: the matrix holds a NaN after elimination of the fixed equations: "
        "A(%i,%i) = %.16g, A(%i,%i) = %.16g; correct the matrix",
        refusingSolver, row, column, a.value, column, row, a.mirror);
  else
    Log(1,
        "[Error] %s: the matrix is not symmetric after elimination of the fixed equations: "
        "A(%i,%i) = %.16g but A(%i,%i) = %.16g; %s",
        refusingSolver, row, column, a.value, column, row, a.mirror, refusalAdvice);
}

template <class T>
bool Solver<T>::RefusedOutcome()
{
  Log(1, "-[Warning] %s refused this matrix at BuildSolver: the solution is left as it was",
      refusingSolver);
  report = SolveReport();
  report.outcome = SolveResult::Refused;
  return false;
}

template <class T>
void Solver<T>::ReportUnsolved()
{
  report = SolveReport();
  report.outcome = SolveResult::Inaccurate;
}

// Because this is noexcept, a null return makes the new expression yield null without running the
// constructor; Construct in the catalogue tests for that.
template <class T>
void* Solver<T>::operator new(size_t size) noexcept
{
  return Memory::Allocate(size);
}

template <class T>
void Solver<T>::operator delete(void* block) noexcept
{
  Memory::Free(block);
}

// The template bodies live here, so this instantiation is what other files link against.
// MeasureResidual also fits only double, because AddRow takes double matrices and vectors.
template class Solver<double>;
}
