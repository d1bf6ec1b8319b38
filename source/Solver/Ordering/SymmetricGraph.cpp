#include "Solver/Ordering/SymmetricGraph.h"

#include "Container/SparseRows.h"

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
  // The total is even, so the largest one accepted is 2^31 − 2, and the final offset, entries + 1,
  // still fits an int.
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
    // From here fill[i] is the next free slot of vertex i, no longer its degree. With entries
    // (1,2) and (2,1) the offsets are 1, 3, 5 and the scatter leaves 2 2 | 1 1, which compaction
    // cuts to 2 | 1.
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
    // Overwriting start[i] is harmless: both old bounds are already read, and write never runs
    // ahead of p.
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

namespace
{
int VertexOf(const int* vertexOf, int i) { return vertexOf != nullptr ? vertexOf[i] : i; }
}

void BuildSymmetricPattern(const SparseRows& A, const int* vertexOf, int vertices,
                           Vector<int>& start, Vector<int>& adjacency)
{
  const int n = A.n;
  Vector<int> degree(vertices + 1);
  int* d = degree.Data();
  for (int v = 0; v <= vertices; ++v)
    d[v] = 0;
  long long entries = 0;
  for (int i = 0; i < n; ++i)
    for (int p = A.start[i]; p < A.start[i + 1]; ++p)
    {
      const int u = VertexOf(vertexOf, i), w = VertexOf(vertexOf, A.column[p]);
      if (u != w)
      {
        ++d[u];
        ++d[w];
        entries += 2;
      }
    }
  // Both directions of every entry, before repeats go, must have int offsets (as METIS and AMD
  // read them).
  if (entries >= (1ll << 31) - 1)
  {
    TRACE("Throw: Memory::exception", "BuildSymmetricPattern");
    throw Memory::Exception();
  }
  // Both directions of every entry, repeats included, then repeats squeezed out in place.
  start.Resize(vertices + 1);
  int* s = start.Data();
  s[0] = 0;
  for (int v = 0; v < vertices; ++v)
    s[v + 1] = s[v] + d[v];
  adjacency.Resize(s[vertices] + 1);
  int* a = adjacency.Data();
  for (int v = 0; v < vertices; ++v)
    d[v] = s[v];
  for (int i = 0; i < n; ++i)
    for (int p = A.start[i]; p < A.start[i + 1]; ++p)
    {
      const int u = VertexOf(vertexOf, i), w = VertexOf(vertexOf, A.column[p]);
      if (u != w)
      {
        a[d[u]++] = w;
        a[d[w]++] = u;
      }
    }
  Vector<int> seen(vertices + 1);
  int* mark = seen.Data();
  for (int v = 0; v < vertices; ++v)
    mark[v] = -1;
  int kept = 0;
  for (int v = 0; v < vertices; ++v)
  {
    const int from = s[v], to = s[v + 1];
    s[v] = kept;
    for (int p = from; p < to; ++p)
      if (mark[a[p]] != v)
      {
        mark[a[p]] = v;
        a[kept++] = a[p];
      }
  }
  s[vertices] = kept;
}
}
