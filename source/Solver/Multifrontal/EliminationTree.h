#pragma once

#include "Container/SparseRows.h"
#include "Container/Vector.h"

namespace kestrolin
{
namespace frontal
{
// A node outside the forest in the parent arrays Postorder reads.
const int notInTree = -2;

// parent[j] := the parent of column j in the elimination tree of the symmetric pattern
// (start, adjacency), −1 for a root. Each step takes its scratch from the caller in `work` (n
// ints here, 3·count + 1 for Postorder, 4·n + 1 for ColumnCounts).
void EliminationTree(int n, const int* start, const int* adjacency, int* parent, int* work);

// post[t] := the t-th node of the postorder of the forest parent[0 .. count − 1] (−1 for a root,
// notInTree for a node left out), roots and children ascending; returns the number of nodes
// placed.
int Postorder(int count, const int* parent, int* post, int* work);
// The same with the children of node j given as the list head[j], next[head[j]], … (−1 ends
// it), in the order to visit them; head is used up, stack holds count ints.
int PostorderOfLists(int count, const int* parent, int* head, const int* next, int* post,
                     int* stack);

// postOf[j] := the place of node j in the postorder post; postParent[t] := the parent of node
// post[t] in postorder labels (−1 for a root).
void PostorderLabels(int n, const int* parent, const int* post, int* postOf, int* postParent);

// count[j] := |L(:, j)| (diagonal included) for the tree parent in postorder labels: column j
// of the pattern (start, adjacency) is column post[j] of it, postOf its inverse.
void ColumnCounts(int n, const int* start, const int* adjacency, const int* post,
                  const int* postOf, const int* parent, int* count, int* work);

// The four steps above in turn on the pattern (start, adjacency): parent, post, postOf,
// postParent and count (n + 1 entries each), with work of 4·n + 1 ints.
void TreeAndColumnCounts(int n, const int* start, const int* adjacency, int* parent, int* post,
                         int* postOf, int* postParent, int* count, int* work);
}
}
