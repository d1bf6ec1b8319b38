#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// An exact copy of what a direct solver's ordering and symbolic factorization depend on: the
// client matrix's pattern (n and every row's column list) and the fixed-equation flags, which
// reshape the pattern through the elimination. Values are not kept.
class PatternRecord
{
public:
  // True when a pattern is recorded and `matrix` and `fixedEquations` have exactly it (one pass).
  bool Matches(const CSRMatrix<double>& matrix, const Vector<bool>& fixedEquations) const;
  // Records the pattern of `matrix` and the flags. On Memory::Exception nothing stays recorded.
  void Record(const CSRMatrix<double>& matrix, const Vector<bool>& fixedEquations);
  // Nothing recorded: the next Matches is false.
  void Forget() { recorded = false; }
  // Takes back the Forget of a record that was matched and has not changed since.
  void Reinstate() { recorded = true; }

private:
  bool recorded = false;
  Vector<int> rowEnds; // rowEnds[i]: entries in rows 1..i
  LongVector<int> columns; // the column indices of all rows, row after row
  Vector<bool> fixedEquations;
};
}
