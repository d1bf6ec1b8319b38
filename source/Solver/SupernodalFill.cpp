#include "Solver/SupernodalFill.h"

#include <math.h>
#include <omp.h>
#include <sched.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "Basic/Log.h"
#include "Solver/FillSupport.h"
#include "Solver/ReadyColumns.h"

template <>
struct ElementName<double*>
{
  static constexpr const char* text = "double *";
};
template <>
struct ElementName<const double*>
{
  static constexpr const char* text = "const double *";
};

bool supernodalWideVectors = __builtin_cpu_supports("avx");

bool ClosedUnderElimination(const CSRMatrix<double>& Lt)
{
  const int n = Lt.Rows();
  for (int k = 1; k <= n; ++k)
  {
    const int m = Lt.Length(k);
    if (m < 3)
      continue;
    // Rows 3 .. m of column k must all appear in column p = row 2 (past its diagonal).
    const int* rows = Lt.Indices(k);
    const int* parent = Lt.Indices(rows[2]);
    const int length = Lt.Length(rows[2]);
    int q = 2;
    for (int t = 3; t <= m; ++t)
    {
      while (q <= length && parent[q] < rows[t])
        ++q;
      if (q > length || parent[q] != rows[t])
        return false;
    }
  }
  return true;
}

namespace
{
typedef double Pair __attribute__((vector_size(16)));

inline Pair Load(const double* at)
{
  Pair v;
  memcpy(&v, at, sizeof v);
  return v;
}

inline Pair Splat(double x) { return Pair{x, x}; }

// A barrier for the threads of one region that yields the processor while it waits, so that on
// a machine busier than its cores a waiting thread does not hold up the one it waits for.
class YieldingBarrier
{
public:
  explicit YieldingBarrier(int threads) : threads(threads) {}

  void Wait()
  {
    const int generation = __atomic_load_n(&passed, __ATOMIC_ACQUIRE);
    if (__atomic_add_fetch(&arrived, 1, __ATOMIC_ACQ_REL) == threads)
    {
      __atomic_store_n(&arrived, 0, __ATOMIC_RELAXED);
      __atomic_store_n(&passed, generation + 1, __ATOMIC_RELEASE);
      return;
    }
    for (int spins = 0; __atomic_load_n(&passed, __ATOMIC_ACQUIRE) == generation; ++spins)
      if (spins > 64)
        sched_yield();
  }

private:
  int threads;
  int arrived = 0;
  int passed = 0;
};

// Runs of consecutive columns j0 .. j1 in which column c + 1 has the pattern of column c without
// c itself, so that they form a dense lower trapezoid over the rows of column j0. A supernode's
// parent holds the first row below its trapezoid's top block; it is finished after all its
// children.
struct Supernodes
{
  int count = 0;
  Vector<int> first;  // first column of each supernode; first[count + 1] = n + 1
  Vector<int> of;     // supernode of each column
  Vector<int> parent; // 0 for a root

  explicit Supernodes(const CSRMatrix<double>& Lt) : first(Lt.Rows() + 1), of(Lt.Rows()), parent(Lt.Rows())
  {
    const int n = Lt.Rows();
    for (int j = 1; j <= n; ++j)
    {
      if (j == 1 || !Continues(Lt, j - 1))
        first[++count] = j;
      of[j] = count;
    }
    first[count + 1] = n + 1;
    for (int s = 1; s <= count; ++s)
    {
      const int width = first[s + 1] - first[s];
      const int height = Lt.Length(first[s]);
      parent[s] = height > width ? of[Lt.Indices(first[s])[width + 1]] : 0;
    }
  }

  static bool Continues(const CSRMatrix<double>& Lt, int c)
  {
    const int m = Lt.Length(c);
    return m >= 2 && Lt.Indices(c)[2] == c + 1 && Lt.Length(c + 1) == m - 1 &&
           memcmp(Lt.Indices(c) + 2, Lt.Indices(c + 1) + 1, sizeof(int) * (m - 1)) == 0;
  }
};

// The entries A(i, j) with i ≥ j, seen from column j: rows[start[j] .. start[j + 1] − 1] with
// their values. Of equal indices in a row only the first counts, as FindInRow finds it.
struct LowerOfA
{
  Vector<int> start, rows;
  Vector<double> values;

