#include "Container/Transpose.h"

#include "Basic/Trace.h"
#include "Container/Vector.h"

namespace kestrolin
{
namespace
{
// Scatters every entry (line i, index c) of `source` into row c of `target` as column i. Rows are
// filled from their last slot backwards (indices descending), then sorted ascending in parallel.
template <class Source>
void ScatterLines(const Source& source, CSRMatrix<double>& target)
{
  const int lines = source.Lines();
  const int rows = target.Rows();
  Vector<int> counter(rows);
  for (int c = 1; c <= rows; ++c)
    counter[c] = 0;
  for (int i = 1; i <= lines; ++i)
  {
    const int* indices = source.Indices(i);
    for (int k = 1; k <= source.Length(i); ++k)
      ++counter[indices[k]];
  }
  for (int c = 1; c <= rows; ++c)
    target.AllocateRow(c, counter[c]);
  for (int i = 1; i <= lines; ++i)
  {
    const int* indices = source.Indices(i);
    const double* values = source.Values(i);
    for (int k = 1; k <= source.Length(i); ++k)
    {
      const int c = indices[k];
      const int p = counter[c]--;
      target.Values(c)[p] = values[k];
      target.Indices(c)[p] = i;
    }
  }
  target.SortAllRows();
}
}

void Transpose(const CSRMatrix<double>& A, CSRMatrix<double>& T)
{
  try
  {
    ScatterLines(A, T);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void Convert(const CSCMatrix<double>& K, CSRMatrix<double>& R)
{
  try
  {
    ScatterLines(K, R);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}
}
