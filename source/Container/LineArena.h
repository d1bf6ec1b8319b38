#pragma once

#include <stddef.h>

#include <atomic>
#include <mutex>
#include <new>

#include "Basic/Memory.h"

namespace kestrolin
{
// Storage of a compressed matrix's line blocks: blocks are carved in order out of slabs taken
// from Memory, so that filling a matrix costs one allocation per slab instead of one per line and
// consecutive lines lie next to each other. Blocks are never returned one by one: all slabs go
// back together at Release. Carve may be called from several threads at once.
class LineArena
{
public:
  // Every block starts on this boundary.
  static constexpr size_t alignment = 8;

  LineArena() : current(nullptr), nextCapacity(firstCapacity) {}
  ~LineArena() { Release(); }
  LineArena(const LineArena&) = delete;
  LineArena& operator=(const LineArena&) = delete;

  // A block of `bytes` bytes (a multiple of alignment, above 0), or none when Memory has none.
  void* Carve(size_t bytes)
  {
    for (;;)
    {
      Slab* slab = current.load(std::memory_order_acquire);
      if (slab != nullptr)
      {
        // A thread that overshoots a full slab only moves `used` past the end; it then grows.
        const size_t at = slab->used.fetch_add(bytes, std::memory_order_relaxed);
        if (at + bytes <= slab->capacity)
          return slab->Bytes() + at;
      }
      if (!Grow(slab, bytes))
        return nullptr;
    }
  }

  // True when block lies in one of the slabs.
  bool Owns(const void* block) const
  {
    const char* byte = static_cast<const char*>(block);
    for (Slab* slab = current.load(std::memory_order_acquire); slab != nullptr;
         slab = slab->earlier)
      if (byte >= slab->Bytes() && byte < slab->Bytes() + slab->capacity)
        return true;
    return false;
  }

  // Returns every slab to Memory; all blocks carved so far become invalid.
  void Release()
  {
    Slab* slab = current.load(std::memory_order_relaxed);
    while (slab != nullptr)
    {
      Slab* earlier = slab->earlier;
      slab->~Slab();
      Memory::Free(slab);
      slab = earlier;
    }
    current.store(nullptr, std::memory_order_relaxed);
    nextCapacity = firstCapacity;
  }

private:
  // Slabs (header included) double from 4 KiB to 8 MiB, so a small matrix holds little spare room
  // and a large one needs few slabs; a block larger than the next slab gets a slab of its own.
  static constexpr size_t firstCapacity = size_t(4) << 10;
  static constexpr size_t largestCapacity = size_t(8) << 20;

  struct alignas(16) Slab
  {
    Slab* earlier;
    size_t capacity;
    std::atomic<size_t> used;
    char* Bytes() const { return const_cast<char*>(reinterpret_cast<const char*>(this + 1)); }
  };

  // Installs a new slab unless another thread already replaced `seen`; false when Memory has
  // none to give.
  bool Grow(Slab* seen, size_t bytes)
  {
    std::lock_guard<std::mutex> guard(growing);
    if (current.load(std::memory_order_acquire) != seen)
      return true;
    if (bytes > static_cast<size_t>(-1) - sizeof(Slab))
      return false;
    const size_t capacity =
      bytes > nextCapacity - sizeof(Slab) ? bytes : nextCapacity - sizeof(Slab);
    void* block = Memory::Allocate(sizeof(Slab) + capacity);
    if (block == nullptr)
      return false;
    Slab* slab = new (block) Slab;
    slab->earlier = seen;
    slab->capacity = capacity;
    slab->used.store(0, std::memory_order_relaxed);
    current.store(slab, std::memory_order_release);
    if (nextCapacity < largestCapacity)
      nextCapacity *= 2;
    return true;
  }

  std::atomic<Slab*> current;
  std::mutex growing;
  size_t nextCapacity;
};
}
