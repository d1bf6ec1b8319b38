#include "Solver/Multifrontal/EliminationTree.h"

#include <algorithm>


namespace kestrolin
{
namespace frontal
{
void EliminationTree(int n, const int* start, const int* adjacency, int* parent, int* ancestor)
{
  // Each a_ij, j < i, links the root of j's current subtree to i; ancestor[] compresses the paths.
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

int Postorder(int count, const int* parent, int* post, int* work)
{
  // Child lists (head, next), built from the last node down so that they read ascending.
  int* head = work;
  int* next = work + count;
  std::fill(head, head + count, -1);
  for (int j = count - 1; j >= 0; --j)
    if (parent[j] >= 0)
    {
      next[j] = head[parent[j]];
      head[parent[j]] = j;
    }
  return PostorderOfLists(count, parent, head, next, post, work + 2LL * count);
}

int PostorderOfLists(int count, const int* parent, int* head, const int* next, int* post,
                     int* stack)
{
  // A depth-first walk from each root that emits a node when its children are done.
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

namespace
{
// Whether column j is a leaf of row i's subtree (j < i and no earlier column of j's subtree was
// met in row i): the skeleton entries. Returns the kind, 0 none, 1 row i's first leaf, 2 a later
// one, and for 2 in q the least common ancestor of j and the previous leaf of row i, found in the
// ancestor forest with path compression.
int Leaf(int i, int j, const int* first, int* maxFirst, int* previousLeaf, int* ancestor, int& q)
{
  if (i <= j || first[j] <= maxFirst[i])
    return 0;
  maxFirst[i] = first[j];
  const int previous = previousLeaf[i];
  previousLeaf[i] = j;
  if (previous == -1)
    return 1;
  for (q = previous; q != ancestor[q]; q = ancestor[q])
  {
  }
  for (int s = previous; s != q;)
  {
    const int up = ancestor[s];
    ancestor[s] = q;
    s = up;
  }
  return 2;
}
}

void ColumnCounts(int n, const int* start, const int* adjacency, const int* post,
                  const int* postOf, const int* parent, int* count, int* work)
{
  // Gilbert, Ng and Peyton in postorder labels: count[j] starts as the number of row subtrees
  // j is a leaf of (1 for a leaf of the tree, for its diagonal), less one for each child; where
  // two leaves of one row subtree meet, their least common ancestor q loses one. The sums over
  // each subtree are then |L(:, j)|. Time O(nnz(A)·α(n)).
  int* first = work;
  int* maxFirst = work + n;
  int* previousLeaf = work + 2LL * n;
  int* ancestor = work + 3LL * n;
  // first[j]: the first label of j's subtree (its postorder place of a first descendant).
  for (int j = 0; j < n; ++j)
  {
    first[j] = -1;
    maxFirst[j] = -1;
    previousLeaf[j] = -1;
    ancestor[j] = j;
  }
  for (int k = 0; k < n; ++k)
  {
    count[k] = first[k] == -1 ? 1 : 0;
    for (int j = k; j != -1 && first[j] == -1; j = parent[j])
      first[j] = k;
  }
  for (int j = 0; j < n; ++j)
  {
    if (parent[j] != -1)
      --count[parent[j]];
    const int o = post[j];
    for (int p = start[o]; p < start[o + 1]; ++p)
    {
      int q = 0;
      const int kind = Leaf(postOf[adjacency[p]], j, first, maxFirst, previousLeaf, ancestor, q);
      if (kind >= 1)
        ++count[j];
      if (kind == 2)
        --count[q];
    }
    if (parent[j] != -1)
      ancestor[j] = parent[j];
  }
  for (int j = 0; j < n; ++j)
    if (parent[j] != -1)
      count[parent[j]] += count[j];
}

void TreeAndColumnCounts(int n, const int* start, const int* adjacency, int* parent, int* post,
                         int* postOf, int* postParent, int* count, int* work)
{
  EliminationTree(n, start, adjacency, parent, work);
  Postorder(n, parent, post, work);
  PostorderLabels(n, parent, post, postOf, postParent);
  ColumnCounts(n, start, adjacency, post, postOf, postParent, count, work);
}
}
}
