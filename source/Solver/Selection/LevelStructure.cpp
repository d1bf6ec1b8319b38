#include "Solver/Selection/LevelStructure.h"

namespace kestrolin
{
namespace
{
// A breadth-first search of the part of `start` over the free equations not yet searched
// (level[i] == 0), numbering the levels from `first`; `queue` receives the part's equations in
// the order reached. Returns the part's size; `widest` and `last` (an equation of the last level
// of least degree) describe it.
int Search(const CSRMatrix<double>& A, const Vector<bool>& fixed, int start, int first,
           Vector<int>& level, Vector<int>& queue, int& widest, int& depth, int& last)
{
  int head = 1, tail = 1;
  queue[tail++] = start;
  level[start] = first;
  widest = 0;
  int levelStart = 1, current = first;
  last = start;
  while (head < tail)
  {
    const int i = queue[head];
    if (level[i] != current)
    {
      widest = head - levelStart > widest ? head - levelStart : widest;
      levelStart = head;
      current = level[i];
      last = i;
    }
    ++head;
    if (A.Length(i) < A.Length(last) && level[i] == current)
      last = i;
    const int* columns = A.Indices(i);
    for (int k = 1; k <= A.Length(i); ++k)
    {
      const int j = columns[k];
      if (!fixed[j] && level[j] == 0)
      {
        level[j] = current + 1;
        queue[tail++] = j;
      }
    }
  }
  widest = head - levelStart > widest ? head - levelStart : widest;
  depth = current - first + 1;
  return tail - 1;
}
}

LevelStructure MeasureLevels(const CSRMatrix<double>& A, const Vector<bool>& fixed)
{
  const int n = A.Rows();
  LevelStructure structure;
  Vector<int> level(n);
  Vector<int> queue(n);
  for (int i = 1; i <= n; ++i)
    level[i] = 0;
  for (int start = 1; start <= n; ++start)
  {
    if (fixed[start] || level[start] != 0)
      continue;
    // A first search finds an equation far from `start`; the second, from there, gives the
    // levels. The first search's marks are cleared for it.
    int widest = 0, depth = 0, far = start;
    const int size = Search(A, fixed, start, 1, level, queue, widest, depth, far);
    for (int k = 1; k <= size; ++k)
      level[queue[k]] = 0;
    int unused = 0;
    Search(A, fixed, far, 1, level, queue, widest, depth, unused);
    structure.widest = widest > structure.widest ? widest : structure.widest;
    structure.depth = depth > structure.depth ? depth : structure.depth;
  }
  return structure;
}
}
