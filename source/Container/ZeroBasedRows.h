#pragma once

#include <limits.h>

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Container/CSRMatrix.h"
#include "Container/SparseRows.h"
#include "Container/Vector.h"

namespace kestrolin
{
// A 0-based copy of a CSRMatrix's rows in three tracked arrays, for the code that works on
// SparseRows views; with `values` false the pattern only (the view's value is null). Raises
// Memory::Exception, also for 2^31 − 1 entries or more, which int offsets cannot index.
struct ZeroBasedRows
{
  explicit ZeroBasedRows(const CSRMatrix<double>& A, bool values = true) : start(A.Rows() + 1)
  {
    const int n = A.Rows();
    long long entries = 0;
    for (int i = 1; i <= n; ++i)
      entries += A.Length(i);
    // The view's offsets are int: more entries cannot be indexed (and would wrap the count).
    if (entries >= INT_MAX)
    {
      TRACE("Throw: Memory::exception", "ZeroBasedRows::ZeroBasedRows");
      throw Memory::Exception();
    }
    column.Resize(static_cast<int>(entries) + 1);
    if (values)
      value.Resize(static_cast<int>(entries) + 1);
    int p = 0;
    start.Data()[0] = 0;
    for (int i = 1; i <= n; ++i)
    {
      for (int k = 1; k <= A.Length(i); ++k, ++p)
      {
        column.Data()[p] = A.Indices(i)[k] - 1;
        if (values)
          value.Data()[p] = A.Values(i)[k];
      }
      start.Data()[i] = p;
    }
  }

  SparseRows View() const
  {
    return {start.Count() - 1, start.Data(), column.Data(),
            value.Count() > 0 ? value.Data() : nullptr};
  }
  long long Entries() const { return start.Data()[start.Count() - 1]; }

  Vector<int> start;
  Vector<int> column;
  Vector<double> value;
};
}
