#pragma once

#include <string.h>

#include "Basic/ParallelRegion.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// Makes `copy` an entry-for-entry copy of `source`. A copy that already has the source's row count
// keeps its row table, and every row whose length is unchanged keeps its blocks, so copying a
// system of unchanged structure allocates nothing. Rows are copied on `threads` threads.
template <class T>
void CopyMatrix(const CSRMatrix<T>& source, CSRMatrix<T>& copy, int threads)
{
  const int n = source.Rows();
  if (copy.Rows() != n || copy.Columns() != source.Columns())
    copy.Resize(n, source.Columns());
  ParallelExceptionCarrier carrier;
#pragma omp parallel for num_threads(threads) schedule(guided)
  for (int i = 1; i <= n; ++i)
    carrier.Run([&] {
      const int length = source.Length(i);
      copy.AllocateRow(i, length);
      if (length == 0)
        return;
      memcpy(copy.Indices(i) + 1, source.Indices(i) + 1, sizeof(int) * length);
      memcpy(copy.Values(i) + 1, source.Values(i) + 1, sizeof(T) * length);
    });
  carrier.Rethrow();
}

// Makes `copy` an element-for-element copy of `source`, reallocating only when the counts differ.
template <class T>
void CopyVector(const Vector<T>& source, Vector<T>& copy)
{
  if (copy.Count() != source.Count())
    copy.Resize(source.Count());
  if (source.Count() > 0)
    memcpy(copy.Data(), source.Data(), sizeof(T) * source.Count());
}
}
