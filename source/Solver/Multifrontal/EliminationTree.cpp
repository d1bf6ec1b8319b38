#include "Solver/Multifrontal/EliminationTree.h"

#include <algorithm>

#include "Solver/Multifrontal/FrontalAllocation.h"

namespace kestrolin
{
namespace frontal
{
void EliminationTree(int n, const int* start, const int* adjacency, int* parent)
{
  // Each a_ij, j < i, links the root of j's current subtree to i; ancestor[] compresses the paths.
  Vector<int> ancestorVector(n + 1);
  int* ancestor = ancestorVector.Data();
  for (int i = 0; i < n; ++i)
  {
    parent[i] = -1;
    ancestor[i] = -1;
    for (int p = start[i]; p < start[i + 1]; ++p)
    {
      int j = adjacency[p];
      if (j >= i)
        continue;
      while (ancestor[j] != -1 && ancestor[j] != i)
      {
        const int up = ancestor[j];
        ancestor[j] = i;
        j = up;
      }
      if (ancestor[j] == -1)
      {
        ancestor[j] = i;
        parent[j] = i;
      }
    }
  }
}

int Postorder(int count, const int* parent, int* post)
{
  // Child lists (head, next), built from the last node down so that they read ascending; then a
  // depth-first walk from each root that emits a node when its children are done.
  Vector<int> headVector(count + 1), nextVector(count + 1), stackVector(count + 1);
  int* head = headVector.Data();
  int* next = nextVector.Data();
  int* stack = stackVector.Data();
  std::fill(head, head + count, -1);
  for (int j = count - 1; j >= 0; --j)
    if (parent[j] >= 0)
    {
      next[j] = head[parent[j]];
      head[parent[j]] = j;
    }
  int t = 0;
  for (int root = 0; root < count; ++root)
  {
    if (parent[root] != -1)
      continue;
    int top = 0;
    stack[top++] = root;
    while (top > 0)
    {
      const int j = stack[top - 1];
      if (head[j] >= 0)
      {
        const int child = head[j];
        head[j] = next[child];
        stack[top++] = child;
      }
      else
      {
        --top;
        post[t++] = j;
      }
    }
  }
  return t;
}

void PostorderLabels(int n, const int* parent, const int* post, int* postOf, int* postParent)
{
  for (int t = 0; t < n; ++t)
    postOf[post[t]] = t;
  for (int t = 0; t < n; ++t)
    postParent[t] = parent[post[t]] < 0 ? -1 : postOf[parent[post[t]]];
}

void ColumnCounts(int n, const int* start, const int* adjacency, const int* post,
                  const int* postOf, const int* parent, int* count)
{
  // Row i of L is the union of the tree paths from each a_ij, j < i, up towards i (its row
  // subtree); each column on it gains one entry. mark[j] = i once j is counted for row i.
  Vector<int> markVector(n + 1);
  int* mark = markVector.Data();
  for (int i = 0; i < n; ++i)
  {
    count[i] = 1;
    mark[i] = -1;
  }
  for (int i = 0; i < n; ++i)
  {
    mark[i] = i;
    const int o = post[i];
    for (int p = start[o]; p < start[o + 1]; ++p)
    {
      int j = postOf[adjacency[p]];
      while (j < i && mark[j] != i)
      {
        mark[j] = i;
        ++count[j];
        j = parent[j];
      }
    }
  }
}
}
}
