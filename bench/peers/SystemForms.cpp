#include "SystemForms.h"

#include <algorithm>

peers::CsrSystem ToCsr(const RowSystem& rows, Load load)
{
  peers::CsrSystem system;
  system.n = rows.n;
  system.symmetric = rows.symmetric;
  system.rowStart.assign(rows.n + 1, 0);
  system.b.assign(rows.n, load == Load::Ones ? 1.0 : 0.0);
  system.columns.reserve(rows.Entries());
  system.values.reserve(rows.Entries());
  for (int i = 0; i < rows.n; ++i)
  {
    system.rowStart[i + 1] = system.rowStart[i] + static_cast<int64_t>(rows.columns[i].size());
    for (size_t k = 0; k < rows.columns[i].size(); ++k)
    {
      system.columns.push_back(rows.columns[i][k] - 1);
      system.values.push_back(rows.values[i][k]);
      if (load == Load::MatrixTimesOnes)
        system.b[i] += rows.values[i][k];
    }
  }
  return system;
}

void ToKestrolin(const peers::CsrSystem& system, kestrolin::CSRMatrix<double>& matrix)
{
  const int n = static_cast<int>(system.n);
  matrix.Resize(n, n);
  for (int i = 1; i <= n; ++i)
  {
    const int64_t first = system.rowStart[i - 1];
    const int length = static_cast<int>(system.rowStart[i] - first);
    matrix.AllocateRow(i, length);
    for (int k = 0; k < length; ++k)
    {
      matrix.Indices(i)[k + 1] = system.columns[first + k] + 1;
      matrix.Values(i)[k + 1] = system.values[first + k];
    }
  }
}

double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
