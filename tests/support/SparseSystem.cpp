/*
 * Builds small test systems, multiplies and checks solutions against them, and sends them to a
 * server row by row. Columns are stored 1-based, as they are sent, while the vectors and loops are
 * 0-based, so code that crosses between the two shifts by one. The dense functions work on plain
 * 0-based matrices; FromDense turns such a matrix into the row form, and DenseSolve gives a
 * reference answer independent of the server.
 */
#include "SparseSystem.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "File/MatrixMarket.h"
#include "Solver/Ordering/WeightedMatching.h"
#include "WireClient.h"

std::vector<double> SparseSystem::Multiply(const std::vector<double>& x) const
{
  std::vector<double> y(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (size_t k = 0; k < columns[i].size(); ++k)
      y[i] += values[i][k] * x[columns[i][k] - 1];
  return y;
}

// Both sums are of squares, so one root of their quotient is enough: b = (3, 4) with A·x = (3,
// 3.5) gives sqrt(0.25 / 25) = 0.1. b must not be zero, as its norm is the divisor.
double SparseSystem::RelativeResidual(const std::vector<double>& x,
                                      const std::vector<double>& b) const
{
  const std::vector<double> ax = Multiply(x);
  double r = 0, norm = 0;
  for (int i = 0; i < n; ++i)
  {
    r += (b[i] - ax[i]) * (b[i] - ax[i]);
    norm += b[i] * b[i];
  }
  return sqrt(r / norm);
}

void SparseSystem::Send(WireClient& client) const
{
  client.SetSize(n);
  for (int i = 0; i < n; ++i)
    client.SetRow(i + 1, columns[i], values[i]);
}

// Diagonal entries are stored even when zero: {{0, 2}, {3, 0}} gives columns {1, 2} in both rows,
// with values {0, 2} and {3, 0}.
SparseSystem FromDense(const std::vector<std::vector<double>>& a)
{
  SparseSystem s;
  s.n = static_cast<int>(a.size());
  s.columns.resize(a.size());
  s.values.resize(a.size());
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a[i].size(); ++j)
      if (a[i][j] != 0.0 || i == j)
      {
        s.columns[i].push_back(static_cast<int>(j) + 1);
        s.values[i].push_back(a[i][j]);
      }
  return s;
}

// The end rows have two entries, the others three. For n = 3 the columns are {1, 2}, {1, 2, 3} and
// {2, 3}. The diagonal 3 exceeds the sum 2 of its neighbours' magnitudes, so the matrix is never
// singular.
SparseSystem Tridiagonal(int n)
{
  SparseSystem s;
  s.n = n;
  s.columns.resize(n);
  s.values.resize(n);
  for (int i = 1; i <= n; ++i)
    for (int j = i - 1; j <= i + 1; ++j)
      if (j >= 1 && j <= n)
      {
        s.columns[i - 1].push_back(j);
        s.values[i - 1].push_back(j == i ? 3.0 : -1.0);
      }
  return s;
}

SparseSystem ReadMatrixMarket(const std::string& path)
{
  MatrixMarketRows rows = kestrolin::ReadMatrixMarket(path, PatternValues::Laplacian);
  SparseSystem system;
  system.n = rows.n;
  system.columns = std::move(rows.columns);
  system.values = std::move(rows.values);
  return system;
}

std::string SharedMatrix(const std::string& name)
{
  return std::string(KESTROLIN_MATRIX_DIR) + "/" + name;
}

