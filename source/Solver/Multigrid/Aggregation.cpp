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
}

int Aggregate(const RowMatrix& S, int* aggregate)
{
  const int n = S.rows;
  const int* start = S.Start();
  const int* column = S.Column();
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
