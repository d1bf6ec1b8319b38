/*
 * Holds what the solvers of a linear system share: removing the fixed equations, adjusting the
 * right-hand side, judging the answer and refusing unsuitable matrices. The constructor splits the
 * matrix, moving the entries of free rows in fixed columns to `coupling` (K) and turning fixed
 * rows into identity rows. PrepareRightHandSide later combines K with the fixed values held in the
 * solution. After a solve, KrylovOutcome or DirectOutcome measures the residual and fills
 * `report`, while the refusal checks record what LogRefusal and RefusedOutcome tell afterwards.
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
template <class T>
Solver<T>::Solver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                  Vector<bool>& fixedEquations, int threads)
  : matrix(matrix), solution(solution), rightHandSide(rightHandSide),
    fixedEquations(fixedEquations), threads(threads)
{
  try
  {
    // The couplings must be collected first: the elimination drops these entries from the matrix,
    // and K is then their only copy.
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
  // K keeping no rows also serves as a flag: EliminateFixedEquations and PrepareRightHandSide loop
  // over K's rows and so do nothing.
  if (!anyFixed)
    return;
  coupling.Resize(n, n);
  for (int i = 1; i <= n; ++i)
  {
    if (fixedEquations[i])
      continue;
    const int* columns = matrix.Indices(i);
    const T* values = matrix.Values(i);
    // Two passes over the row: the first counts the entries so that the second can fill a row
    // allocated at its exact length.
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
    // No coupling was collected for this row, so it has no entry in a fixed column and stays as it
    // is.
    if (coupling.Length(i) == 0)
      continue;
    int* columns = matrix.Indices(i);
    T* values = matrix.Values(i);
    // The row is compacted in place. `kept` never passes k, so no entry is overwritten before it
    // is read: columns 1, 4, 7 with 4 fixed become 1, 7 and the length drops to 2.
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

// Needs the fixed values in the solution before the call. A fixed row of the matrix is the
// identity, so b_i = x_i reproduces its value; a free row moves its known terms to the right. With
// 2·x1 + 3·x2 = 10 and x2 fixed at 2, b1 becomes 10 - 6 = 4 and the reduced row 2·x1 = 4 gives x1
// = 2. A second call on the same b would subtract the couplings again.
template <class T>
void Solver<T>::PrepareRightHandSide()
{
  const int n = coupling.Rows(); // 0 without fixed equations: b stays as it is
  const CSRMatrix<T>& K = coupling;
  const bool* fixed = fixedEquations.View();
  T* b = rightHandSide.View();
  const T* x = solution.View();
  // K is captured by reference because a plain [=] would capture the matrix itself by value. The
  // rows are independent: each writes only its own b[i].
  ForLines<Schedule::Static>(UseThreads(threads, K, n, 3), threads, n, [=, &K](int i) {
    if (fixed[i])
    {
      b[i] = x[i];
      return;
    }
    const int* columns = K.Indices(i);
    const T* values = K.Values(i);
    T sum = 0;
    for (int k = 1; k <= K.Length(i); ++k)
      sum += values[k] * x[columns[k]];
    b[i] -= sum;
  });
}

// Counts the entries that are infinite or NaN, and passes when there are none; it says nothing
// about accuracy.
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
// "-Residual: …" at level 1: ‖b − A·x‖ and, unless b = 0, ‖b − A·x‖ / ‖b‖.
void LogResidual(const ResidualFigures& figures)
{
  if (figures.rightHandSideNorm == 0.0)
    Log(1, "-Residual:    ||b-A*x|| = %.5e (b = 0)", figures.residualNorm);
  else
    Log(1, "-Residual:    ||b-A*x|| = %.5e, ||b-A*x||/||b|| = %.5e", figures.residualNorm,
        figures.residualNorm / figures.rightHandSideNorm);
}

bool Finite(double v)
{
  // Infinity minus infinity and NaN minus NaN are both NaN, which compares unequal to 0.
  return v - v == 0.0;
}

// Whether the rounding floor of A·x exceeds ‖b‖ (b ≠ 0): x is so large that the terms of A·x
// cancel below their rounding, and the computed residual means nothing. Logs why.
bool TooLargeToMeasure(const ResidualFigures& figures)
{
  // With ||b|| = 1 and a floor of 500 the residual is unmeasurable. The negated condition also
  // returns false for b = 0 and when either figure is NaN.
  const double b = figures.rightHandSideNorm;
  if (!(b > 0.0 && figures.productFloor > b))
    return false;
  Log(1,
      "-[Warning] The solution is too large for its residual to be measured: the rounding floor "
      "of A*x, eps*||A||*||x|| = %.5e, exceeds ||b|| = %.5e (a singular or nearly singular "
      "system)",
      figures.productFloor, b);
  return true;
}
}

template <class T>
ResidualFigures Solver<T>::MeasureResidual() const
{
  return kestrolin::MeasureResidual(matrix, solution, rightHandSide, fixedEquations, threads);
}

// Judges an iterative solve by the residual of the final x, which is measured here unless the
// caller passes one it already has. The answer counts only if x and the residual are finite, the
// residual is within the tolerance and rounding lets it be measured.
template <class T>
bool Solver<T>::KrylovOutcome(int, double tolerance, int completedSteps, bool metNaN,
                              const ResidualFigures* measured)
{
  const bool finite = CheckSolution();
  const ResidualFigures figures = measured != nullptr ? *measured : MeasureResidual();
  LogResidual(figures);
  const double r = figures.residualNorm;
  const bool finiteResidual = Finite(r);
  // A residual is trusted only where it can be measured: below the rounding floor of A·x the
  // computed b − A·x is noise, whatever its size.
  bool unmeasurable = false;
  if (finite && finiteResidual)
  {
    unmeasurable = TooLargeToMeasure(figures);
    // For example, a tolerance of 1e-12 under a floor of 3e-11 fails even when the computed
    // residual is 5e-13. The test is skipped after the first warning, so at most one is logged.
    if (!unmeasurable && figures.productFloor > tolerance)
    {
      unmeasurable = true;
      Log(1,
          "-[Warning] The tolerance %.5e asks for less than the arithmetic can give: the rounding "
          "floor of A*x, eps*||A||*||x|| = %.5e, exceeds it; give a larger tolerance "
          "(SOLVER_RELATIVE_TOLERANCE scales it to ||b||)",
          tolerance, figures.productFloor);
    }
  }
  const bool valid = finite && finiteResidual && r <= tolerance && !unmeasurable;
  // Starting from a fresh report keeps figures of an earlier solve out of this one.
  report = SolveReport();
  report.steps = completedSteps;
  report.residualNorm = r;
  report.rightHandSideNorm = figures.rightHandSideNorm;
  report.backwardError = figures.BackwardError();
  // Validity is tested before metNaN, so a NaN met on the way does not spoil an answer that meets
  // the tolerance. A finite but unmeasurable answer ends as NotConverged unless a NaN was met.
  if (valid)
    report.outcome = SolveResult::Valid;
  else if (finite && finiteResidual && !metNaN)
    report.outcome = SolveResult::NotConverged;
  else
    report.outcome = SolveResult::Breakdown;
  return valid;
}

// Judges a direct solve by its backward error against `bound`, then rejects answers that pass this
// test but show a singular matrix. Each failure, a non-finite x included, is reported as
// Inaccurate.
template <class T>
bool Solver<T>::DirectOutcome(double bound)
{
  const bool finite = CheckSolution();
  const ResidualFigures figures = MeasureResidual();
  LogResidual(figures);
  const double error = figures.BackwardError();
  Log(1, "-Backward error: %.5e", error);
  const bool accurate = error <= bound; // false for NaN
  bool singular = false;
  if (!accurate)
    Log(1, "-[Warning] The backward error exceeds %.0e: the answer is not accurate", bound);
  else if (finite)
  {
    // x = 0 leaves the residual ‖b‖: an answer worse than that solves nothing.
    singular = figures.residualNorm > figures.rightHandSideNorm;
    if (singular)
      Log(1,
          "-[Warning] The residual exceeds ||b|| = %.5e (x = 0 would do better): the matrix is "
          "singular or nearly so",
          figures.rightHandSideNorm);
    else
      singular = TooLargeToMeasure(figures);
  }
  const bool valid = finite && accurate && !singular;
  report = SolveReport();
  report.outcome = valid ? SolveResult::Valid : SolveResult::Inaccurate;
  report.residualNorm = figures.residualNorm;
  report.rightHandSideNorm = figures.rightHandSideNorm;
  report.backwardError = error;
  return valid;
}

// Tests the matrix as the constructor left it, after elimination, and keeps the offending pair in
// `asymmetry` for LogRefusal. Both refusal checks overwrite `refused`, so a true result must be
// acted on before the other is called.
template <class T>
bool Solver<T>::RefuseUnsymmetric(const char* name)
{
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
  // Rows count from 1, so 0 means that no row was found; the search stops at the first one without
  // a nonzero diagonal. Fixed rows pass with their 1.
  for (int i = 1; i <= matrix.Rows() && missingDiagonal == 0; ++i)
  {
    bool found = false;
    for (int k = 1; k <= matrix.Length(i) && !found; ++k)
      found = matrix.Indices(i)[k] == i && matrix.Values(i)[k] != 0.0;
    if (!found)
      missingDiagonal = i;
  }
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
    // `numbering`, when given, translates the matrix's row into the number to be logged.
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

// Returns false so that a solver can hand the result straight on as that of its solve.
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

// Being noexcept, it makes a new expression test for null: if the allocation gives null, the
// constructor is not run and the caller receives null. Blocks must go back through the matching
// operator delete.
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

// The member definitions are in this source file, so another T needs its own instantiation here to
// link.
template class Solver<double>;
}