  explicit LowerOfA(const CSRMatrix<double>& A) : start(A.Rows() + 1)
  {
    const int n = A.Rows();
    for (int j = 1; j <= n + 1; ++j)
      start[j] = 0;
    int total = 0;
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= A.Length(i); ++k)
        if (Counts(A, i, k))
        {
          ++start[A.Indices(i)[k]];
          ++total;
        }
    rows.Resize(total);
    values.Resize(total);
    int end = 1;
    for (int j = 1; j <= n; ++j)
    {
      end += start[j];
      start[j] = end;
    }
    start[n + 1] = end;
    for (int i = n; i >= 1; --i)
      for (int k = A.Length(i); k >= 1; --k)
        if (Counts(A, i, k))
        {
          const int at = --start[A.Indices(i)[k]];
          rows[at] = i;
          values[at] = A.Values(i)[k];
        }
  }

  static bool Counts(const CSRMatrix<double>& A, int i, int k)
  {
    const int* columns = A.Indices(i);
    return columns[k] <= i && columns[k] >= 1 && (k == 1 || columns[k - 1] != columns[k]);
  }
};

// One update of a block of target columns by a run of finished source columns, in the positions
// of the source supernode's rows: for every source row r ≥ s and target column s,
//   T(r, s) −= a_k(r)·b_k(s) [·weight_k], for k = 0 .. columns − 1 ascending,
// where T(r, s) is target[s][at[r]]. Source columns are indexable by source position.
struct Update
{
  const double* const* a;
  const double* const* b;
  const double* weight; // nullptr: no weight
  int columns;
  double* const* target;
  const int* at;
  int firstColumn, endColumn; // target columns: source positions firstColumn .. endColumn − 1
  int lastRow;                // rows: source positions firstColumn .. lastRow
};

// Source columns per pass: a chunk of rows of them stays in cache across the column tiles.
constexpr int chunk = 96;

template <bool Weighted>
inline void UpdateEntry(const Update& u, int r, int s, int kFrom, int kTo)
{
  double& t = u.target[s][u.at[r]];
  double v = t;
  for (int k = kFrom; k < kTo; ++k)
    if (Weighted)
      v -= u.a[k][r] * u.b[k][s] * u.weight[k];
    else
      v -= u.a[k][r] * u.b[k][s];
  t = v;
}

// Rows r .. r + 3 against columns s .. s + Width − 1, each of the 4·Width entries in registers
// through the whole run of k (the sums stay per entry and in k order).
template <bool Weighted, int Width>
inline void UpdateTile(const Update& u, int r, int s, int kFrom, int kTo)
{
  Pair c0[Width], c1[Width];
  const int t0 = u.at[r], t1 = u.at[r + 1], t2 = u.at[r + 2], t3 = u.at[r + 3];
#pragma GCC unroll 4
  for (int q = 0; q < Width; ++q)
  {
    const double* t = u.target[s + q];
    c0[q] = Pair{t[t0], t[t1]};
    c1[q] = Pair{t[t2], t[t3]};
  }
  for (int k = kFrom; k < kTo; ++k)
  {
    const Pair a0 = Load(u.a[k] + r), a1 = Load(u.a[k] + r + 2);
    const double* b = u.b[k] + s;
    if (Weighted)
    {
      const Pair w = Splat(u.weight[k]);
#pragma GCC unroll 4
      for (int q = 0; q < Width; ++q)
      {
        const Pair bq = Splat(b[q]);
        c0[q] -= a0 * bq * w;
        c1[q] -= a1 * bq * w;
      }
    }
    else
    {
#pragma GCC unroll 4
      for (int q = 0; q < Width; ++q)
      {
        const Pair bq = Splat(b[q]);
        c0[q] -= a0 * bq;
        c1[q] -= a1 * bq;
      }
    }
  }
#pragma GCC unroll 4
  for (int q = 0; q < Width; ++q)
  {
    double* t = u.target[s + q];
    t[t0] = c0[q][0];
    t[t1] = c0[q][1];
    t[t2] = c1[q][0];
    t[t3] = c1[q][1];
  }
}

