/*
 * Owns two parallel blocks, values and indices, that grow and are replaced together. Both pointers
 * are kept one element before their block so that entries count from 1, and Release undoes that
 * shift before freeing. Allocate sets the count but not the dimension, which SetDimension records
 * separately.
 */
#pragma once

#include "Basic/Exception.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"
#include "Container/AllocationSize.h"
#include "Container/ElementName.h"

namespace kestrolin
{
// Sparse vector of a dense vector of Dimension() entries: Count() stored entries
// (Indices()[k], Values()[k]), k = 1..Count().
template <class T>
class CSVector
{
public:
  CSVector() : dimension(0), count(0), values(nullptr), indices(nullptr) {}
  ~CSVector() { Release(); }
  CSVector(const CSVector&) = delete;
  CSVector& operator=(const CSVector&) = delete;

  // Always replaces both blocks by new, uninitialised ones of k entries; unchanged on failure.
  void Allocate(int k)
  {
    size_t valueBytes = 0, indexBytes = 0;
    // Refuses sizes of 2^32 bytes or more: 536,870,912 doubles fail, and so does k = -1, which
    // reads as 4,294,967,295.
    bool fits = BlockBytes<T>(k, valueBytes) && BlockBytes<int>(k, indexBytes);
    T* newValues = fits ? static_cast<T*>(Memory::Allocate(valueBytes)) : nullptr;
    int* newIndices = fits ? static_cast<int*>(Memory::Allocate(indexBytes)) : nullptr;
    if (newValues == nullptr || newIndices == nullptr)
    {
      Memory::Free(newValues);
      Memory::Free(newIndices);
      char function[96];
      TRACE("Throw: Memory::exception", FunctionText<T>(function, "CSVector", "Allocate"));
      throw Memory::Exception();
    }
    // The old blocks go only after both new ones exist, which keeps the vector intact on failure.
    Release();
    values = newValues - 1;
    indices = newIndices - 1;
    count = k;
  }

  int Dimension() const { return dimension; }
  void SetDimension(int n) { dimension = n; }
  int Count() const { return count; }
  // Writable, so a caller can change the entry count without reallocating; it must stay within the
  // k allocated.
  int& Count() { return count; }
  T* Values() { return values; }
  const T* Values() const { return values; }
  int* Indices() { return indices; }
  const int* Indices() const { return indices; }

private:
  void Release()
  {
    if (indices != nullptr)
      Memory::Free(indices + 1);
    if (values != nullptr)
      Memory::Free(values + 1);
    indices = nullptr;
    values = nullptr;
  }

  int dimension;
  int count;
  T* values;
  int* indices;
};

template <class T>
struct ElementName<CSVector<T>>
{
  static constexpr const char* text =
    sizeof(T) == sizeof(int) ? "class CSVector<int>" : "class CSVector<double>";
};
}
