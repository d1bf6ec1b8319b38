#pragma once

#include <omp.h>
#include <sched.h>

#include <algorithm>

#include "Basic/Log.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Factorization/FillSupport.h"
#include "Solver/Factorization/ReadyColumns.h"
#include "Solver/Factorization/SupernodalTiles.h"
#include "Solver/Factorization/Supernodes.h"
#include "Solver/Factorization/YieldingBarrier.h"

namespace kestrolin
{
namespace supernodal
{
// Scratch of one thread: the position of each row in the current supernode (valid where
// stamp = that supernode), the source supernodes found for it, and the pointer tables of an update.
struct Scratch
{
  Vector<int> position, stamp, at;
  Vector<int> sources;
  Vector<const double*> a, b;
  Vector<double*> target;

  void Create(int n, int supernodes, int width)
  {
    position.Resize(n);
    stamp.Resize(n);
    at.Resize(n);
    sources.Resize(supernodes);
    a.Resize(width);
    b.Resize(width);
    target.Resize(n);
    for (int i = 1; i <= n; ++i)
      stamp[i] = 0;
  }
};
}

template <>
struct ElementName<supernodal::Scratch>
{
  static constexpr const char* text = "struct Scratch";
};

// The scheduler of the supernodal fills: the supernodal tree's independent subtrees on separate
// threads, then its trailing path shared among the threads column range by column range.
namespace supernodal
{
// The factorization by supernodes: Kind supplies the panels (the column-stored matrices that
// receive the values), their start values and the elimination of one column.
//   Cholesky / LDLᵀ: one panel, Lt.   LU: two panels, the columns of L and the rows of U.
template <class Kind>
class SupernodalFactor
{
public:
  SupernodalFactor(Kind& kind, const CSRMatrix<double>& pattern, int threads)
    : kind(kind), pattern(pattern), threads(threads), nodes(pattern), scratch(threads)
  {
    int width = 1;
    for (int s = 1; s <= nodes.count; ++s)
      width = std::max(width, nodes.first[s + 1] - nodes.first[s]);
    for (int t = 1; t <= threads; ++t)
      scratch[t].Create(pattern.Rows(), nodes.count, width);
    FindSources();
  }

  void Run()
  {
    const int n = pattern.Rows();
    // The length of row j of L is the number of columns of the pattern that hold row j.
    long long work = 0;
    {
      Vector<int> rowLength(n);
      for (int j = 1; j <= n; ++j)
        rowLength[j] = 0;
      for (int j = 1; j <= n; ++j)
      {
        const int* rows = pattern.Indices(j);
        for (int q = 1; q <= pattern.Length(j); ++q)
          ++rowLength[rows[q]];
      }
      for (int j = 1; j <= n; ++j)
        work += static_cast<long long>(pattern.Length(j)) * (rowLength[j] + 16);
    }
    if (threads <= 1 || work < 200000 || nodes.count < 2)
    {
      for (int s = 1; s <= nodes.count; ++s)
      {
        Factor(s, scratch[1]);
        for (int j = nodes.first[s]; j < nodes.first[s + 1]; ++j)
          LogProgress(j);
      }
      return;
    }
    RunParallel();
  }

private:
  // The trailing path of the supernodal tree: the supernodes from the returned one to the last
  // each have the next as parent (under a nested dissection, the top separators). Their columns
  // are shared out among the threads; the supernodes before them go whole to one thread each.
  int TrailingPath() const
  {
    int s = nodes.count;
    while (s > 1 && nodes.parent[s - 1] == s)
      --s;
    return s;
  }

  // Supernodes before the path as their children finish, each whole on one thread; then the
  // path, one supernode after the other, with all threads. Thread 0 logs the progress.
  void RunParallel()
  {
    const int count = nodes.count, path = TrailingPath(), before = path - 1;
    Vector<int> waiting(count);
    ReadyColumns ready(threads, count);
    for (int s = 1; s <= count; ++s)
      waiting[s] = 0;
    for (int s = 1; s <= before; ++s)
      if (nodes.parent[s] != 0 && nodes.parent[s] <= before)
        ++waiting[nodes.parent[s]];
    int leaves = 0;
    for (int s = 1; s <= before; ++s)
      leaves += waiting[s] == 0 ? 1 : 0;
    for (int s = before, seen = leaves; s >= 1; --s)
      if (waiting[s] == 0)
        ready.Push(static_cast<int>(static_cast<long long>(--seen) * threads / leaves), s);
    int finished = 0, columns = 0;
    const int n = pattern.Rows();
    YieldingBarrier barrier(threads);
#pragma omp parallel num_threads(threads)
    {
      const int thread = omp_get_thread_num();
      Scratch& work = scratch[thread + 1];
      int mark = 1000;
      while (before > 0)
      {
        const int s = ready.Pop(thread);
        if (s == 0)
        {
          if (__atomic_load_n(&finished, __ATOMIC_ACQUIRE) == before)
            break;
          sched_yield();
          continue;
        }
        Factor(s, work);
        const int parent = nodes.parent[s];
        if (parent != 0 && parent <= before &&
            __atomic_sub_fetch(&waiting[parent], 1, __ATOMIC_ACQ_REL) == 0)
          ready.Push(thread, parent);
        __atomic_add_fetch(&columns, nodes.first[s + 1] - nodes.first[s], __ATOMIC_RELAXED);
        __atomic_add_fetch(&finished, 1, __ATOMIC_RELEASE);
        if (thread == 0)
          for (const int done = __atomic_load_n(&columns, __ATOMIC_RELAXED); mark <= done; mark += 1000)
            LogProgress(mark);
      }
      barrier.Wait();
      for (int s = path; s <= count; ++s)
      {
        if (Shared(s))
          FactorShared(s, thread, work, barrier);
        else
        {
          if (thread == 0)
            Factor(s, work);
          barrier.Wait();
        }
        if (thread == 0)
          for (; mark < nodes.first[s + 1]; mark += 1000)
            LogProgress(mark);
      }
      if (thread == 0)
        for (; mark <= n; mark += 1000)
          LogProgress(mark);
    }
  }