// Works on its own copies of a and b. The matrix must be non-singular, since the pivots are
// divisors. For {{0, 2}, {4, 1}} and b = {2, 6} the rows are swapped first, then x[1] = 2 / 2 = 1
// and x[0] = (6 - 1) / 4 = 1.25.
std::vector<double> DenseSolve(std::vector<std::vector<double>> a, std::vector<double> b)
{
  int n = static_cast<int>(b.size());
  for (int c = 0; c < n; ++c)
  {
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
        pivot = r;
    std::swap(a[c], a[pivot]);
    std::swap(b[c], b[pivot]);
    for (int r = c + 1; r < n; ++r)
    {
      // Computed before the inner loop, which eliminates a[r][c] in its first step.
      double factor = a[r][c] / a[c][c];
      for (int k = c; k < n; ++k)
        a[r][k] -= factor * a[c][k];
      b[r] -= factor * b[c];
    }
  }
  std::vector<double> x(n);
  for (int r = n - 1; r >= 0; --r)
  {
    double s = b[r];
    for (int k = r + 1; k < n; ++k)
      s -= a[r][k] * x[k];
    x[r] = s / a[r][r];
  }
  return x;
}

// Flattens the rows into 0-based compressed form, where row i occupies start[i] up to start[i +
// 1]. Columns {1, 2} and {2} become start {0, 2, 3} and column {0, 1, 1}.
std::vector<int> MatchedColumns(const SparseSystem& a)
{
  std::vector<int> start{0}, column;
  std::vector<double> value;
  for (int i = 0; i < a.n; ++i)
  {
    for (size_t p = 0; p < a.columns[i].size(); ++p)
    {
      column.push_back(a.columns[i][p] - 1);
      value.push_back(a.values[i][p]);
    }
    start.push_back(static_cast<int>(column.size()));
  }
  kestrolin::WeightedMatching matching;
  kestrolin::FindMaximumProductMatching({a.n, start.data(), column.data(), value.data()}, matching);
  return std::vector<int>(matching.columnOfRow.Data(), matching.columnOfRow.Data() + a.n);
}

std::vector<std::vector<double>> DenseGrid(int side, double d, double west, double east,
                                           double south, double north)
{
  const int n = side * side;
  std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
    {
      // Points are numbered along x first: with side 3, the centre (1, 1) is 4 and its neighbours
      // are 3, 5, 1 and 7. The edge tests below keep a row's end from being coupled to the next
      // row's start.
      const int i = y * side + x;
      a[i][i] = d;
      if (x > 0)
        a[i][i - 1] = west;
      if (x + 1 < side)
        a[i][i + 1] = east;
      if (y > 0)
        a[i][i - side] = south;
      if (y + 1 < side)
        a[i][i + side] = north;
    }
  return a;
}

SparseSystem CyclicShift(int n)
{
  SparseSystem shift;
  shift.n = n;
  shift.columns.resize(n);
  shift.values.resize(n);
  for (int i = 1; i <= n; ++i)
  {
    // Row i picks entry i - 1 and row 1 wraps round to entry n, so for n = 3 the columns are 3, 1,
    // 2.
    shift.columns[i - 1] = {i == 1 ? n : i - 1};
    shift.values[i - 1] = {1.0};
  }
  return shift;
}

SparseSystem NeumannGrid(int side)
{
  SparseSystem grid;
  grid.n = side * side;
  grid.columns.resize(grid.n);
  grid.values.resize(grid.n);
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j)
    {
      const int at = i * side + j;
      // The diagonal stays at row[0] while neighbours are added, and grows by 1 for each, so the
      // row sums to zero. With side 3, a corner gets 2, an edge point 3 and the centre 4.
      std::vector<std::pair<int, double>> row = {{at + 1, 0.0}};
      const int neighbours[4][2] = {{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}};
      for (const auto& nb : neighbours)
        if (nb[0] >= 0 && nb[0] < side && nb[1] >= 0 && nb[1] < side)
        {
          row.push_back({nb[0] * side + nb[1] + 1, -1.0});
          row[0].second += 1.0;
        }
      // Puts the entries in column order; it must follow the counting, as it moves the diagonal
      // from the front. Point 0 with side 3 ends as columns {1, 2, 4} with values {2, -1, -1}.
      std::sort(row.begin(), row.end());
      for (const auto& entry : row)
      {
        grid.columns[at].push_back(entry.first);
        grid.values[at].push_back(entry.second);
      }
    }
  return grid;
}
