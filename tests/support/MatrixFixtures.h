#pragma once

// Small matrices for in-process tests of the sparse containers, factorizations and solvers: CSR
// matrices from row lists, dense tables or a SparseSystem, and their patterns and dense copies
// for comparison.

#include <utility>
#include <vector>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "ServerProcess.h"

using namespace kestrolin;

using Dense = std::vector<std::vector<double>>;
using EntryRows = std::vector<std::vector<std::pair<int, double>>>; // per row: (column, value)
using RowPatterns = std::vector<std::vector<int>>;                   // per row: its columns

// Fills `A` (already constructed with rows.size() rows) with the rows as given (order kept).
inline void FillRows(CSRMatrix<double>& A, const EntryRows& rows)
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
inline EntryRows DenseToRows(const Dense& dense)
{
  EntryRows rows(dense.size());
  for (size_t i = 0; i < dense.size(); ++i)
    for (size_t j = 0; j < dense[i].size(); ++j)
      if (dense[i][j] != 0.0)
        rows[i].push_back({static_cast<int>(j + 1), dense[i][j]});
  return rows;
}

// Fills `A` (already constructed with dense.size() rows) with exactly the nonzero entries.
inline void FillDense(CSRMatrix<double>& A, const Dense& dense)
{
  FillRows(A, DenseToRows(dense));
}

// Resizes `A` to n × n and fills it with exactly the nonzero entries of `dense`, rows ascending.
inline void FillFromDense(CSRMatrix<double>& A, const Dense& dense)
{
  const int n = static_cast<int>(dense.size());
  A.Resize(n, n);
  FillDense(A, dense);
}

inline void FillFromSystem(CSRMatrix<double>& A, const SparseSystem& system)
{
  A.Resize(system.n, system.n);
  for (int i = 1; i <= system.n; ++i)
  {
    const auto& columns = system.columns[i - 1];
    A.AllocateRow(i, static_cast<int>(columns.size()));
    for (size_t k = 0; k < columns.size(); ++k)
    {
      A.Indices(i)[k + 1] = columns[k];
      A.Values(i)[k + 1] = system.values[i - 1][k];
    }
  }
}

// Row i of a CSR matrix as (column, value) pairs in stored order.
inline std::vector<std::pair<int, double>> RowOf(const CSRMatrix<double>& A, int i)
{
  std::vector<std::pair<int, double>> row;
  for (int k = 1; k <= A.Length(i); ++k)
    row.push_back({A.Indices(i)[k], A.Values(i)[k]});
  return row;
}

// The columns of row i in stored order.
inline std::vector<int> PatternOf(const CSRMatrix<double>& A, int i)
{
  return std::vector<int>(A.Indices(i) + 1, A.Indices(i) + 1 + A.Length(i));
}

// The columns of every row in stored order.
inline RowPatterns PatternOf(const CSRMatrix<double>& A)
{
  RowPatterns rows(A.Rows());
  for (int i = 1; i <= A.Rows(); ++i)
    rows[i - 1] = PatternOf(A, i);
  return rows;
}

// Dense copy of a CSR matrix (absent entries 0).
inline Dense ToDense(const CSRMatrix<double>& A)
{
  Dense dense(A.Rows(), std::vector<double>(A.Columns(), 0.0));
  for (int i = 1; i <= A.Rows(); ++i)
    for (int k = 1; k <= A.Length(i); ++k)
      dense[i - 1][A.Indices(i)[k] - 1] += A.Values(i)[k];
  return dense;
}

// The entries of a vector in order.
inline std::vector<double> Values(const Vector<double>& v)
{
  return std::vector<double>(v.Data(), v.Data() + v.Count());
}

// n × n with `diagonal` on the diagonal and `off` next to it on both sides.
inline Dense Tridiagonal(int n, double diagonal, double off)
{
  Dense a(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; ++i)
  {
    a[i][i] = diagonal;
    if (i > 0)
      a[i][i - 1] = a[i - 1][i] = off;
  }
  return a;
}

