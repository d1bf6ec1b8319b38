#pragma once

// The systems of the standalone benchmarks in a plain row form: grid operators made on the spot
// and Matrix Market files, turned into the solvers' matrix.

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Container/CSRMatrix.h"
#include "File/MatrixMarket.h"

namespace grids
{
// Per row its entries, column (1-based) → value, ascending by column.
using Rows = std::vector<std::map<int, double>>;

// Grid operator on k^dimensions points: diagonal `centre`, per direction d the weight minus[d]
// towards the lower neighbour and plus[d] towards the higher one.
inline Rows Stencil(int k, int dimensions, double centre, const double* minus, const double* plus)
{
  long n = 1, stride[3] = {1, 1, 1};
  for (int d = 0; d < dimensions; ++d)
  {
    stride[d] = n;
    n *= k;
  }
  Rows rows(n);
  for (long i = 0; i < n; ++i)
  {
    auto& row = rows[i];
    row[static_cast<int>(i + 1)] = centre;
    for (int d = 0; d < dimensions; ++d)
    {
      const long position = (i / stride[d]) % k;
      if (position > 0)
        row[static_cast<int>(i - stride[d] + 1)] = minus[d];
      if (position < k - 1)
        row[static_cast<int>(i + stride[d] + 1)] = plus[d];
    }
  }
  return rows;
}

// The Poisson operator on k^dimensions points (dimensions 2 or 3): 2·dimensions on the diagonal,
// −1 to each neighbour.
inline Rows Poisson(int k, int dimensions)
{
  const double neighbour[3] = {-1.0, -1.0, -1.0};
  return Stencil(k, dimensions, 2.0 * dimensions, neighbour, neighbour);
}

// A Matrix Market coordinate file (File/MatrixMarket.h), repeated entries summed, a symmetric
// file mirrored, a pattern given graph-Laplacian values; the program ends with the reader's
// message when the file cannot be read.
inline Rows ReadMatrixMarket(const std::string& path)
{
  kestrolin::MatrixMarketRows file;
  try
  {
    file = kestrolin::ReadMatrixMarket(path, kestrolin::PatternValues::Laplacian);
  }
  catch (const kestrolin::MatrixMarketError& error)
  {
    fprintf(stderr, "%s\n", error.what());
    exit(1);
  }
  Rows rows(static_cast<size_t>(file.n));
  for (int i = 0; i < file.n; ++i)
    for (size_t k = 0; k < file.columns[i].size(); ++k)
      rows[i][file.columns[i][k]] = file.values[i][k];
  return rows;
}

// A holds the rows, each sorted.
inline void Fill(kestrolin::CSRMatrix<double>& A, const Rows& rows)
{
  const int n = static_cast<int>(rows.size());
  A.Resize(n, n);
  for (int i = 1; i <= n; ++i)
  {
    A.AllocateRow(i, static_cast<int>(rows[i - 1].size()));
    int k = 0;
    for (auto [j, v] : rows[i - 1])
    {
      ++k;
      A.Indices(i)[k] = j;
      A.Values(i)[k] = v;
    }
  }
}
}
