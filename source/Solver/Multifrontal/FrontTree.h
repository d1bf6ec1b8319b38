#pragma once

#include "Container/Vector.h"

namespace kestrolin
{
namespace frontal
{
// The fundamental supernodes of an elimination tree in postorder labels: runs of columns that
// form a chain in the tree and share their structure below the diagonal.
struct Supernodes
{
  int count = 0;
  Vector<int> first;  // count + 1: supernode s holds the columns first[s] .. first[s + 1] − 1
  Vector<int> of;     // n: the supernode of each column
  Vector<int> parent; // count: the supernodal tree, −1 for a root
  Vector<int> below;  // count: rows of L below the supernode's columns
};

// supernodes := the fundamental supernodes of the tree parent (postorder labels, n columns)
// whose columns of L have count[j] entries.
void FundamentalSupernodes(int n, const int* parent, const int* count, Supernodes& supernodes);

// forced[s] := 1 when supernode s holds i of a partner pair (i, j = partner[i]) with j the tree
// parent of i in another supernode, else 0; parent is the tree in the caller's labels, postOf
// maps them to postorder labels.
void PartnerPairs(int n, const int* partner, const int* parent, const int* postOf,
                  const Supernodes& supernodes, int* forced);

// group[s] := the top supernode of the front s joins in relaxed amalgamation (forced ones join
// their parent); columns[g] := the columns of the front of each top g.
void RelaxedAmalgamation(const Supernodes& supernodes, const int* forced, int* group,
                         int* columns);

// Numbers the fronts (the groups) in postorder of their tree, children in the order that keeps
// the factorization's stack of contribution blocks least (triangular blocks: s(s + 1)/2
// entries, else s²), and returns their number: frontOf[g] for each top g; front f has the columns frontColumn[f] .. frontColumn[f + 1] − 1,
// its parent frontParent[f] (−1 for a root) and its m indices at frontStart[f] ..
// frontStart[f + 1] − 1.
int NumberFronts(const Supernodes& supernodes, const int* group, const int* columns,
                 bool triangularBlocks, int* frontOf, Vector<int>& frontColumn,
                 Vector<int>& frontParent, Vector<long long>& frontStart);

// permutation[c] := the caller's column at place c of the internal order (the fronts in turn,
// each one's columns ascending in postorder), newOf its inverse; post[t] is the caller's
// column at postorder place t.
void InternalOrder(const int* post, const Supernodes& supernodes, const int* group,
                   const int* frontOf, int fronts, const int* frontColumn, int* permutation,
                   int* newOf);

// childList[childStart[f] .. childStart[f + 1] − 1] := the children of front f, ascending;
// subtreeFirst[f] := the first front of the subtree rooted at f.
void FrontChildren(int fronts, const int* frontParent, Vector<int>& childStart,
                   Vector<int>& childList, Vector<int>& subtreeFirst);
}
}
