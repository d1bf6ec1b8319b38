/*
 * Decides whether a system has the very sparsity pattern and fixed-equation flags of a recorded
 * one, by comparing them with a flat copy of its rows.
 */
#include "Solver/Direct/PatternRecord.h"

#include <limits.h>
#include <string.h>

#include "Container/CopyMatrix.h"

namespace kestrolin
{
bool PatternRecord::Matches(const CSRMatrix<double>& matrix,
                            const Vector<bool>& fixedEquations) const
{
  const int n = matrix.Rows();
  if (!recorded || rowEnds.Count() != n || this->fixedEquations.Count() != n)
    return false;
  if (n > 0 && memcmp(this->fixedEquations.Data(), fixedEquations.Data(), n) != 0)
    return false;
  int end = 0;
  for (int i = 1; i <= n; ++i)
  {
    const int length = matrix.Length(i);
    // Equal row ends so far make end the recorded offset too, which keeps the comparison below
    // inside columns: lengths 2 and 3 give ends 2 and 5, and row 2 is compared with columns[3..5].
    if (rowEnds[i] != end + length)
      return false;
    if (length > 0 && memcmp(&columns[end + 1], matrix.Indices(i) + 1, sizeof(int) * length) != 0)
      return false;
    end += length;
  }
  return true;
}

void PatternRecord::Record(const CSRMatrix<double>& matrix, const Vector<bool>& fixedEquations)
{
  // Cleared before the vectors change, so that neither the early return nor a failed Resize leaves
  // a half-written record.
  recorded = false;
  const int n = matrix.Rows();
  long total = 0;
  for (int i = 1; i <= n; ++i)
    total += matrix.Length(i);
  if (total > INT_MAX)
    return; // more entries than a recorded pattern can index: such a system is never reused
  if (rowEnds.Count() != n)
    rowEnds.Resize(n);
  if (columns.Count() != total)
    columns.Resize(total);
  CopyVector(fixedEquations, this->fixedEquations);
  int end = 0;
  for (int i = 1; i <= n; ++i)
  {
    const int length = matrix.Length(i);
    if (length > 0)
      memcpy(&columns[end + 1], matrix.Indices(i) + 1, sizeof(int) * length);
    end += length;
    rowEnds[i] = end;
  }
  recorded = true;
}
}
