#pragma once

// Small matrices for in-process tests of the sparse containers and solvers.

#include <utility>
#include <vector>

#include "Container/CSCMatrix.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

using SparseRows = std::vector<std::vector<std::pair<int, double>>>; // per row: (column, value)

// Fills `A` (already constructed with rows.size() rows) with the rows as given (order kept).
inline void FillRows(CSRMatrix<double>& A, const SparseRows& rows)
{
  for (int i = 1; i <= static_cast<int>(rows.size()); ++i)
  {
    const auto& row = rows[i - 1];
    A.AllocateRow(i, static_cast<int>(row.size()));
    for (int k = 1; k <= static_cast<int>(row.size()); ++k)
    {
      A.Indices(i)[k] = row[k - 1].first;
      A.Values(i)[k] = row[k - 1].second;
    }
  }
}

// The nonzero entries of a dense matrix, rows sorted.
inline SparseRows DenseToRows(const std::vector<std::vector<double>>& dense)
{
  SparseRows rows(dense.size());
  for (size_t i = 0; i < dense.size(); ++i)
    for (size_t j = 0; j < dense[i].size(); ++j)
      if (dense[i][j] != 0.0)
        rows[i].push_back({static_cast<int>(j + 1), dense[i][j]});
  return rows;
}

inline void FillDense(CSRMatrix<double>& A, const std::vector<std::vector<double>>& dense)
{
  FillRows(A, DenseToRows(dense));
}

// Row i of a CSR matrix as (column, value) pairs in stored order.
inline std::vector<std::pair<int, double>> RowOf(const CSRMatrix<double>& A, int i)
{
  std::vector<std::pair<int, double>> row;
  for (int k = 1; k <= A.Length(i); ++k)
    row.push_back({A.Indices(i)[k], A.Values(i)[k]});
  return row;
}

inline std::vector<int> PatternOf(const CSRMatrix<double>& A, int i)
{
  std::vector<int> pattern;
  for (int k = 1; k <= A.Length(i); ++k)
    pattern.push_back(A.Indices(i)[k]);
  return pattern;
}

// Dense copy of a CSR matrix (absent entries 0).
inline std::vector<std::vector<double>> ToDense(const CSRMatrix<double>& A)
{
  std::vector<std::vector<double>> dense(A.Rows(), std::vector<double>(A.Columns(), 0.0));
  for (int i = 1; i <= A.Rows(); ++i)
    for (int k = 1; k <= A.Length(i); ++k)
      dense[i - 1][A.Indices(i)[k] - 1] += A.Values(i)[k];
  return dense;
}

inline void FillVector(Vector<double>& v, const std::vector<double>& values)
{
  v.Resize(static_cast<int>(values.size()));
  for (int i = 1; i <= v.Count(); ++i)
    v[i] = values[i - 1];
}
