#include "Solver/Multigrid/Aggregation.h"

namespace kestrolin
{
namespace multigrid
{
namespace
{
// Marks of nodes not yet placed, and of nodes that joined an aggregate in phase 2 (which
// phase 2 does not let others join through them).
constexpr int kFree = -2;

// The growth of a phase-1 aggregate whose root has 5 or 6 strong neighbours, each of them at
// most 6: a 7-point stencil, where the root's neighbourhood is a small part of the cube around
// it. Each round claims the free nodes coupled to two or more nodes of the last round (the
// root's neighbours first): on a 7-point grid the first round fills the edges of the root's cube,
// the second its corners, as far as they are free. Roots with fewer neighbours (a 5-point grid,
// whose crosses coarsen its levels well) or more (denser stencils, block graphs, coarse levels)
// keep their neighbourhood.
constexpr int kGrowthDegreeFirst = 5;
constexpr int kGrowthDegreeLast = 6;
constexpr int kGrowthRounds = 2;

// True when node i has 5 or 6 strong neighbours, and none of them more than 6.
bool SevenPointNeighbourhood(const RowMatrix& S, int i)
{
  const int* start = S.Start();
  const int* column = S.Column();
  const int degree = start[i + 1] - start[i];
  if (degree < kGrowthDegreeFirst || degree > kGrowthDegreeLast)
    return false;
  for (int p = start[i]; p < start[i + 1]; ++p)
  {
    const int j = column[p];
    if (start[j + 1] - start[j] > kGrowthDegreeLast)
      return false;
  }
  return true;
}

// Grows aggregate a, whose last round is the nodes column[first … end − 1]. hits[] is zero on
// entry and on return; candidates[] and added[] are workspace of S.rows entries each.
void Grow(const RowMatrix& S, int first, int end, int a, int* aggregate, int* hits,
          int* candidates, int* added)
{
  const int* start = S.Start();
  const int* column = S.Column();
  int last = 0;
  for (int p = first; p < end; ++p)
    added[last++] = column[p];
  for (int round = 0; round < kGrowthRounds && last > 0; ++round)
  {
    int found = 0;
    for (int m = 0; m < last; ++m)
    {
      const int j = added[m];
      for (int p = start[j]; p < start[j + 1]; ++p)
      {
        const int k = column[p];
        if (aggregate[k] != kFree)
          continue;
        if (hits[k]++ == 0)
          candidates[found++] = k;
      }
    }
    last = 0;
    for (int c = 0; c < found; ++c)
    {
      const int k = candidates[c];
      if (hits[k] >= 2)
      {
        aggregate[k] = a;
        added[last++] = k;
      }
      hits[k] = 0;
    }
  }
}
}

int Aggregate(const RowMatrix& S, int* aggregate)
{
  const int n = S.rows;
  const int* start = S.Start();
  const int* column = S.Column();
  Vector<int> hits(n + 1), candidates(n + 1), added(n + 1);
  for (int i = 0; i < n; ++i)
    hits.Data()[i] = 0;
  for (int i = 0; i < n; ++i)
    aggregate[i] = start[i] == start[i + 1] ? kIsolated : kFree;
  int count = 0;
  // Phase 1: roots whose whole strong neighbourhood is free.
  for (int i = 0; i < n; ++i)
  {
    if (aggregate[i] != kFree)
      continue;
    bool untouched = true;
    for (int p = start[i]; p < start[i + 1] && untouched; ++p)
      untouched = aggregate[column[p]] == kFree;
    if (!untouched)
      continue;
    aggregate[i] = count;
    for (int p = start[i]; p < start[i + 1]; ++p)
      aggregate[column[p]] = count;
    if (SevenPointNeighbourhood(S, i))
      Grow(S, start[i], start[i + 1], count, aggregate, hits.Data(), candidates.Data(),
           added.Data());
    ++count;
  }
  // Phase 2: free nodes join a neighbouring phase-1 aggregate. A joiner is recorded as
  // −3 − aggregate until the phase ends, so that no node joins through it.
  for (int i = 0; i < n; ++i)
  {
    if (aggregate[i] != kFree)
      continue;
    for (int p = start[i]; p < start[i + 1]; ++p)
    {
      const int a = aggregate[column[p]];
      if (a >= 0)
      {
        aggregate[i] = -3 - a;
        break;
      }
    }
  }
  for (int i = 0; i < n; ++i)
    if (aggregate[i] <= -3)
      aggregate[i] = -3 - aggregate[i];
  // Phase 3: leftovers form new aggregates with their free strong neighbours.
  for (int i = 0; i < n; ++i)
  {
    if (aggregate[i] != kFree)
      continue;
    aggregate[i] = count;
    for (int p = start[i]; p < start[i + 1]; ++p)
      if (aggregate[column[p]] == kFree)
        aggregate[column[p]] = count;
    ++count;
  }
  return count;
}
}
}
