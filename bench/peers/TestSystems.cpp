#include "TestSystems.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

long RowSystem::Entries() const
{
  long count = 0;
  for (auto& row : columns)
    count += static_cast<long>(row.size());
  return count;
}

namespace
{
// Grid operator: diagonal `centre`, and per neighbour direction d the weights minus[d] (towards the
// lower index) and plus[d] (towards the higher one).
RowSystem Stencil(const std::string& name, int k, int dimensions, double centre,
                  const double* minus, const double* plus)
{
  RowSystem system;
  system.name = name;
  long n = 1, stride[3] = {1, 1, 1};
  for (int d = 0; d < dimensions; ++d)
  {
    stride[d] = n;
    n *= k;
  }
  system.n = static_cast<int>(n);
  system.columns.resize(n);
  system.values.resize(n);
  for (long i = 0; i < n; ++i)
  {
    std::map<int, double> row;
    row[static_cast<int>(i + 1)] = centre;
    for (int d = 0; d < dimensions; ++d)
    {
      long position = (i / stride[d]) % k;
      if (position > 0)
        row[static_cast<int>(i - stride[d] + 1)] = minus[d];
      if (position < k - 1)
        row[static_cast<int>(i + stride[d] + 1)] = plus[d];
    }
    for (auto& [column, value] : row)
    {
      system.columns[i].push_back(column);
      system.values[i].push_back(value);
    }
  }
  return system;
}
}

RowSystem Poisson2D(int k)
{
  const double off[2] = {-1.0, -1.0};
  return Stencil("poisson2d-" + std::to_string(k) + "^2", k, 2, 4.0, off, off);
}

RowSystem Poisson3D(int k)
{
  const double off[3] = {-1.0, -1.0, -1.0};
  return Stencil("poisson3d-" + std::to_string(k) + "^3", k, 3, 6.0, off, off);
}

RowSystem ConvectionDiffusion2D(int k, double wind)
{
  const double minus[2] = {-1.0 - wind, -1.0 - 0.5 * wind};
  const double plus[2] = {-1.0, -1.0};
  RowSystem system = Stencil("convdiff2d-" + std::to_string(k) + "^2", k, 2, 4.0 + 1.5 * wind,
                             minus, plus);
  system.symmetric = false;
  return system;
}

RowSystem SaddlePoint(const RowSystem& k, int side, int dimensions, int constraints)
{
  const int n = k.n;
  RowSystem system;
  system.name = "saddle-" + k.name + "+" + std::to_string(constraints);
  system.n = n + constraints;
  system.symmetric = true;
  system.columns = k.columns;
  system.values = k.values;
  system.columns.resize(system.n);
  system.values.resize(system.n);
  long stride[3] = {1, side, static_cast<long>(side) * side};
  std::vector<char> used(n, 0); // anchors and the neighbours tied to them
  std::vector<std::map<int, double>> transposed(n);
  // Anchors every `step` unknowns from an offset, moved on past unknowns already used.
  const long step = std::max<long>(1, n / std::max(1, constraints));
  unsigned seed = 12345;
  long candidate = step / 2;
  for (int r = 0; r < constraints; ++r)
  {
    long anchor = candidate % n;
    while (used[anchor])
      anchor = (anchor + 1) % n;
    candidate = anchor + step;
    seed = seed * 1103515245u + 12345u;
    int wanted = 1 + static_cast<int>((seed >> 16) % 3); // 1..3 neighbours
    std::vector<long> neighbours;
    for (int d = 0; d < dimensions && static_cast<int>(neighbours.size()) < wanted; ++d)
      for (int sign : {1, -1})
      {
        long position = (anchor / stride[d]) % side;
        if ((sign > 0 && position == side - 1) || (sign < 0 && position == 0))
          continue;
        long neighbour = anchor + sign * stride[d];
        if (!used[neighbour] && static_cast<int>(neighbours.size()) < wanted)
          neighbours.push_back(neighbour);
      }
    used[anchor] = 1;
    std::map<int, double> row;
    row[static_cast<int>(anchor + 1)] = 1.0;
    for (long neighbour : neighbours)
    {
      used[neighbour] = 1;
      row[static_cast<int>(neighbour + 1)] = -1.0 / static_cast<double>(neighbours.size());
    }
    const int constraintRow = n + r; // 0-based
    for (auto& [column, value] : row)
    {
      system.columns[constraintRow].push_back(column);
      system.values[constraintRow].push_back(value);
      transposed[column - 1][constraintRow + 1] = value;
    }
  }
  // Cᵀ: the constraint columns come after every column of K, so they append in order.
  for (int i = 0; i < n; ++i)
    for (auto& [column, value] : transposed[i])
    {
      system.columns[i].push_back(column);
      system.values[i].push_back(value);
    }
  return system;
}

RowSystem FromMatrixMarket(const std::string& path)
{
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  std::string header, line;
  std::getline(in, header);
  bool symmetric = header.find("symmetric") != std::string::npos;
  while (std::getline(in, line) && (line.empty() || line[0] == '%'))
    ;
  int rows, columns;
  long entries;
  std::istringstream(line) >> rows >> columns >> entries;
  std::vector<std::map<int, double>> matrix(rows);
  for (long e = 0; e < entries; ++e)
  {
    int i, j;
    double v;
    in >> i >> j >> v;
    matrix[i - 1][j] += v;
    if (symmetric && i != j)
      matrix[j - 1][i] += v;
  }
  RowSystem system;
  size_t slash = path.find_last_of('/');
  system.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  system.n = rows;
  system.symmetric = symmetric;
  system.columns.resize(rows);
  system.values.resize(rows);
  for (int i = 0; i < rows; ++i)
    for (auto& [j, v] : matrix[i])
    {
      system.columns[i].push_back(j);
      system.values[i].push_back(v);
    }
  return system;
}
