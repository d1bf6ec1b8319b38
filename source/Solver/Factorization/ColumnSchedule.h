#pragma once

#include <omp.h>
#include <sched.h>

#include "Basic/Log.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Factorization/FillSupport.h"
#include "Solver/Factorization/ReadyColumns.h"

namespace kestrolin
{
// Waits until *value ≥ target (acquire), spinning briefly, then yielding the processor.
inline void WaitUntilAtLeast(const int* value, int target)
{
  for (int spins = 0; __atomic_load_n(value, __ATOMIC_ACQUIRE) < target; ++spins)
    if (spins > 64)
      sched_yield();
}

// Drives a left-looking factorization whose factor has the row pattern L (diagonal last) and the
// column pattern Lt (diagonal first). Column j is computed by
//   State state = step.Prepare(j, thread);          // its pivot, row j scattered for `thread`
//   step.Entry(state, t) for t = 2 .. Lt.Length(j); // the entries below the diagonal
// and may start once every column k < j of row j of L is finished. Every value is produced by one
// thread in the order the step fixes, so the factor does not depend on the thread count or on the
// schedule. The step must not throw.
//
// With several threads and enough work, one parallel region runs everything: first the columns
// before the trailing chain (the run of columns at the end each needing its predecessor, such as
// the top separator of a nested dissection) are handed out as their dependencies finish, each
// column whole to one thread; then the chain goes column by column, the entries of a large column
// shared among the threads. Threads wait on each other only through counters, yielding the
// processor while they wait, so a busy machine does not stall them in spinning barriers.
// `thread` is the 0-based number of the thread that prepares. Logs "-Column: %7i" for every
// thousand columns finished when the log level is at least 2 (from the calling thread only).
template <class Step>
class ColumnSchedule
{
public:
  ColumnSchedule(const CSRMatrix<double>& L, const CSRMatrix<double>& Lt, int threads, Step& step)
    : L(L), Lt(Lt), threads(threads), step(step), n(L.Rows()), chain(TrailingChain(L))
  {
  }

  void Run()
  {
    long long work = 0;
    for (int j = 1; j <= n; ++j)
      work += static_cast<long long>(Lt.Length(j)) * (L.Length(j) + 16);
    if (threads <= 1 || work < 200000)
    {
      for (int j = 1; j <= n; ++j)
      {
        Whole(j, 0);
        LogProgress(j);
      }
      return;
    }
    Shared shared(*this);
#pragma omp parallel num_threads(threads)
    {
      const int thread = omp_get_thread_num();
      IndependentColumns(shared, thread);
      if (thread == 0)
      {
        WaitUntilAtLeast(&shared.finishedBefore, chain - 1);
        for (int mark = 1000; mark < chain; mark += 1000)
          LogProgress(mark);
      }
      ChainColumns(shared, thread);
    }
  }

private:
  using State = typename Step::State;

  // First column of the run at the end in which every column holds its predecessor in its row.
  static int TrailingChain(const CSRMatrix<double>& L)
  {
    int chain = L.Rows();
    while (chain > 1 && L.Length(chain) >= 2 && L.Indices(chain)[L.Length(chain) - 1] == chain - 1)
      --chain;
    return chain;
  }

  // What the threads share. Before the chain: waiting[j] counts the unfinished columns of row j;
  // a column goes on the ready stacks when it reaches 0 (the first ones split by index range among
  // the threads, which under a nested dissection gives each thread its own subtrees);
  // finishedBefore counts the columns done. In the chain: thread 0 prepares a shared column into
  // `state` and publishes its number in `prepared`; every thread claims entries one at a time
  // through taken[c] and counts them done in finished[c] (c = j − chain + 1).
  struct Shared
  {
    Vector<int> waiting;
    ReadyColumns ready;
    int finishedBefore = 0;
    Vector<int> taken, finished;
    int prepared = 0;
    State state{};

    explicit Shared(const ColumnSchedule& schedule)
      : waiting(schedule.chain - 1), ready(schedule.threads, schedule.chain - 1),
        taken(schedule.n - schedule.chain + 1), finished(schedule.n - schedule.chain + 1)
    {
      const int before = schedule.chain - 1;
      int leaves = 0;
      for (int j = 1; j <= before; ++j)
      {
        waiting[j] = schedule.L.Length(j) - 1;
        leaves += waiting[j] == 0 ? 1 : 0;
      }
      for (int j = before, seen = leaves; j >= 1; --j)
        if (waiting[j] == 0)
          ready.Push(static_cast<int>(static_cast<long long>(--seen) * schedule.threads / leaves), j);
      for (int c = 1; c <= taken.Count(); ++c)
        taken[c] = finished[c] = 0;
    }
  };

  void Whole(int j, int thread)
  {
    const State state = step.Prepare(j, thread);
    for (int t = 2; t <= Lt.Length(j); ++t)
      step.Entry(state, t);
  }

  // Columns 1 .. chain − 1, each whole as soon as its dependencies are done.
  void IndependentColumns(Shared& shared, int thread)
  {
    const int before = chain - 1;
    int* waiting = shared.waiting.View();
    for (;;)
    {
      const int j = shared.ready.Pop(thread);
      if (j == 0)
      {
        if (__atomic_load_n(&shared.finishedBefore, __ATOMIC_ACQUIRE) == before)
          return;
        sched_yield();
        continue;
      }
      Whole(j, thread);
      const int* rows = Lt.Indices(j);
      for (int t = 2; t <= Lt.Length(j) && rows[t] <= before; ++t)
        if (__atomic_sub_fetch(&waiting[rows[t]], 1, __ATOMIC_ACQ_REL) == 0)
          shared.ready.Push(thread, rows[t]);
      __atomic_add_fetch(&shared.finishedBefore, 1, __ATOMIC_RELEASE);
    }
  }

  // Columns chain .. n in order: a large one's entries shared out, a small one by thread 0.
  void ChainColumns(Shared& shared, int thread)
  {
    for (int j = chain; j <= n; ++j)
    {
      const int length = Lt.Length(j);
      const bool share = WorthThreads(threads, length - 1, L.Length(j));
      if (thread == 0)
      {
        if (!share)
        {
          Whole(j, 0);
          LogProgress(j);
          continue;
        }
        shared.state = step.Prepare(j, 0);
        __atomic_store_n(&shared.prepared, j, __ATOMIC_RELEASE);
      }
      else if (!share)
        continue;
      else
        WaitUntilAtLeast(&shared.prepared, j);
      int* take = &shared.taken[j - chain + 1];
      int* done = &shared.finished[j - chain + 1];
      for (int t; (t = __atomic_add_fetch(take, 1, __ATOMIC_RELAXED) + 1) <= length;)
      {
        step.Entry(shared.state, t);
        __atomic_add_fetch(done, 1, __ATOMIC_RELEASE);
      }
      if (thread == 0)
      {
        WaitUntilAtLeast(done, length - 1);
        LogProgress(j);
      }
    }
  }

  void LogProgress(int j)
  {
    if (logLevel >= 2 && j % 1000 == 0)
      Log(2, "-Column: %7i", j);
  }

  const CSRMatrix<double>& L;
  const CSRMatrix<double>& Lt;
  int threads;
  Step& step;
  int n;
  int chain;
};

template <class Step>
void RunColumns(const CSRMatrix<double>& L, const CSRMatrix<double>& Lt, int threads, Step& step)
{
  ColumnSchedule<Step>(L, Lt, threads, step).Run();
}
}
