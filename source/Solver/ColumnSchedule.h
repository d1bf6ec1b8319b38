#pragma once

#include <omp.h>
#include <sched.h>

#include "Basic/Log.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/FillSupport.h"
#include "Solver/ReadyColumns.h"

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
// `thread` is the 0-based number of the preparing thread. Logs
// "-Column: %7i" for every thousand columns finished when the log level is at least 2.
// Waits until *value ≥ target (acquire), spinning briefly, then yielding the processor.
inline void WaitUntilAtLeast(const int* value, int target)
{
  for (int spins = 0; __atomic_load_n(value, __ATOMIC_ACQUIRE) < target; ++spins)
    if (spins > 64)
      sched_yield();
}

template <class Step>
void RunColumns(const CSRMatrix<double>& L, const CSRMatrix<double>& Lt, int threads, Step& step)
{
  const int n = L.Rows();
  long long work = 0;
  for (int j = 1; j <= n; ++j)
    work += static_cast<long long>(Lt.Length(j)) * (L.Length(j) + 16);
  int chain = n;
  while (chain > 1 && L.Length(chain) >= 2 && L.Indices(chain)[L.Length(chain) - 1] == chain - 1)
    --chain;
  const int before = chain - 1;
  auto whole = [&](int j, int thread) {
    const auto state = step.Prepare(j, thread);
    for (int t = 2; t <= Lt.Length(j); ++t)
      step.Entry(state, t);
  };
  if (threads <= 1 || work < 200000)
  {
    for (int j = 1; j <= n; ++j)
    {
      whole(j, 0);
      if (logLevel >= 2 && j % 1000 == 0)
        Log(2, "-Column: %7i", j);
    }
    return;
  }
  // Columns before the chain. waiting[j]: unfinished columns of row j; a column is pushed on the
  // ready stacks when that count reaches 0 (the first ones split by index range among the threads,
  // which under a nested dissection gives each thread its own subtrees); finishedBefore: columns
  // done.
  Vector<int> waiting(before);
  int finishedBefore = 0;
  ReadyColumns ready(threads, before);
  int leaves = 0;
  for (int j = 1; j <= before; ++j)
  {
    waiting[j] = L.Length(j) - 1;
    leaves += waiting[j] == 0 ? 1 : 0;
  }
  for (int j = before, seen = leaves; j >= 1; --j)
    if (waiting[j] == 0)
      ready.Push(static_cast<int>(static_cast<long long>(--seen) * threads / leaves), j);
  int* waitingFor = waiting.View();
  // The chain. Thread 0 prepares a shared column into `shared` and publishes its number in
  // `prepared`; every thread claims its entries one at a time through taken[c] and counts them
  // done in finished[c] (c = j − chain + 1); thread 0 goes on once all are done.
  const int chainLength = n - chain + 1;
  Vector<int> taken(chainLength), finished(chainLength);
  for (int c = 1; c <= chainLength; ++c)
    taken[c] = finished[c] = 0;
  int prepared = 0;
  typename Step::State shared{};
#pragma omp parallel num_threads(threads)
  {
    const int thread = omp_get_thread_num();
    for (;;)
    {
      const int j = ready.Pop(thread);
      if (j == 0)
      {
        if (__atomic_load_n(&finishedBefore, __ATOMIC_ACQUIRE) == before)
          break;
        sched_yield();
        continue;
      }
      whole(j, thread);
      const int* rows = Lt.Indices(j);
      for (int t = 2; t <= Lt.Length(j); ++t)
      {
        const int i = rows[t];
        if (i > before)
          break;
        if (__atomic_sub_fetch(&waitingFor[i], 1, __ATOMIC_ACQ_REL) == 0)
          ready.Push(thread, i);
      }
      __atomic_add_fetch(&finishedBefore, 1, __ATOMIC_RELEASE);
    }
    if (thread == 0)
    {
      WaitUntilAtLeast(&finishedBefore, before);
      if (logLevel >= 2)
        for (int mark = 1000; mark <= before; mark += 1000)
          Log(2, "-Column: %7i", mark);
    }
    for (int j = chain; j <= n; ++j)
    {
      const int length = Lt.Length(j);
      const bool share = WorthThreads(threads, length - 1, L.Length(j));
      if (thread == 0)
      {
        if (share)
        {
          shared = step.Prepare(j, 0);
          __atomic_store_n(&prepared, j, __ATOMIC_RELEASE);
        }
        else
          whole(j, 0);
      }
      else if (share)
        WaitUntilAtLeast(&prepared, j);
      if (share)
      {
        int* take = &taken.View()[j - chain + 1];
        int* done = &finished.View()[j - chain + 1];
        for (int t; (t = __atomic_add_fetch(take, 1, __ATOMIC_RELAXED) + 1) <= length;)
        {
          step.Entry(shared, t);
          __atomic_add_fetch(done, 1, __ATOMIC_RELEASE);
        }
        if (thread == 0)
          WaitUntilAtLeast(done, length - 1);
      }
      if (thread == 0 && logLevel >= 2 && j % 1000 == 0)
        Log(2, "-Column: %7i", j);
    }
  }
}
