#pragma once

#include <string.h>

#include <map>
#include <random>
#include <vector>

#include "Solver/Multigrid/RowMatrix.h"

namespace kestrolin
{
namespace multigrid
{
namespace test
{
using Rows = std::vector<std::map<int, double>>;  // per row: column → value, 0-based
using Dense = std::vector<std::vector<double>>;

// M := the rows × columns matrix with the given rows (ascending by the map).
inline void FromRows(const Rows& rows, int columns, RowMatrix& M)
{
  long long entries = 0;
  for (const auto& row : rows)
    entries += static_cast<long long>(row.size());
  M.Shape(static_cast<int>(rows.size()), columns, entries);
  int p = 0;
  M.start.Data()[0] = 0;
  for (size_t i = 0; i < rows.size(); ++i)
  {
    for (const auto& entry : rows[i])
    {
      M.column.Data()[p] = entry.first;
      M.value.Data()[p++] = entry.second;
    }
    M.start.Data()[i + 1] = p;
  }
}

inline Dense ToDense(const RowMatrix& M)
{
  Dense D(M.rows, std::vector<double>(M.columns, 0.0));
  for (int i = 0; i < M.rows; ++i)
    for (int p = M.Start()[i]; p < M.Start()[i + 1]; ++p)
      D[i][M.Column()[p]] += M.Value()[p];
  return D;
}

// The 2D Poisson matrix (5-point stencil) on an nx × ny grid, row i = x + nx·y.
inline Rows Poisson2D(int nx, int ny, double xWeight = 1.0, double yWeight = 1.0)
{
  Rows rows(static_cast<size_t>(nx) * ny);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x)
    {
      auto& row = rows[x + nx * y];
      row[x + nx * y] = 2.0 * (xWeight + yWeight);
      if (x > 0) row[x - 1 + nx * y] = -xWeight;
      if (x + 1 < nx) row[x + 1 + nx * y] = -xWeight;
      if (y > 0) row[x + nx * (y - 1)] = -yWeight;
      if (y + 1 < ny) row[x + nx * (y + 1)] = -yWeight;
    }
  return rows;
}

// The 3D Poisson matrix (7-point stencil) on an n × n × n grid, row i = x + n·y + n²·z.
inline Rows Poisson3D(int n)
{
  Rows rows(static_cast<size_t>(n) * n * n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
      {
        const int i = x + n * (y + n * z);
        auto& row = rows[i];
        row[i] = 6.0;
        if (x > 0) row[i - 1] = -1.0;
        if (x + 1 < n) row[i + 1] = -1.0;
        if (y > 0) row[i - n] = -1.0;
        if (y + 1 < n) row[i + n] = -1.0;
        if (z > 0) row[i - n * n] = -1.0;
        if (z + 1 < n) row[i + n * n] = -1.0;
      }
  return rows;
}

// A rows × columns matrix with about `perRow` entries per row in [−1, 1], some rows empty.
inline Rows RandomRows(int rows, int columns, int perRow, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> column(0, columns - 1);
  std::uniform_int_distribution<int> length(0, 2 * perRow);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Rows result(rows);
  for (auto& row : result)
    for (int k = length(random); k > 0; --k)
      row[column(random)] = value(random);
  return result;
}

// True when A and B hold the same shape, pattern and value bits.
inline bool Identical(const RowMatrix& A, const RowMatrix& B)
{
  if (A.rows != B.rows || A.columns != B.columns || A.Entries() != B.Entries())
    return false;
  const size_t entries = static_cast<size_t>(A.Entries());
  return memcmp(A.Start(), B.Start(), sizeof(int) * (A.rows + 1)) == 0 &&
         memcmp(A.Column(), B.Column(), sizeof(int) * entries) == 0 &&
         memcmp(A.Value(), B.Value(), sizeof(double) * entries) == 0;
}

// True when every row of M is strictly ascending in column.
inline bool RowsAscending(const RowMatrix& M)
{
  for (int i = 0; i < M.rows; ++i)
    for (int p = M.Start()[i] + 1; p < M.Start()[i + 1]; ++p)
      if (M.Column()[p - 1] >= M.Column()[p])
        return false;
  return true;
}
}
}
}
