#pragma once

#include <omp.h>
#include <sched.h>

#include "Basic/Log.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/FillSupport.h"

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
// shared among the threads. `thread` is the 0-based number of the preparing thread. Logs
// "-Column: %7i" for every thousand columns finished when the log level is at least 2.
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
  // waiting[j]: unfinished columns of row j; queue: columns before the chain in the order they
  // became ready, a slot published by a non-zero entry; claimed/published: slots taken and filled.
  Vector<int> waiting(before), ready(before);
  int published = 0, claimed = 0;
  for (int j = 1; j <= before; ++j)
  {
    waiting[j] = L.Length(j) - 1;
    ready[j] = 0;
  }
  for (int j = 1; j <= before; ++j)
    if (waiting[j] == 0)
      ready[++published] = j;
  int* waitingFor = waiting.View();
  int* queue = ready.View();
  typename Step::State shared{};
#pragma omp parallel num_threads(threads)
  {
    const int thread = omp_get_thread_num();
    for (;;)
    {
      const int position = __atomic_add_fetch(&claimed, 1, __ATOMIC_RELAXED);
      if (position > before)
        break;
      int j;
      for (int spins = 0; (j = __atomic_load_n(&queue[position], __ATOMIC_ACQUIRE)) == 0; ++spins)
        if (spins > 64)
          sched_yield();
      whole(j, thread);
      const int* rows = Lt.Indices(j);
      for (int t = 2; t <= Lt.Length(j); ++t)
      {
        const int i = rows[t];
        if (i > before)
          break;
        if (__atomic_sub_fetch(&waitingFor[i], 1, __ATOMIC_ACQ_REL) == 0)
        {
          const int slot = __atomic_add_fetch(&published, 1, __ATOMIC_RELAXED);
          __atomic_store_n(&queue[slot], i, __ATOMIC_RELEASE);
        }
      }
    }
#pragma omp barrier
#pragma omp master
    if (logLevel >= 2)
      for (int mark = 1000; mark <= before; mark += 1000)
        Log(2, "-Column: %7i", mark);
    for (int j = chain; j <= n; ++j)
    {
      const int length = Lt.Length(j);
      if (WorthThreads(threads, length - 1, L.Length(j)))
      {
#pragma omp single
        shared = step.Prepare(j, thread);
#pragma omp for schedule(dynamic, 1)
        for (int t = 2; t <= length; ++t)
          step.Entry(shared, t);
      }
      else
      {
#pragma omp single
        whole(j, thread);
      }
#pragma omp master
      if (logLevel >= 2 && j % 1000 == 0)
        Log(2, "-Column: %7i", j);
    }
  }
}
