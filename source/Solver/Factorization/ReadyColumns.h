#pragma once

#include <sched.h>

#include "Container/Vector.h"

namespace kestrolin
{
// Columns of a factorization that are ready to be computed, held in one stack per thread so that
// a thread keeps working up its own part of the elimination tree (its columns touch rows the
// other threads rarely touch); a thread whose stack is empty takes from another's. Each column is
// pushed at most once, so the stacks are linked through one `next` entry per column.
class ReadyColumns
{
public:
  ReadyColumns(int threads, int columns) : threads(threads), next(columns), state(threads * stride)
  {
    for (int t = 1; t <= threads * stride; ++t)
      state[t] = 0;
  }

  // Pushes column j on the stack of `thread` (0-based).
  void Push(int thread, int j)
  {
    Lock(thread);
    next[j] = Head(thread);
    Head(thread) = j;
    Unlock(thread);
  }

  // A ready column, from the own stack first, else from the others'; 0 when all are empty.
  int Pop(int thread)
  {
    for (int k = 0; k < threads; ++k)
    {
      const int from = (thread + k) % threads;
      if (__atomic_load_n(&Head(from), __ATOMIC_RELAXED) == 0)
        continue;
      Lock(from);
      const int j = Head(from);
      if (j != 0)
        Head(from) = next[j];
      Unlock(from);
      if (j != 0)
        return j;
    }
    return 0;
  }

private:
  // Per thread, on its own cache line: the lock word, then the top of the stack.
  static constexpr int stride = 16;
  int& LockWord(int thread) { return state[thread * stride + 1]; }
  int& Head(int thread) { return state[thread * stride + 2]; }

  void Lock(int thread)
  {
    for (int spins = 0; __atomic_exchange_n(&LockWord(thread), 1, __ATOMIC_ACQUIRE) != 0; ++spins)
      if (spins > 16)
        sched_yield();
  }
  void Unlock(int thread) { __atomic_store_n(&LockWord(thread), 0, __ATOMIC_RELEASE); }

  int threads;
  Vector<int> next;
  Vector<int> state;
};
}
