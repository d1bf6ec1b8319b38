#include "Solver/Ordering/SymmetricGraph.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"

namespace kestrolin
{
void BuildSymmetricGraph(const CSRMatrix<double>& matrix, Vector<int>& start, Vector<int>& adjacency)
{
  const int n = matrix.Rows();
  // Degree bound: every stored off-diagonal (i, j) counts once for i and once for j.
  Vector<int> fill(n + 1);
  for (int i = 1; i <= n + 1; ++i)
    fill[i] = 0;
  long long entries = 0;
  for (int i = 1; i <= n; ++i)
  {
    const int* columns = matrix.Indices(i);
    for (int k = 1; k <= matrix.Length(i); ++k)
      if (columns[k] != i)
      {
        ++fill[i];
        ++fill[columns[k]];
        entries += 2;
      }
  }
  if (entries >= (1ll << 31))
  {
    TRACE("Throw: Memory::exception", "BuildSymmetricGraph");
    throw Memory::Exception();
  }
  start.Resize(n + 1);
  adjacency.Resize(static_cast<int>(entries));
  // Scatter: row i's own entries and the mirrors of the rows before it, in row order.
  start[1] = 1;
  for (int i = 1; i <= n; ++i)
  {
    start[i + 1] = start[i] + fill[i];
    fill[i] = start[i];
  }
  for (int i = 1; i <= n; ++i)
  {
    const int* columns = matrix.Indices(i);
    for (int k = 1; k <= matrix.Length(i); ++k)
    {
      const int j = columns[k];
      if (j == i)
        continue;
      adjacency[fill[i]++] = j;
      adjacency[fill[j]++] = i;
    }
  }
  // Compact: keep the first occurrence of every neighbour (fill[j] now marks the last vertex
  // that listed j).
  for (int j = 1; j <= n; ++j)
    fill[j] = 0;
  int write = 1;
  for (int i = 1; i <= n; ++i)
  {
    const int from = start[i], to = start[i + 1];
    start[i] = write;
    for (int p = from; p < to; ++p)
    {
      const int j = adjacency[p];
      if (fill[j] == i)
        continue;
      fill[j] = i;
      adjacency[write++] = j;
    }
  }
  start[n + 1] = write;
}
}