  // Supernode s by one thread: start values, the updates by every earlier supernode that
  // touches it in ascending order, then its own columns.
  void Factor(int s, Scratch& work)
  {
    const int j0 = nodes.first[s], j1 = nodes.first[s + 1] - 1;
    Prepare(s, j0, j1, work);
    const int sources = Sources(s, work);
    for (int q = 1; q <= sources; ++q)
      UpdateFrom(work.sources[q], s, j0, j1, work);
    for (int b0 = j0; b0 <= j1; b0 += block)
    {
      const int b1 = std::min(j1, b0 + block - 1);
      EliminateBlock(j0, b0, b1);
      if (b1 < j1)
        UpdateByBlock(s, b0, b1, b1 + 1, j1, work);
    }
  }

  // Supernode s by all threads (called by each): every thread takes a contiguous range of the
  // target columns for the start values and the updates by other supernodes; then block by
  // block thread 0 eliminates the block and the threads share the update of the later columns.
  // Each entry still receives its subtractions in ascending k: a column has one owner per
  // phase, and barriers separate the phases.
  void FactorShared(int s, int thread, Scratch& work, YieldingBarrier& barrier)
  {
    const int j0 = nodes.first[s], j1 = nodes.first[s + 1] - 1;
    int c0, c1;
    Range(j0, j1, thread, c0, c1);
    Prepare(s, c0, c1, work);
    if (c0 <= c1)
    {
      const int sources = Sources(s, work);
      for (int q = 1; q <= sources; ++q)
        UpdateFrom(work.sources[q], s, c0, c1, work);
    }
    barrier.Wait();
    for (int b0 = j0; b0 <= j1; b0 += block)
    {
      const int b1 = std::min(j1, b0 + block - 1);
      if (thread == 0)
        EliminateBlock(j0, b0, b1);
      barrier.Wait();
      if (b1 == j1)
        break;
      Range(b1 + 1, j1, thread, c0, c1);
      if (c0 <= c1)
        UpdateByBlock(s, b0, b1, c0, c1, work);
      barrier.Wait();
    }
  }

  // Whether supernode s is large enough to share out: its blocks cost a few barriers each.
  bool Shared(int s) const
  {
    const long long width = nodes.first[s + 1] - nodes.first[s];
    return width * pattern.Length(nodes.first[s]) >= 128 * 128;
  }

  // The columns from .. to of `threads` contiguous ranges of about equal work (a column's work
  // grows with its length) that `thread` takes; c0 > c1 when it takes none.
  void Range(int from, int to, int thread, int& c0, int& c1) const
  {
    long long total = 0;
    for (int c = from; c <= to; ++c)
      total += pattern.Length(c);
    // Column c goes to the thread in whose share the work before it falls.
    c0 = to + 1;
    c1 = to;
    long long before = 0;
    for (int c = from; c <= to; ++c)
    {
      const long long owner = std::min<long long>(threads - 1, before * threads / total);
      if (owner == thread && c0 > to)
        c0 = c;
      if (owner > thread)
      {
        c1 = c - 1;
        break;
      }
      before += pattern.Length(c);
    }
  }

  // The row positions of supernode s for this thread, and the start values of columns c0 .. c1.
  void Prepare(int s, int c0, int c1, Scratch& work)
  {
    const int j0 = nodes.first[s];
    const int* rows = pattern.Indices(j0);
    const int height = pattern.Length(j0);
    for (int p = 1; p <= height; ++p)
    {
      work.position[rows[p]] = p;
      work.stamp[rows[p]] = s;
    }
    for (int c = c0; c <= c1; ++c)
      kind.Start(c, c - j0 + 1, height, rows, work.position.View(), work.stamp.View(), s);
  }

