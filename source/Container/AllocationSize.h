#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kestrolin
{
// Byte count of a block of `count` elements, or 0 flagged as impossible when the count read as
// unsigned 32-bit would need 2^32 bytes or more (negative counts included). Such requests fail
// with Memory::Exception instead of allocating a wrapped-around size.
template <class T>
bool BlockBytes(int count, size_t& bytes)
{
  const uint64_t elements = static_cast<uint32_t>(count);
  if (sizeof(T) > 1 && elements * sizeof(T) >= (uint64_t(1) << 32))
    return false;
  bytes = static_cast<size_t>(elements * sizeof(T));
  return true;
}

// Byte count of a block of a 64-bit `count` of elements (factor storage, whose entries may pass
// 2^31), or false for a negative count or one whose bytes do not fit size_t. No cap below that:
// the heap and the memory limit decide.
template <class T>
bool LongBlockBytes(long long count, size_t& bytes)
{
  if (count < 0 || static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T))
    return false;
  bytes = static_cast<size_t>(count) * sizeof(T);
  return true;
}
}
