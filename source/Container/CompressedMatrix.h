#pragma once

#include "Basic/Exception.h"
#include "Basic/Memory.h"
#include "Basic/Trace.h"
#include "Container/AllocationSize.h"
#include "Container/RowSort.h"

// Sparse matrix compressed by lines (rows of a CSRMatrix, columns of a CSCMatrix), 1-based:
// line i owns a value block and an index block of Length(i) entries. Lines built by this system
// are sorted by ascending index; a line may be shortened in place by moving later entries down
// and decreasing Length(i). Names supplies the trace texts of the concrete class.
template <class T, class Names>
class CompressedMatrix
{
public:
  CompressedMatrix() : rows(0), columns(0), lengths(nullptr), values(nullptr), indices(nullptr) {}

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
  // otherwise the old blocks are replaced by new, uninitialised ones.
  void AllocateLine(int i, int k)
  {
    if (lengths[i] == k)
      return;
    size_t valueBytes = 0, indexBytes = 0;
    bool fits = BlockBytes<T>(k, valueBytes) && BlockBytes<int>(k, indexBytes);
    T* rowValues = fits ? static_cast<T*>(Memory::Allocate(valueBytes)) : nullptr;
    int* rowIndices = fits ? static_cast<int*>(Memory::Allocate(indexBytes)) : nullptr;
    if (rowValues == nullptr || rowIndices == nullptr)
    {
      Memory::Free(rowValues);
      Memory::Free(rowIndices);
      TRACE("Throw: Memory::exception", Names::allocate);
      throw Memory::Exception();
    }
    FreeRow(i);
    values[i] = rowValues - 1;
    indices[i] = rowIndices - 1;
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
    bool fits = BlockBytes<int>(n, lengthBytes) && BlockBytes<int>(n, pointerBytes);
    pointerBytes = static_cast<size_t>(static_cast<uint32_t>(n)) * sizeof(void*);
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

  void FreeRow(int i)
  {
    if (values[i] != nullptr)
      Memory::Free(values[i] + 1);
    if (indices[i] != nullptr)
      Memory::Free(indices[i] + 1);
  }

  void ReleaseAll()
  {
    if (lengths == nullptr)
      return;
    for (int i = rows; i >= 1; --i)
      if (values[i] != nullptr)
        Memory::Free(values[i] + 1);
    for (int i = rows; i >= 1; --i)
      if (indices[i] != nullptr)
        Memory::Free(indices[i] + 1);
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
};
