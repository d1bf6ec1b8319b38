#include "Basic/Memory.h"

#include <malloc.h>
#include <stdlib.h>

#include <mutex>

namespace Memory
{
std::atomic<uint64_t> allocated{0};
std::atomic<uint64_t> peak{0};

namespace
{
std::mutex peakLock;
// Remaining successful allocations before injected failures start; negative: never fail.
std::atomic<long> successesLeft{-1};
std::atomic<uint64_t> limit{0};

bool InjectedFailure()
{
  long left = successesLeft.load(std::memory_order_relaxed);
  while (left >= 0)
  {
    if (left == 0)
      return true;
    if (successesLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
      return false;
  }
  return false;
}
}

void* Allocate(size_t size)
{
  if (InjectedFailure())
    return nullptr;
  uint64_t cap = limit.load(std::memory_order_relaxed);
  if (cap != 0 && allocated.load(std::memory_order_relaxed) + size > cap)
    return nullptr;
  void* block = malloc(size == 0 ? 1 : size);
  if (block == nullptr)
    return nullptr;
  uint64_t held = allocated.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
  std::lock_guard<std::mutex> guard(peakLock);
  if (peak.load(std::memory_order_relaxed) < held)
    peak.store(held, std::memory_order_relaxed);
  return block;
}

void Free(void* block)
{
  if (block == nullptr)
    return;
  allocated.fetch_sub(malloc_usable_size(block));
  free(block);
}

void FailAfter(long successes)
{
  successesLeft.store(successes);
}

void FailNever()
{
  successesLeft.store(-1);
}

void SetLimit(uint64_t bytes)
{
  limit.store(bytes);
}
}
