/*
 * Turns each row of A into the same-numbered column of K in one parallel pass, so no two
 * iterations write to the same column.
 */
#include "Container/CopyRowsToColumns.h"

#include "Basic/ParallelRegion.h"

namespace kestrolin
{
void CopyRowsToColumns(const CSRMatrix<double>& A, CSCMatrix<double>& K)
{
  const int n = A.Rows();
  ParallelExceptionCarrier carrier;
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 1; i <= n; ++i)
  {
    carrier.Run([&] {
      const int length = A.Length(i);
      K.AllocateColumn(i, length);
      const int* columns = A.Indices(i);
      const double* values = A.Values(i);
      // Fetched only after AllocateColumn, which may replace the column's blocks.
      int* rows = K.Indices(i);
      double* target = K.Values(i);
      for (int k = 1; k <= length; ++k)
      {
        target[k] = values[k];
        rows[k] = columns[k];
      }
    });
  }
  carrier.Rethrow();
}
}
