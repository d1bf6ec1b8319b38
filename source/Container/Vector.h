#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include "Basic/Exception.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"
#include "Container/AllocationSize.h"
#include "Container/ElementName.h"

namespace kestrolin
{
// Dense vector indexed 1..count in one tracked block. Contents are never initialised, except that
// container elements (vectors of vectors, sets, sparse vectors) are default-constructed.
// Size is the type of the element count and the indices: int, whose blocks stay below 2^32
// bytes, or long long (LongVector, below) for storage whose entries may pass 2^31.
template <class T, class Size = int>
class Vector
{
  static_assert(std::is_same<Size, int>::value || std::is_same<Size, long long>::value,
                "counts are int or long long");

public:
  Vector() : count(0), storage(nullptr), view(nullptr) {}

  explicit Vector(Size n)
  {
    T* block = AllocateBlock(n);
    if (block == nullptr)
    {
      char function[96];
      TRACE("Throw: Memory::exception", FunctionText<T>(function, ClassName(), ClassName()));
      throw Memory::Exception();
    }
    Install(block, n);
  }

  ~Vector() { Release(); }

  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;

  // Replaces the block by a new one of n elements; the contents are lost. On failure the vector
  // is unchanged and Memory::Exception is raised.
  void Resize(Size n)
  {
    T* block = AllocateBlock(n);
    if (block == nullptr)
    {
      char function[96];
      TRACE("Throw: Memory::exception", FunctionText<T>(function, ClassName(), "Resize"));
      throw Memory::Exception();
    }
    Release();
    Install(block, n);
  }

  // Keeps the first n ≤ Count() elements and returns the rest of the block to the heap (plain
  // element types only). Raises nothing.
  void Truncate(Size n)
  {
    static_assert(std::is_trivially_destructible<T>::value, "plain elements only");
    if (storage == nullptr || n >= count)
      return;
    Install(static_cast<T*>(Memory::Shrink(storage, sizeof(T) * static_cast<size_t>(n))), n);
  }

  // Exchanges the blocks of the two vectors.
  void Swap(Vector& other) noexcept
  {
    std::swap(count, other.count);
    std::swap(storage, other.storage);
    std::swap(view, other.view);
  }

  T& operator[](Size i) { return view[i]; }
  const T& operator[](Size i) const { return view[i]; }

  Size Count() const { return count; }
  // The contiguous block of Count() elements, element 1 first.
  T* Data() { return storage; }
  const T* Data() const { return storage; }
  // The block shifted one element down: View()[i] is element i.
  T* View() { return view; }
  const T* View() const { return view; }

private:
  static constexpr const char* ClassName()
  {
    return std::is_same<Size, int>::value ? "Vector" : "LongVector";
  }

  static bool Bytes(Size n, size_t& bytes)
  {
    if constexpr (std::is_same<Size, int>::value)
      return BlockBytes<T>(n, bytes);
    else
      return LongBlockBytes<T>(n, bytes);
  }

  static T* AllocateBlock(Size n)
  {
    size_t bytes;
    if (!Bytes(n, bytes))
      return nullptr;
    T* block = static_cast<T*>(Memory::Allocate(bytes));
    if (block != nullptr && !std::is_trivially_default_constructible<T>::value)
      for (Size k = 0; k < n; ++k)
        new (block + k) T();
    return block;
  }

  void Install(T* block, Size n)
  {
    count = n;
    storage = block;
    view = block - 1;
  }

  void Release()
  {
    if (storage == nullptr)
      return;
    if (!std::is_trivially_destructible<T>::value)
      for (Size k = count - 1; k >= 0; --k)
        storage[k].~T();
    Memory::Free(storage);
    storage = nullptr;
    view = nullptr;
    count = 0;
  }

  Size count;
  T* storage;
  T* view;
};

// A vector of a 64-bit count: the factors, fronts and contribution blocks of the direct solvers,
// whose entries may pass 2^31 and whose bytes 2^32.
template <class T>
using LongVector = Vector<T, long long>;

template <class T>
struct ElementName<Vector<T>>
{
  static constexpr const char* text = std::is_same<T, double>::value ? "class Vector<double>"
                                      : std::is_same<T, int>::value  ? "class Vector<int>"
                                                                     : "class Vector<bool>";
};

template <class T>
struct ElementName<LongVector<T>>
{
  static constexpr const char* text =
    std::is_same<T, double>::value ? "class LongVector<double>" : "class LongVector<int>";
};
}
