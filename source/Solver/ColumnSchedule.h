#pragma once

#include <omp.h>
#include <sched.h>

#include "Basic/Log.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/FillSupport.h"

// Runs step(j, thread, innerThreads) once for every column j of a left-looking factorization
// whose factor has the row pattern L (diagonal last) and the column pattern Lt (diagonal first).
// Column j may start once every column k < j of row j of L is finished; the step computes column
// j whole, so every value is produced by one thread in the order the step fixes, whatever the
// thread count and the schedule.
//
// With several threads and enough work, the columns before the trailing chain (the longest run of
// columns at the end each needing its predecessor, such as the top separator of a nested
// dissection) are handed out in one parallel region as their dependencies finish, each to one
// thread (innerThreads = 1); the chain then runs column by column on the calling thread with
// innerThreads = threads, so a large column may share its rows out. `thread` is the 0-based number
// of the thread running the step (0 on the calling thread). The step must not throw. Logs
// "-Column: %7i" for every thousand columns finished when the log level is at least 2.
template <class Step>
void RunColumns(const CSRMatrix<double>& L, const CSRMatrix<double>& Lt, int threads, Step&& step)
{
  const int n = L.Rows();
  long long work = 0;
  for (int j = 1; j <= n; ++j)
    work += static_cast<long long>(Lt.Length(j)) * (L.Length(j) + 16);
  // The chain: columns chain..n each hold their predecessor in row j of L.
  int chain = n;
  while (chain > 1 && L.Length(chain) >= 2 && L.Indices(chain)[L.Length(chain) - 1] == chain - 1)
    --chain;
  int done = 0;
  auto progress = [&](int finished) {
    if (logLevel >= 2)
      for (int mark = (done / 1000 + 1) * 1000; mark <= finished; mark += 1000)
        Log(2, "-Column: %7i", mark);
    done = finished;
  };
  const int before = chain - 1;
  if (threads > 1 && before >= 2 * threads && work >= 200000)
  {
    // waiting[j]: unfinished columns of row j; ready: columns in the order they became ready,
    // published through a non-zero entry; claimed/published: positions taken and filled.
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
        step(j, thread, 1);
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
    }
    progress(before);
  }
  else
    chain = 1;
  for (int j = chain; j <= n; ++j)
  {
    step(j, 0, threads);
    if (j % 1000 == 0)
      progress(j);
  }
}
