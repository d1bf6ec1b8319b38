#pragma once

#include "Container/CompressedMatrix.h"

namespace kestrolin
{
struct CSRMatrixNames
{
  static constexpr const char* construct = "CSRMatrix<double>::CSRMatrix";
  static constexpr const char* resize = "CSRMatrix<double>::Resize";
  static constexpr const char* allocate = "CSRMatrix<double>::AllocateRow";
};

// Sparse matrix stored by rows: row i holds Length(i) entries (Indices(i)[k], Values(i)[k]),
// k = 1..Length(i). An absent entry reads as 0.0.
template <class T>
class CSRMatrix : public CompressedMatrix<T, CSRMatrixNames>
{
  using Base = CompressedMatrix<T, CSRMatrixNames>;

public:
  CSRMatrix() = default;
  CSRMatrix(int n, int m) : Base(n, m) {}

  void Resize(int n, int m) { Base::Resize(n, m); }
  void AllocateRow(int i, int k) { Base::AllocateLine(i, k); }

  int Rows() const { return Base::Lines(); }
  int Columns() const { return Base::Other(); }

  // Position of column j in the sorted row i, or 0 when the row has no such entry.
  int FindInRow(int i, int j) const
  {
    return FindInSortedRow(Base::Indices(i), Base::Length(i), j);
  }

  void SortRow(int i) { CombSort(Base::Indices(i), Base::Values(i), Base::Length(i)); }
  void SortRowPattern(int i) { CombSort<T>(Base::Indices(i), nullptr, Base::Length(i)); }

  // Sorts every row, rows handed out one at a time to the threads of the count in force.
  void SortAllRows()
  {
    const int n = Rows();
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 1; i <= n; ++i)
      SortRow(i);
  }

  void SortAllRowPatterns()
  {
    const int n = Rows();
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 1; i <= n; ++i)
      SortRowPattern(i);
  }
};
}
