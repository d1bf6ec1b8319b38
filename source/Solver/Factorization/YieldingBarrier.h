#pragma once

#include <sched.h>

namespace kestrolin
{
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
}