inline Dense Multiply(const Dense& a, const Dense& b)
{
  Dense c(a.size(), std::vector<double>(b[0].size(), 0.0));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t k = 0; k < b.size(); ++k)
      for (size_t j = 0; j < b[0].size(); ++j)
        c[i][j] += a[i][k] * b[k][j];
  return c;
}

inline Dense TransposeOf(const Dense& a)
{
  Dense t(a[0].size(), std::vector<double>(a.size()));
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[0].size(); ++j)
      t[j][i] = a[i][j];
  return t;
}

inline void FillVector(Vector<double>& v, const std::vector<double>& values)
{
  v.Resize(static_cast<int>(values.size()));
  for (int i = 1; i <= v.Count(); ++i)
    v[i] = values[i - 1];
}

// A 1D Laplacian-like SPD tridiagonal system with the given diagonal shift.
struct TridiagonalSystem
{
  explicit TridiagonalSystem(int n, double shift = 0.5) : n(n), A(n, n), x(n), b(n), fixed(n)
  {
    for (int i = 1; i <= n; ++i)
    {
      int length = 1 + (i > 1) + (i < n);
      A.AllocateRow(i, length);
      int k = 0;
      if (i > 1)
        Set(i, ++k, i - 1, -1.0);
      Set(i, ++k, i, 2.0 + shift);
      if (i < n)
        Set(i, ++k, i + 1, -1.0);
      x[i] = 0.0;
      b[i] = 1.0;
      fixed[i] = false;
    }
  }
  void Set(int i, int k, int column, double value)
  {
    A.Indices(i)[k] = column;
    A.Values(i)[k] = value;
  }
  // b ← A·x_exact, for an integer-valued x_exact the product is exact.
  void MakeExact(const std::vector<double>& exact)
  {
    for (int i = 1; i <= n; ++i)
    {
      double s = 0;
      for (int k = 1; k <= A.Length(i); ++k)
        s += A.Values(i)[k] * exact[A.Indices(i)[k] - 1];
      b[i] = s;
    }
  }
  int n;
  CSRMatrix<double> A;
  Vector<double> x, b;
  Vector<bool> fixed;
};

// A system as the command loop holds it: matrix, solution (guess and prescribed values),
// right-hand side and fixed flags; by default b = 1, x = 0 and nothing fixed.
struct DenseSystem
{
  DenseSystem(const Dense& dense, const std::vector<double>& rhs, const std::vector<double>& guess,
              const std::vector<bool>& fixedFlags)
    : A(static_cast<int>(dense.size()), static_cast<int>(dense.size()))
  {
    FillDense(A, dense);
    FillVector(b, rhs);
    FillVector(x, guess);
    fixed.Resize(static_cast<int>(fixedFlags.size()));
    for (int i = 1; i <= fixed.Count(); ++i)
      fixed[i] = fixedFlags[i - 1];
  }
  DenseSystem(const Dense& dense, const std::vector<double>& rhs)
    : DenseSystem(dense, rhs, std::vector<double>(dense.size(), 0.0),
                  std::vector<bool>(dense.size(), false))
  {
  }
  explicit DenseSystem(const Dense& dense)
    : DenseSystem(dense, std::vector<double>(dense.size(), 1.0))
  {
  }
  std::vector<double> Solution() const { return Values(x); }
  CSRMatrix<double> A;
  Vector<double> x, b;
  Vector<bool> fixed;
};

// The dense answer with fixed unknowns: the fixed rows replaced by x_l = value_l.
inline std::vector<double> SolveWithFixed(Dense a, std::vector<double> b,
                                          const std::vector<double>& values,
                                          const std::vector<bool>& fixed)
{
  for (size_t l = 0; l < fixed.size(); ++l)
    if (fixed[l])
    {
      a[l].assign(a.size(), 0.0);
      a[l][l] = 1.0;
      b[l] = values[l];
    }
  return DenseSolve(a, b);
}
