#pragma once

#include "Container/CompressedMatrix.h"

namespace kestrolin
{
struct CSCMatrixNames
{
  static constexpr const char* construct = "CSCMatrix<double>::CSCMatrix";
  static constexpr const char* resize = "CSCMatrix<double>::Resize";
  static constexpr const char* allocate = "CSCMatrix<double>::AllocateColumn";
};

// Sparse matrix stored by columns: column j holds Length(j) entries (Indices(j)[k] is the row,
// Values(j)[k] the value), k = 1..Length(j).
template <class T>
class CSCMatrix : public CompressedMatrix<T, CSCMatrixNames>
{
  using Base = CompressedMatrix<T, CSCMatrixNames>;

public:
  CSCMatrix() = default;
  // m rows, n columns.
  CSCMatrix(int m, int n) : Base(n, m) {}

  void AllocateColumn(int j, int k) { Base::AllocateLine(j, k); }

  int Rows() const { return Base::Other(); }
  int Columns() const { return Base::Lines(); }
};
}
