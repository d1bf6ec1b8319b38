#pragma once

// Small helpers shared by the factorization tests: sparse matrices from dense tables or from a
// SparseSystem, patterns and dense copies for comparison, and log capture.

#include <stdio.h>

#include <string>
#include <vector>

#include "Basic/Log.h"
#include "Container/CSRMatrix.h"
#include "ServerProcess.h"

using Dense = std::vector<std::vector<double>>;
using Pattern = std::vector<std::vector<int>>;

// n × n matrix storing exactly the non-zero entries of `dense`, rows ascending.
inline void FillFromDense(CSRMatrix<double>& matrix, const Dense& dense)
{
  const int n = static_cast<int>(dense.size());
  matrix.Resize(n, n);
  for (int i = 1; i <= n; ++i)
  {
    int length = 0;
    for (double v : dense[i - 1])
      length += v != 0.0 ? 1 : 0;
    matrix.AllocateRow(i, length);
    int k = 0;
    for (int j = 1; j <= n; ++j)
      if (dense[i - 1][j - 1] != 0.0)
      {
        ++k;
        matrix.Indices(i)[k] = j;
        matrix.Values(i)[k] = dense[i - 1][j - 1];
      }
  }
}

inline void FillFromSystem(CSRMatrix<double>& matrix, const SparseSystem& system)
{
  matrix.Resize(system.n, system.n);
  for (int i = 1; i <= system.n; ++i)
  {
    const auto& columns = system.columns[i - 1];
    matrix.AllocateRow(i, static_cast<int>(columns.size()));
    for (size_t k = 0; k < columns.size(); ++k)
    {
      matrix.Indices(i)[k + 1] = columns[k];
      matrix.Values(i)[k + 1] = system.values[i - 1][k];
    }
  }
}

inline Pattern PatternOf(const CSRMatrix<double>& matrix)
{
  Pattern rows(matrix.Rows());
  for (int i = 1; i <= matrix.Rows(); ++i)
    rows[i - 1].assign(matrix.Indices(i) + 1, matrix.Indices(i) + 1 + matrix.Length(i));
  return rows;
}

inline Dense DenseOf(const CSRMatrix<double>& matrix)
{
  const int n = matrix.Rows();
  Dense dense(n, std::vector<double>(n, 0.0));
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= matrix.Length(i); ++k)
      dense[i - 1][matrix.Indices(i)[k] - 1] = matrix.Values(i)[k];
  return dense;
}

// Sends the log to a temporary file for the object's life; Text() returns what was written.
class LogCapture
{
public:
  explicit LogCapture(int level = 2) : file(tmpfile()), saved(logStream), savedLevel(logLevel)
  {
    logStream = file;
    logLevel = level;
  }
  ~LogCapture()
  {
    logStream = saved;
    logLevel = savedLevel;
    fclose(file);
  }
  std::string Text()
  {
    fflush(file);
    std::string text;
    rewind(file);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
      text.append(buffer, got);
    return text;
  }

private:
  FILE* file;
  FILE* saved;
  int savedLevel;
};
