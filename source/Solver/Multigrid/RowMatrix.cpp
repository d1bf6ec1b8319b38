/*
 * Copies the offsets, columns and values of a square compressed-row view into arrays that the copy
 * owns.
 */
#include "Solver/Multigrid/RowMatrix.h"

namespace kestrolin
{
namespace multigrid
{
void CopyRows(const SparseRows& A, RowMatrix& copy)
{
  const long long entries = A.start[A.n];
  copy.Shape(A.n, A.n, entries);
  for (int i = 0; i <= A.n; ++i)
    copy.start.Data()[i] = A.start[i];
  for (long long p = 0; p < entries; ++p)
  {
    copy.column.Data()[p] = A.column[p];
    copy.value.Data()[p] = A.value[p];
  }
}
}
}
