#include "Solver/Direct/Symmetry.h"

#include <math.h>

#include "Basic/Memory.h"
#include "Container/Vector.h"
#include "Solver/Kernels/IsNaN.h"
#include "Solver/Kernels/LineLoops.h"
#include "Solver/Kernels/ParallelWork.h"

namespace kestrolin
{
namespace
{
// Largest absolute entry of row i, NaNs passed over (they fail the check on their own).
double RowMaximum(const CSRMatrix<double>& A, int i)
{
  const double* values = A.Values(i);
  double largest = 0.0;
  for (int k = 1; k <= A.Length(i); ++k)
  {
    const double v = fabs(values[k]);
    if (v > largest)
      largest = v;
  }
  return largest;
}

// The first column of row i whose entry and mirror differ by more than the tolerance allows, or
// 0. A present mirror in a lower column was compared from its own row already. `unmirrored`
// becomes true when an entry met has no mirror stored.
int FirstAsymmetricColumn(const CSRMatrix<double>& A, const Vector<double>& scale,
                          double tolerance, int i, double& value, double& mirror,
                          bool& unmirrored)
{
  const int* columns = A.Indices(i);
  const double* values = A.Values(i);
  for (int k = 1; k <= A.Length(i); ++k)
  {
    const int j = columns[k];
    const int at = j == i ? k : A.FindInRow(j, i);
    if (j < i && at != 0)
      continue;
    unmirrored |= at == 0;
    value = values[k];
    mirror = at != 0 ? A.Values(j)[at] : 0.0;
    const double allowed = tolerance * (scale[i] > scale[j] ? scale[i] : scale[j]);
    if (IsNaN(value) || IsNaN(mirror) || !(fabs(value - mirror) <= allowed))
      return j;
  }
  return 0;
}

// Row i's entries on and above the diagonal compared with their mirrors: the first offending
// column, or 0. Each mirror found is counted in matched[j] of its row j; lower[i] := the entries
// of row i left of the diagonal; `unmirrored` becomes true when an entry has no mirror stored.
int FirstAsymmetricUpperColumn(const CSRMatrix<double>& A, const Vector<double>& scale,
                               double tolerance, int i, int* matched, int* lower,
                               bool& unmirrored)
{
  const int* columns = A.Indices(i);
  const double* values = A.Values(i);
  const int length = A.Length(i);
  int k = 1;
  while (k <= length && columns[k] < i)
    ++k;
  lower[i] = k - 1;
  for (; k <= length; ++k)
  {
    const int j = columns[k];
    const int at = j == i ? k : A.FindInRow(j, i);
    if (j != i && at != 0)
    {
#pragma omp atomic
      ++matched[j];
    }
    unmirrored |= at == 0;
    const double value = values[k];
    const double mirror = at != 0 ? A.Values(j)[at] : 0.0;
    const double allowed = tolerance * (scale[i] > scale[j] ? scale[i] : scale[j]);
    if (IsNaN(value) || IsNaN(mirror) || !(fabs(value - mirror) <= allowed))
      return j;
  }
  return 0;
}
}

bool IsSymmetric(const CSRMatrix<double>& A, double tolerance, int threads, Asymmetry& found,
                 bool* mirrored)
{
  // One look-up per pair: rows compare their entries on and above the diagonal with the mirrors,
  // counting the mirrors found in each row; a row whose entries left of the diagonal were not all
  // found so has entries without a mirror, compared with 0 then. Rows above the lowest offending
  // one are complete in either pass, so the lowest offending row is found whatever the threads.
  const int n = A.Rows();
  Vector<double> scale(n);
  Vector<int> matchedVector(n + 1), lowerVector(n + 1);
  double* s = scale.View();
  int* matched = matchedVector.Data();
  int* lower = lowerVector.Data();
  for (int i = 0; i <= n; ++i)
    matched[i] = lower[i] = 0;
  const bool parallel = UseThreads(threads, A, n, 1);
  ForLines<Schedule::Guided>(parallel, threads, n, [=, &A](int i) { s[i] = RowMaximum(A, i); });
  int first = n + 1; // lowest row holding an offending entry on or above the diagonal
  bool unmirrored = false;
  if (parallel)
  {
#pragma omp parallel for num_threads(threads) schedule(guided) reduction(min : first) \
    reduction(|| : unmirrored)
    for (int i = 1; i <= n; ++i)
      if (i < first &&
          FirstAsymmetricUpperColumn(A, scale, tolerance, i, matched, lower, unmirrored) != 0)
        first = i;
  }
  else
  {
    for (int i = 1; i <= n && first > n; ++i)
      if (FirstAsymmetricUpperColumn(A, scale, tolerance, i, matched, lower, unmirrored) != 0)
        first = i;
  }
  for (int j = 1; j < first; ++j)
    if (matched[j] != lower[j])
    {
      unmirrored = true;
      double value, mirror;
      if (FirstAsymmetricColumn(A, scale, tolerance, j, value, mirror, unmirrored) != 0)
        first = j;
    }
  if (mirrored != nullptr)
    *mirrored = !unmirrored;
  if (first > n)
    return true;
  found.row = first;
  found.column =
    FirstAsymmetricColumn(A, scale, tolerance, first, found.value, found.mirror, unmirrored);
  return false;
}
}