template <bool Weighted, int Width>
void UpdateColumns(const Update& u, int s, int kFrom, int kTo)
{
  // The triangle on the target's diagonal block, then whole tiles of four rows, then the rest.
  for (int r = s; r < s + Width; ++r)
    for (int q = s; q <= r; ++q)
      UpdateEntry<Weighted>(u, r, q, kFrom, kTo);
  int r = s + Width;
  for (; r + 3 <= u.lastRow; r += 4)
    UpdateTile<Weighted, Width>(u, r, s, kFrom, kTo);
  for (; r <= u.lastRow; ++r)
    for (int q = s; q < s + Width; ++q)
      UpdateEntry<Weighted>(u, r, q, kFrom, kTo);
}

// The same updates with AVX registers, eight rows per tile: the same operations on the same
// operands in the same order (no fused multiply-add), so the same bits.
typedef double Quad __attribute__((vector_size(32)));

template <bool Weighted, int Width>
__attribute__((target("avx"))) inline void UpdateWideTile(const Update& u, int r, int s,
                                                          int kFrom, int kTo)
{
  Quad c0[Width], c1[Width];
  const int* at = u.at + r;
#pragma GCC unroll 4
  for (int q = 0; q < Width; ++q)
  {
    const double* t = u.target[s + q];
    c0[q] = Quad{t[at[0]], t[at[1]], t[at[2]], t[at[3]]};
    c1[q] = Quad{t[at[4]], t[at[5]], t[at[6]], t[at[7]]};
  }
  for (int k = kFrom; k < kTo; ++k)
  {
    Quad a0, a1;
    memcpy(&a0, u.a[k] + r, sizeof a0);
    memcpy(&a1, u.a[k] + r + 4, sizeof a1);
    const double* b = u.b[k] + s;
    if (Weighted)
    {
      const double weight = u.weight[k];
      const Quad w = Quad{weight, weight, weight, weight};
#pragma GCC unroll 4
      for (int q = 0; q < Width; ++q)
      {
        const Quad bq = Quad{b[q], b[q], b[q], b[q]};
        c0[q] -= a0 * bq * w;
        c1[q] -= a1 * bq * w;
      }
    }
    else
    {
#pragma GCC unroll 4
      for (int q = 0; q < Width; ++q)
      {
        const Quad bq = Quad{b[q], b[q], b[q], b[q]};
        c0[q] -= a0 * bq;
        c1[q] -= a1 * bq;
      }
    }
  }
#pragma GCC unroll 4
  for (int q = 0; q < Width; ++q)
  {
    double* t = u.target[s + q];
    for (int e = 0; e < 4; ++e)
    {
      t[at[e]] = c0[q][e];
      t[at[4 + e]] = c1[q][e];
    }
  }
}

template <bool Weighted, int Width>
__attribute__((target("avx"))) void UpdateWideColumns(const Update& u, int s, int kFrom, int kTo)
{
  for (int r = s; r < s + Width; ++r)
    for (int q = s; q <= r; ++q)
      UpdateEntry<Weighted>(u, r, q, kFrom, kTo);
  int r = s + Width;
  for (; r + 7 <= u.lastRow; r += 8)
    UpdateWideTile<Weighted, Width>(u, r, s, kFrom, kTo);
  for (; r + 3 <= u.lastRow; r += 4)
    UpdateTile<Weighted, Width>(u, r, s, kFrom, kTo);
  for (; r <= u.lastRow; ++r)
    for (int q = s; q < s + Width; ++q)
      UpdateEntry<Weighted>(u, r, q, kFrom, kTo);
}