  // For every supernode s, the supernodes whose columns (k < first[s]) hold a row of s:
  // sourceList[sourceStart[s] .. sourceStart[s + 1] − 1], ascending. A supernode's rows below
  // its own columns are those of its first column, ascending, so the supernodes they fall in
  // come in runs.
  void FindSources()
  {
    const int count = nodes.count;
    sourceStart.Resize(count + 1);
    Vector<long long> at(count);
    for (int s = 1; s <= count + 1; ++s)
      sourceStart[s] = 0;
    for (int pass = 1; pass <= 2; ++pass)
    {
      if (pass == 2)
      {
        long long end = 1;
        for (int s = 1; s <= count; ++s)
        {
          const long long length = sourceStart[s];
          sourceStart[s] = end;
          end += length;
        }
        sourceStart[count + 1] = end;
        sourceList.Resize(std::max(1LL, end - 1));
        for (int s = 1; s <= count; ++s)
          at[s] = sourceStart[s];
      }
      for (int from = 1; from <= count; ++from)
      {
        const int k0 = nodes.first[from], width = nodes.first[from + 1] - k0;
        const int* rows = pattern.Indices(k0);
        const int height = pattern.Length(k0);
        int last = 0;
        for (int r = width + 1; r <= height; ++r)
        {
          const int to = nodes.of[rows[r]];
          if (to == last)
            continue;
          last = to;
          if (pass == 1)
            ++sourceStart[to];
          else
            sourceList[at[to]++] = from;
        }
      }
    }
  }

  // The supernodes of columns k < j0 in the rows j0 .. j1 of L, ascending, into work.sources.
  int Sources(int s, Scratch& work)
  {
    int count = 0;
    for (long long q = sourceStart[s]; q < sourceStart[s + 1]; ++q)
      work.sources[++count] = sourceList[q];
    return count;
  }

  // Supernode `from` (all finished) updates the columns c0 .. c1 of supernode `to`.
  void UpdateFrom(int from, int to, int c0, int c1, Scratch& work)
  {
    const int k0 = nodes.first[from], width = nodes.first[from + 1] - k0;
    const int* rows = pattern.Indices(k0);
    const int height = pattern.Length(k0);
    const int j0 = nodes.first[to];
    const int firstColumn = LowerBound(rows, width + 1, height, c0);
    const int endColumn = LowerBound(rows, firstColumn, height, c1 + 1);
    if (firstColumn == endColumn)
      return;
    for (int r = firstColumn; r <= height; ++r)
      work.at[r] = work.position[rows[r]];
    Update u{work.a.View() + 1, work.b.View() + 1, nullptr, width,
             work.target.View(), work.at.View(), firstColumn, endColumn, height};
    for (int panel = 0; panel < Kind::panels; ++panel)
    {
      for (int q = 0; q < width; ++q)
      {
        work.a[q + 1] = kind.Column(panel, k0, q);
        work.b[q + 1] = kind.Column(Kind::panels - 1 - panel, k0, q);
      }
      for (int t = firstColumn; t < endColumn; ++t)
        work.target[t] = kind.Column(panel, j0, rows[t] - j0);
      u.weight = kind.Weights(k0);
      if (u.weight != nullptr)
        Apply<true>(u);
      else
        Apply<false>(u);
    }
  }

  // Columns b0 .. b1 of the supernode starting at j0, all updated by everything before b0:
  // column by column, each first updated by the block's earlier columns, then eliminated.
  void EliminateBlock(int j0, int b0, int b1)
  {
    const int height = pattern.Length(j0);
    for (int c = b0; c <= b1; ++c)
    {
      for (int k = b0; k < c; ++k)
        kind.Axpy(j0, k, c, height);
      kind.Pivot(j0, c, height);
    }
  }

  // The eliminated columns b0 .. b1 of supernode s update its columns c0 .. c1 (> b1).
  void UpdateByBlock(int s, int b0, int b1, int c0, int c1, Scratch& work)
  {
    const int j0 = nodes.first[s];
    const int height = pattern.Length(j0);
    for (int r = c0 - j0 + 1; r <= height; ++r)
      work.at[r] = r;
    Update u{work.a.View() + 1, work.b.View() + 1, nullptr, b1 - b0 + 1,
             work.target.View(), work.at.View(), c0 - j0 + 1, c1 - j0 + 2, height};
    for (int panel = 0; panel < Kind::panels; ++panel)
    {
      for (int k = b0; k <= b1; ++k)
      {
        work.a[k - b0 + 1] = kind.Column(panel, j0, k - j0);
        work.b[k - b0 + 1] = kind.Column(Kind::panels - 1 - panel, j0, k - j0);
      }
      for (int c = c0; c <= c1; ++c)
        work.target[c - j0 + 1] = kind.Column(panel, j0, c - j0);
      u.weight = kind.Weights(b0);
      if (u.weight != nullptr)
        Apply<true>(u);
      else
        Apply<false>(u);
    }
  }

  static constexpr int block = 32;

  void LogProgress(int j)
  {
    if (logLevel >= 2 && j % 1000 == 0)
      Log(2, "-Column: %7i", j);
  }

public:
  const Supernodes& Nodes() const { return nodes; }

private:
  Kind& kind;
  const CSRMatrix<double>& pattern;
  int threads;
  Supernodes nodes;
  Vector<Scratch> scratch;
  // Pairs of supernodes, which may pass 2^31 where the factor does.
  Vector<long long> sourceStart;
  LongVector<int> sourceList;
};
}
}
