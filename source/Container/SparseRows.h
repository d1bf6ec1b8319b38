#pragma once

namespace kestrolin
{
// A read-only view of an n×n sparse matrix in compressed rows, 0-based: row i holds the columns
// column[start[i] .. start[i + 1] − 1], ascending, with their values (value may be null where only
// the pattern is read). start has n + 1 entries. Where the rows lie apart, rowValue[i] gives row
// i's values instead of value: entry p of row i is rowValue[i][p − start[i]].
struct SparseRows
{
  int n = 0;
  const int* start = nullptr;
  const int* column = nullptr;
  const double* value = nullptr;
  const double* const* rowValue = nullptr;
};
}