template <bool Weighted, bool Wide>
void ApplyChunks(const Update& u)
{
  for (int kFrom = 0; kFrom < u.columns; kFrom += chunk)
  {
    const int kTo = std::min(u.columns, kFrom + chunk);
    for (int s = u.firstColumn; s < u.endColumn; s += 4)
      switch (std::min(4, u.endColumn - s))
      {
      case 4: Wide ? UpdateWideColumns<Weighted, 4>(u, s, kFrom, kTo) : UpdateColumns<Weighted, 4>(u, s, kFrom, kTo); break;
      case 3: Wide ? UpdateWideColumns<Weighted, 3>(u, s, kFrom, kTo) : UpdateColumns<Weighted, 3>(u, s, kFrom, kTo); break;
      case 2: Wide ? UpdateWideColumns<Weighted, 2>(u, s, kFrom, kTo) : UpdateColumns<Weighted, 2>(u, s, kFrom, kTo); break;
      default: Wide ? UpdateWideColumns<Weighted, 1>(u, s, kFrom, kTo) : UpdateColumns<Weighted, 1>(u, s, kFrom, kTo); break;
      }
  }
}

template <bool Weighted>
void Apply(const Update& u)
{
  if (supernodalWideVectors)
    ApplyChunks<Weighted, true>(u);
  else
    ApplyChunks<Weighted, false>(u);
}

// Scratch of one thread: the position of each row in the current supernode (valid where
// stamp = that supernode), the source supernodes found for it, and the pointer tables of an update.
struct Scratch
{
  Vector<int> position, stamp, at;
  Vector<int> mark, sources;
  Vector<const double*> a, b;
  Vector<double*> target;

  void Create(int n, int supernodes, int width)
  {
    position.Resize(n);
    stamp.Resize(n);
    at.Resize(n);
    mark.Resize(supernodes);
    sources.Resize(supernodes);
    a.Resize(width);
    b.Resize(width);
    target.Resize(n);
    for (int i = 1; i <= n; ++i)
      stamp[i] = 0;
    for (int s = 1; s <= supernodes; ++s)
      mark[s] = 0;
  }
};

}

template <>
struct ElementName<Scratch>
{
  static constexpr const char* text = "struct Scratch";
};

namespace
{
// The factorization by supernodes: Kind supplies the panels (the column-stored matrices that
// receive the values), their start values and the elimination of one column.
//   Cholesky / LDLᵀ: one panel, Lt.   LU: two panels, the columns of L and the rows of U.
template <class Kind>
class SupernodalFactor
{
public:
  SupernodalFactor(Kind& kind, const CSRMatrix<double>& L, const CSRMatrix<double>& pattern,
                   int threads)
    : kind(kind), L(L), pattern(pattern), threads(threads), nodes(pattern), scratch(threads)
  {
    int width = 1;
    for (int s = 1; s <= nodes.count; ++s)
      width = std::max(width, nodes.first[s + 1] - nodes.first[s]);
    for (int t = 1; t <= threads; ++t)
      scratch[t].Create(pattern.Rows(), nodes.count, width);
  }

