#include "Basic/Memory.h"

#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>

namespace kestrolin
{
namespace Memory
{
std::atomic<uint64_t> allocated{0};
std::atomic<uint64_t> peak{0};

namespace
{
// Remaining successful allocations before injected failures start; negative: never fail.
std::atomic<long> successesLeft{-1};
std::atomic<uint64_t> limit{0};
std::atomic<uint64_t> refusedBytes{0};
std::atomic<uint64_t> heldAtRefusal{0};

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

// Blocks from this size on are placed on 2 MiB boundaries, where a kernel that backs memory with
// transparent huge pages on its own can use them. They are not advised to: on virtual machines
// the first touch of a fresh huge page can cost several times the 512 small faults it saves.
const size_t hugePageBytes = size_t(2) << 20;
const size_t largeBlockBytes = size_t(4) << 20;

void* HeapBlock(size_t size)
{
  if (size < largeBlockBytes)
    return malloc(size == 0 ? 1 : size);
  if (size > SIZE_MAX - hugePageBytes)
    return nullptr;
  const size_t rounded = (size + hugePageBytes - 1) & ~(hugePageBytes - 1);
  return aligned_alloc(hugePageBytes, rounded);
}

// Allocate's way out for a request it cannot grant.
void* Refuse(size_t size)
{
  heldAtRefusal.store(allocated.load(std::memory_order_relaxed), std::memory_order_relaxed);
  refusedBytes.store(size, std::memory_order_relaxed);
  return nullptr;
}

void RaisePeak(uint64_t held)
{
  uint64_t seen = peak.load(std::memory_order_relaxed);
  while (seen < held && !peak.compare_exchange_weak(seen, held, std::memory_order_relaxed))
    ;
}
}

void* Allocate(size_t size)
{
  if (InjectedFailure())
    return Refuse(size);
  uint64_t cap = limit.load(std::memory_order_relaxed);
  if (cap != 0)
  {
    // Compared without adding, so a size near the top of the range cannot wrap past the cap.
    const uint64_t held = allocated.load(std::memory_order_relaxed);
    if (held > cap || static_cast<uint64_t>(size) > cap - held)
      return Refuse(size);
  }
  void* block = HeapBlock(size);
  if (block == nullptr)
    return Refuse(size);
  const uint64_t bytes = malloc_usable_size(block);
  RaisePeak(allocated.fetch_add(bytes, std::memory_order_relaxed) + bytes);
  return block;
}

void Free(void* block)
{
  if (block == nullptr)
    return;
  allocated.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
  free(block);
}

void* Shrink(void* block, size_t size)
{
  const uint64_t before = malloc_usable_size(block);
  void* cut = realloc(block, size == 0 ? 1 : size);
  if (cut == nullptr)
    return block;
  const uint64_t after = malloc_usable_size(cut);
  if (after < before)
    allocated.fetch_sub(before - after, std::memory_order_relaxed);
  else
    RaisePeak(allocated.fetch_add(after - before, std::memory_order_relaxed) + after - before);
  return cut;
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

uint64_t Limit()
{
  return limit.load();
}

Refusal LastRefusal()
{
  Refusal refusal;
  refusal.bytes = refusedBytes.load();
  refusal.held = heldAtRefusal.load();
  return refusal;
}

void ForgetRefusal()
{
  refusedBytes.store(0);
  heldAtRefusal.store(0);
}
}
}
