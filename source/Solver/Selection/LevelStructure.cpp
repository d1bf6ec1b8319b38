#include "Solver/Selection/LevelStructure.h"

namespace kestrolin
{
namespace
{
// The graph of the groups: group v (1-based) stands for equations (v − 1)·size + 1 … v·size;
// its edges are the columns of its first free row, its weight its free equations. Groups of one
// equation keep no tables.
struct GroupGraph
{
  const CSRMatrix<double>& A;
  const Vector<bool>& fixed;
  int size;
  Vector<int> leads;   // the first free row of each group, 0 for a group without one
  Vector<int> weights; // the free equations of each group

  GroupGraph(const CSRMatrix<double>& A, const Vector<bool>& fixed, int size)
    : A(A), fixed(fixed), size(size), leads(size > 1 ? A.Rows() / size : 0),
      weights(size > 1 ? A.Rows() / size : 0)
  {
    for (int v = 1; v <= leads.Count(); ++v)
    {
      leads[v] = 0;
      weights[v] = 0;
      for (int i = (v - 1) * size + 1; i <= v * size; ++i)
        if (!fixed[i])
        {
          leads[v] = leads[v] == 0 ? i : leads[v];
          ++weights[v];
        }
    }
  }
  int Groups() const { return A.Rows() / size; }
  int Lead(int v) const { return size == 1 ? (fixed[v] ? 0 : v) : leads[v]; }
  int Weight(int v) const { return size == 1 ? 1 : weights[v]; }
  int Degree(int v) const { return A.Length(Lead(v)); }
  int GroupOf(int column) const { return size == 1 ? column : (column - 1) / size + 1; }
};

// A breadth-first search of the part of `start` over the groups not yet searched (level[v] == 0);
// `queue` receives the part's groups in the order reached. Returns the part's size in groups;
// `widest` (in free equations), `depth` and `far` (a group of least degree in the last level)
// describe it.
int Search(const GroupGraph& graph, int start, Vector<int>& level, Vector<int>& queue,
           int& widest, int& depth, int& far)
{
  int head = 1, tail = 1, width = 0, current = 1;
  queue[tail++] = start;
  level[start] = 1;
  widest = 0;
  far = start;
  while (head < tail)
  {
    const int v = queue[head++];
    if (level[v] != current)
    {
      widest = width > widest ? width : widest;
      width = 0;
      current = level[v];
      far = v;
    }
    width += graph.Weight(v);
    if (graph.Degree(v) < graph.Degree(far))
      far = v;
    const int row = graph.Lead(v);
    const int* columns = graph.A.Indices(row);
    for (int k = 1; k <= graph.A.Length(row); ++k)
    {
      if (graph.fixed[columns[k]])
        continue;
      const int w = graph.GroupOf(columns[k]);
      if (level[w] == 0)
      {
        level[w] = current + 1;
        queue[tail++] = w;
      }
    }
  }
  widest = width > widest ? width : widest;
  depth = current;
  return tail - 1;
}

// The free group of least degree (the first of them), where the search of its part starts; 0
// when every group is fixed.
int LeastDegreeGroup(const GroupGraph& graph)
{
  int least = 0;
  for (int v = 1; v <= graph.Groups(); ++v)
    if (graph.Lead(v) != 0 && (least == 0 || graph.Degree(v) < graph.Degree(least)))
      least = v;
  return least;
}
}

LevelStructure MeasureLevels(const CSRMatrix<double>& A, const Vector<bool>& fixed, int group)
{
  if (group < 1 || A.Rows() % group != 0)
    group = 1;
  const GroupGraph graph(A, fixed, group);
  const int groups = graph.Groups();
  LevelStructure structure;
  Vector<int> level(groups);
  Vector<int> queue(groups);
  for (int v = 1; v <= groups; ++v)
    level[v] = 0;
  // The part of the least-degree group first, then every other part from its first group. In
  // each, a first search finds a group far from the start (of least degree in its last level);
  // the second, from there, gives the levels: a pseudo-peripheral start, whose widest level is
  // about a separator whatever the numbering.
  for (int start = LeastDegreeGroup(graph), next = 1; start != 0;)
  {
    int widest = 0, depth = 0, far = start;
    const int size = Search(graph, start, level, queue, widest, depth, far);
    for (int k = 1; k <= size; ++k)
      level[queue[k]] = 0;
    Search(graph, far, level, queue, widest, depth, far);
    structure.widest = widest > structure.widest ? widest : structure.widest;
    structure.depth = depth > structure.depth ? depth : structure.depth;
    while (next <= groups && (graph.Lead(next) == 0 || level[next] != 0))
      ++next;
    start = next <= groups ? next : 0;
  }
  return structure;
}
}
