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
template <class T>
class Vector
{
public:
  Vector() : count(0), storage(nullptr), view(nullptr) {}

  explicit Vector(int n)
  {
    T* block = AllocateBlock(n);
    if (block == nullptr)
    {
      char function[96];
      TRACE("Throw: Memory::exception", FunctionText<T>(function, "Vector", "Vector"));
      throw Memory::Exception();
    }
    Install(block, n);
  }

  ~Vector() { Release(); }

  Vector(const Vector&) = delete;
  Vector& operator=(const Vector&) = delete;

  // Replaces the block by a new one of n elements; the contents are lost. On failure the vector
  // is unchanged and Memory::Exception is raised.
  void Resize(int n)
  {
    T* block = AllocateBlock(n);
    if (block == nullptr)
    {
      char function[96];
      TRACE("Throw: Memory::exception", FunctionText<T>(function, "Vector", "Resize"));
      throw Memory::Exception();
    }
    Release();
    Install(block, n);
  }

  // Keeps the first n ≤ Count() elements and returns the rest of the block to the heap (plain
  // element types only). Raises nothing.
  void Truncate(int n)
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

  T& operator[](int i) { return view[i]; }
  const T& operator[](int i) const { return view[i]; }

  int Count() const { return count; }
  // The contiguous block of Count() elements, element 1 first.
  T* Data() { return storage; }
  const T* Data() const { return storage; }
  // The block shifted one element down: View()[i] is element i.
  T* View() { return view; }
  const T* View() const { return view; }

private:
  static T* AllocateBlock(int n)
  {
    size_t bytes;
    if (!BlockBytes<T>(n, bytes))
      return nullptr;
    T* block = static_cast<T*>(Memory::Allocate(bytes));
    if (block != nullptr && !std::is_trivially_default_constructible<T>::value)
      for (int k = 0; k < n; ++k)
        new (block + k) T();
    return block;
  }

  void Install(T* block, int n)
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
      for (int k = count - 1; k >= 0; --k)
        storage[k].~T();
    Memory::Free(storage);
    storage = nullptr;
    view = nullptr;
    count = 0;
  }

  int count;
  T* storage;
  T* view;
};

template <class T>
struct ElementName<Vector<T>>
{
  static constexpr const char* text = std::is_same<T, double>::value ? "class Vector<double>"
                                      : std::is_same<T, int>::value  ? "class Vector<int>"
                                                                     : "class Vector<bool>";
};
}