  void Run()
  {
    const int n = pattern.Rows();
    long long work = 0;
    for (int j = 1; j <= n; ++j)
      work += static_cast<long long>(pattern.Length(j)) * (L.Length(j) + 16);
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

  // The supernodes of columns k < j0 in the rows j0 .. j1 of L, ascending.
  int Sources(int s, Scratch& work)
  {
    const int j0 = nodes.first[s], j1 = nodes.first[s + 1] - 1;
    int count = 0;
    for (int c = j0; c <= j1; ++c)
    {
      const int* columns = L.Indices(c);
      for (int p = 1; columns[p] < j0; ++p)
      {
        const int from = nodes.of[columns[p]];
        if (work.mark[from] != s)
        {
          work.mark[from] = s;
          work.sources[++count] = from;
        }
      }
    }
    std::sort(work.sources.View() + 1, work.sources.View() + count + 1);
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
  const CSRMatrix<double>& L;
  const CSRMatrix<double>& pattern;
  int threads;
  Supernodes nodes;
  Vector<Scratch> scratch;
};

// Writes the rows of L from the columns of the factor in `panel` (pattern of Lt): for row i and
// a column c of supernode s, the value sits in column c at the position of i in s's rows less
// the offset of c in s; one search per row and supernode.
template <class Kind>
void CopyToRows(const Supernodes& nodes, const CSRMatrix<double>& pattern, Kind& kind,
                CSRMatrix<double>& L, int threads)
{
  const int n = L.Rows();
#pragma omp parallel for schedule(dynamic, 256) num_threads(threads) if (threads > 1 && n > 4096)
  for (int i = 1; i <= n; ++i)
  {
    const int m = L.Length(i);
    const int* columns = L.Indices(i);
    double* values = L.Values(i);
    for (int p = 1; p <= m;)
    {
      const int s = nodes.of[columns[p]];
      const int j0 = nodes.first[s], end = nodes.first[s + 1];
      const int at = LowerBound(pattern.Indices(j0), columns[p] - j0 + 1, pattern.Length(j0), i);
      for (; p <= m && columns[p] < end; ++p)
        values[p] = kind.Column(0, j0, columns[p] - j0)[at];
    }
  }
}

// Cholesky (Weighted = false) or LDLᵀ (true): one panel, Lt, whose column c is row c.
template <bool Weighted>
class CholeskyPanels
{
public:
  static constexpr int panels = 1;

  CholeskyPanels(const CSRMatrix<double>& A, CSRMatrix<double>& Lt, double* D)
    : lowerOfA(A), Lt(Lt), D(D)
  {
  }

  // Column j0 + q of a supernode starting at j0, indexable by the supernode's row positions.
  double* Column(int, int j0, int q) { return Lt.Values(j0 + q) - q; }
  const double* Weights(int k0) const { return Weighted ? D + k0 : nullptr; }

  // Column c (at position `at` of its supernode s, which has `height` rows) ← A(i, c) on its
  // pattern, 0.0 where A stores nothing.
  void Start(int c, int at, int height, const int*, const int* position, const int* stamp, int s)
  {
    double* t = Lt.Values(c) - (at - 1);
    for (int p = at; p <= height; ++p)
      t[p] = 0.0;
    for (int e = lowerOfA.start[c]; e < lowerOfA.start[c + 1]; ++e)
    {
      const int i = lowerOfA.rows[e];
      if (stamp[i] == s)
        t[position[i]] = lowerOfA.values[e];
    }
  }

  // Column c −= L(·, k)·L(c, k) [·D(k)] below the diagonal block's row c, k < c in the same
  // supernode (which starts at j0).
  void Axpy(int j0, int k, int c, int height)
  {
    double* target = Column(0, j0, c - j0);
    const double* source = Column(0, j0, k - j0);
    const int at = c - j0 + 1;
    const double x = source[at];
    for (int p = at; p <= height; ++p)
      if (Weighted)
        target[p] -= source[p] * x * D[k];
      else
        target[p] -= source[p] * x;
  }

  // The pivot of column c and the division of the entries below it.
  void Pivot(int j0, int c, int height)
  {
    double* t = Column(0, j0, c - j0);
    const int at = c - j0 + 1;
    const double d = t[at];
    double pivot;
    if (Weighted)
    {
      D[c] = d;
      pivot = d;
      t[at] = 1.0;
    }
    else
    {
      pivot = sqrt(d);
      t[at] = pivot;
    }
    for (int p = at + 1; p <= height; ++p)
      t[p] /= pivot;
  }

private:
  LowerOfA lowerOfA;
  CSRMatrix<double>& Lt;
  double* D;
};

// LU: panel 0 holds the columns of L, one block in the pattern of U (column c in
// lower[start[c] .. start[c + 1] − 1]), panel 1 the rows of U, so that column c of both has the
// rows of row c of U.
class LUPanels
{
public:
  static constexpr int panels = 2;

  LUPanels(const CSRMatrix<double>& A, CSRMatrix<double>& U)
    : A(A), lowerOfA(A), start(U.Rows() + 1), U(U)
  {
    const int n = U.Rows();
    start[1] = 1;
    for (int c = 1; c <= n; ++c)
      start[c + 1] = start[c] + U.Length(c);
    lower.Resize(start[n + 1] - 1);
  }

  // Whether the columns of L for the pattern of U fit one block.
  static bool Fits(const CSRMatrix<double>& U)
  {
    long long total = 0;
    for (int c = 1; c <= U.Rows(); ++c)
      total += U.Length(c);
    return total < std::numeric_limits<int>::max() - 1;
  }

  double* Column(int panel, int j0, int q)
  {
    return (panel == 0 ? lower.View() + start[j0 + q] - 1 : U.Values(j0 + q)) - q;
  }
  const double* Weights(int) const { return nullptr; }

  void Start(int c, int at, int height, const int*, const int* position, const int* stamp, int s)
  {
    double* l = Column(0, c, 0) - (at - 1);
    double* u = U.Values(c) - (at - 1);
    for (int p = at; p <= height; ++p)
      l[p] = u[p] = 0.0;
    for (int e = lowerOfA.start[c]; e < lowerOfA.start[c + 1]; ++e)
    {
      const int i = lowerOfA.rows[e];
      if (stamp[i] == s)
        l[position[i]] = lowerOfA.values[e];
    }
    const int* columns = A.Indices(c);
    for (int k = 1; k <= A.Length(c); ++k)
    {
      const int i = columns[k];
      if (i >= c && i >= 1 && (k == 1 || columns[k - 1] != i) && stamp[i] == s)
        u[position[i]] = A.Values(c)[k];
    }
  }

  //   L(i, c) −= L(i, k)·U(k, c)   U(c, i) −= U(k, i)·L(c, k)
  void Axpy(int j0, int k, int c, int height)
  {
    double* l = Column(0, j0, c - j0);
    double* u = Column(1, j0, c - j0);
    const double* lk = Column(0, j0, k - j0);
    const double* uk = Column(1, j0, k - j0);
    const int at = c - j0 + 1;
    const double ukc = uk[at], lck = lk[at];
    for (int p = at; p <= height; ++p)
    {
      l[p] -= lk[p] * ukc;
      u[p] -= uk[p] * lck;
    }
  }

  // U(c, c) = the updated diagonal; L(c, c) = 1; L(i, c) /= U(c, c).
  void Pivot(int j0, int c, int height)
  {
    double* l = Column(0, j0, c - j0);
    double* u = Column(1, j0, c - j0);
    const int at = c - j0 + 1;
    const double pivot = l[at];
    u[at] = pivot;
    l[at] = 1.0;
    for (int p = at + 1; p <= height; ++p)
      l[p] /= pivot;
  }

private:
  const CSRMatrix<double>& A;
  LowerOfA lowerOfA;
  Vector<int> start;
  Vector<double> lower;
  CSRMatrix<double>& U;
};

template <bool Weighted>
void RunCholesky(const CSRMatrix<double>& A, CSRMatrix<double>& L, double* D,
                 CSRMatrix<double>& Lt, int threads)
{
  CholeskyPanels<Weighted> panels(A, Lt, D);
  SupernodalFactor<CholeskyPanels<Weighted>> factor(panels, L, Lt, threads);
  factor.Run();
  CopyToRows(factor.Nodes(), Lt, panels, L, threads);
}
}

void SupernodalCholesky(const CSRMatrix<double>& A, CSRMatrix<double>& L, double* D,
                        CSRMatrix<double>& Lt, int threads)
{
  if (D != nullptr)
    RunCholesky<true>(A, L, D, Lt, threads);
  else
    RunCholesky<false>(A, L, D, Lt, threads);
}

bool SupernodalLUFits(const CSRMatrix<double>& U) { return LUPanels::Fits(U); }

void SupernodalLU(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& U,
                  int threads)
{
  LUPanels panels(A, U);
  SupernodalFactor<LUPanels> factor(panels, L, U, threads);
  factor.Run();
  CopyToRows(factor.Nodes(), U, panels, L, threads);
}
