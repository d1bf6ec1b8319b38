#pragma once

#include <atomic>

#include "Basic/Exception.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"
#include "Container/AllocationSize.h"
#include "Container/LineArena.h"
#include "Container/RowSort.h"

namespace kestrolin
{
// Sparse matrix compressed by lines (rows of a CSRMatrix, columns of a CSCMatrix), 1-based:
// line i owns a value block and an index block of Length(i) entries. Lines built by this system
// are sorted by ascending index; a line may be shortened in place by moving later entries down
// and decreasing Length(i). Names supplies the trace texts of the concrete class.
template <class T, class Names>
class CompressedMatrix
{
  static_assert(alignof(T) <= LineArena::alignment, "line blocks are aligned for T");

public:
  CompressedMatrix()
    : rows(0), columns(0), lengths(nullptr), values(nullptr), indices(nullptr), heapLines(0)
  {
  }

  // n lines, m entries per full line.
  CompressedMatrix(int n, int m) : CompressedMatrix()
  {
    if (!InstallTables(n, m))
    {
      TRACE("Throw: Memory::exception", Names::construct);
      throw Memory::Exception();
    }
  }

  ~CompressedMatrix() { ReleaseAll(); }

  CompressedMatrix(const CompressedMatrix&) = delete;
  CompressedMatrix& operator=(const CompressedMatrix&) = delete;

  // Replaces the whole matrix by an empty one of n lines; unchanged when memory runs out.
  void Resize(int n, int m)
  {
    int* newLengths;
    T** newValues;
    int** newIndices;
    if (!AllocateTables(n, newLengths, newValues, newIndices))
    {
      TRACE("Throw: Memory::exception", Names::resize);
      throw Memory::Exception();
    }
    ReleaseAll();
    Install(n, m, newLengths, newValues, newIndices);
  }

  // Gives line i blocks for exactly k entries. A line of length k keeps its blocks and contents;
  // otherwise the old blocks are replaced by new, uninitialised ones. A line's values and indices
  // share one block: a line that had none is carved from the slabs, a line that is given a new
  // length later gets a heap block of its own (its slab block stays unused until the matrix is
  // released), so re-sizing lines over and over cannot make the slabs grow without end.
  void AllocateLine(int i, int k)
  {
    if (lengths[i] == k)
      return;
    size_t valueBytes = 0, indexBytes = 0;
    const bool fits = BlockBytes<T>(k, valueBytes) && BlockBytes<int>(k, indexBytes);
    const size_t indexOffset = RoundUp(valueBytes);
    const size_t bytes = RoundUp(indexOffset + indexBytes + (k == 0 ? 1 : 0));
    const bool fresh = values[i] == nullptr;
    char* block = nullptr;
    if (fits)
      block = static_cast<char*>(fresh ? arena.Carve(bytes) : Memory::Allocate(bytes));
    if (block == nullptr)
    {
      TRACE("Throw: Memory::exception", Names::allocate);
      throw Memory::Exception();
    }
    if (!fresh)
    {
      FreeRow(i);
      heapLines.fetch_add(1, std::memory_order_relaxed);
    }
    values[i] = reinterpret_cast<T*>(block) - 1;
    indices[i] = reinterpret_cast<int*>(block + indexOffset) - 1;
    lengths[i] = k;
  }

  // Number of lines and the recorded length of the other dimension.
  int Lines() const { return rows; }
  int Other() const { return columns; }
  int& Length(int i) { return lengths[i]; }
  int Length(int i) const { return lengths[i]; }
  // Line i's values and indices, both 1-based.
  T* Values(int i) { return values[i]; }
  const T* Values(int i) const { return values[i]; }
  int* Indices(int i) { return indices[i]; }
  const int* Indices(int i) const { return indices[i]; }

protected:
  static bool AllocateTables(int n, int*& newLengths, T**& newValues, int**& newIndices)
  {
    size_t lengthBytes = 0, pointerBytes = 0;
    // The pointer tables hold n pointers each: their size is checked as such.
    const bool fits = BlockBytes<int>(n, lengthBytes) && BlockBytes<void*>(n, pointerBytes);
    newLengths = fits ? static_cast<int*>(Memory::Allocate(lengthBytes)) : nullptr;
    newValues = fits ? static_cast<T**>(Memory::Allocate(pointerBytes)) : nullptr;
    newIndices = fits ? static_cast<int**>(Memory::Allocate(pointerBytes)) : nullptr;
    if (newLengths != nullptr && newValues != nullptr && newIndices != nullptr)
      return true;
    Memory::Free(newLengths);
    Memory::Free(newValues);
    Memory::Free(newIndices);
    return false;
  }

  bool InstallTables(int n, int m)
  {
    int* newLengths;
    T** newValues;
    int** newIndices;
    if (!AllocateTables(n, newLengths, newValues, newIndices))
      return false;
    Install(n, m, newLengths, newValues, newIndices);
    return true;
  }

  void Install(int n, int m, int* newLengths, T** newValues, int** newIndices)
  {
    lengths = newLengths - 1;
    values = newValues - 1;
    indices = newIndices - 1;
    for (int i = 1; i <= n; ++i)
    {
      lengths[i] = 0;
      values[i] = nullptr;
      indices[i] = nullptr;
    }
    rows = n;
    columns = m;
  }

  static size_t RoundUp(size_t bytes)
  {
    return (bytes + LineArena::alignment - 1) & ~(LineArena::alignment - 1);
  }

  // Returns line i's block to the heap when it has one of its own.
  void FreeRow(int i)
  {
    if (values[i] == nullptr || arena.Owns(values[i] + 1))
      return;
    Memory::Free(values[i] + 1);
    heapLines.fetch_sub(1, std::memory_order_relaxed);
  }

  void ReleaseAll()
  {
    if (lengths == nullptr)
      return;
    for (int i = rows; i >= 1 && heapLines.load(std::memory_order_relaxed) > 0; --i)
      FreeRow(i);
    arena.Release();
    Memory::Free(indices + 1);
    Memory::Free(values + 1);
    Memory::Free(lengths + 1);
    lengths = nullptr;
    values = nullptr;
    indices = nullptr;
    rows = 0;
    columns = 0;
  }

  int rows;
  int columns;
  int* lengths;
  T** values;
  int** indices;
  LineArena arena;
  // Lines whose block came from the heap rather than the slabs.
  std::atomic<int> heapLines;
};
}
