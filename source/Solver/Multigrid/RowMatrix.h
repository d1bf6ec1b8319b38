#pragma once

#include "Container/SparseRows.h"
#include "Container/Vector.h"

namespace kestrolin
{
namespace multigrid
{
// A rows × columns sparse matrix in compressed rows, 0-based, owning its three tracked arrays:
// row i holds the columns column[start[i] .. start[i + 1] − 1], ascending, with their values.
// The multigrid operators (A on every level, P, R = Pᵀ) are stored this way.
struct RowMatrix
{
  int rows = 0;
  int columns = 0;
  Vector<int> start;
  Vector<int> column;
  Vector<double> value;

  // An empty rows × columns matrix with room for `entries` entries; start is not filled.
  // Raises Memory::Exception.
  void Shape(int rowCount, int columnCount, long long entries)
  {
    rows = rowCount;
    columns = columnCount;
    start.Resize(rowCount + 1);
    // One spare element: a tracked block is never empty.
    column.Resize(static_cast<int>(entries) + 1);
    value.Resize(static_cast<int>(entries) + 1);
  }

  const int* Start() const { return start.Data(); }
  const int* Column() const { return column.Data(); }
  const double* Value() const { return value.Data(); }
  long long Entries() const { return rows == 0 ? 0 : start.Data()[rows]; }
  // The bytes of its three arrays.
  long long Bytes() const
  {
    return static_cast<long long>(start.Count() + column.Count()) * sizeof(int) +
           static_cast<long long>(value.Count()) * sizeof(double);
  }

  // The view of a square matrix.
  SparseRows View() const { return {rows, start.Data(), column.Data(), value.Data()}; }
};

// The 0-based copy of a square SparseRows view.
void CopyRows(const SparseRows& A, RowMatrix& copy);
}
}
