#pragma once

// The systems of auto_bench: generated 2D and 3D Poisson, linear elasticity, convection–diffusion,
// saddle-point, shifted (Helmholtz-like) and singular systems, and Matrix Market files with their
// optional right-hand side, initial guess and fixed-equation flags. Each is a whole system as a
// client sends it: rows by CSR (1-based columns, sorted), b, x (guess and prescribed values) and
// the flags.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "File/MatrixMarket.h"

namespace autobench
{
struct System
{
  std::string name;
  int n = 0;
  std::vector<long> start;     // row i (0-based) holds entries start[i] .. start[i + 1] - 1
  std::vector<int> column;     // 1-based, ascending within a row
  std::vector<double> value;
  std::vector<double> b, x;    // right-hand side; initial guess and prescribed values
  std::vector<char> fixed;     // 1: a fixed equation
  int blockSize = 1;           // unknowns per node, for algebraic multigrid

  long Entries() const { return start.empty() ? 0 : start.back(); }
};

// Collects entries row by row (any order, repeated entries summed) and compresses them.
class RowCollector
{
public:
  explicit RowCollector(int n) : rows(static_cast<size_t>(n)) {}
  void Add(int row, int column, double value) { rows[row].push_back({column + 1, value}); }
  // The rows into `system` (n, start, column, value), b = 0, x = 0, nothing fixed.
  void Into(System& system)
  {
    system.n = static_cast<int>(rows.size());
    system.start.assign(1, 0);
    for (auto& row : rows)
    {
      std::sort(row.begin(), row.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t k = 0; k < row.size(); ++k)
      {
        if (k > 0 && row[k].first == row[k - 1].first)
          system.value.back() += row[k].second;
        else
        {
          system.column.push_back(row[k].first);
          system.value.push_back(row[k].second);
        }
      }
      system.start.push_back(static_cast<long>(system.column.size()));
      std::vector<std::pair<int, double>>().swap(row);
    }
    system.b.assign(system.n, 0.0);
    system.x.assign(system.n, 0.0);
    system.fixed.assign(system.n, 0);
  }

private:
  std::vector<std::vector<std::pair<int, double>>> rows;
};

// The point (x, y, z) of a k^d grid numbered x fastest.
inline int GridIndex(int k, const int* position, int dimensions)
{
  int index = 0;
  for (int d = dimensions - 1; d >= 0; --d)
    index = index * k + position[d];
  return index;
}

// A 2·d+1-point operator on k^d points: `centre` on the diagonal, `lower[d]` towards the lower
// neighbour and `upper[d]` towards the higher one in direction d; points beyond the grid are
// left out (Dirichlet). `neumann` puts on the diagonal the sum of the magnitudes of the row's
// couplings instead, so that every row sums to zero (a singular operator).
inline void AddStencil(RowCollector& rows, int k, int dimensions, double centre,
                       const double* lower, const double* upper, bool neumann = false)
{
  long n = 1;
  for (int d = 0; d < dimensions; ++d)
    n *= k;
  for (long i = 0; i < n; ++i)
  {
    int position[3] = {0, 0, 0};
    for (long rest = i, d = 0; d < dimensions; ++d, rest /= k)
      position[d] = static_cast<int>(rest % k);
    double diagonal = neumann ? 0.0 : centre;
    for (int d = 0; d < dimensions; ++d)
      for (int side = -1; side <= 1; side += 2)
      {
        int next[3] = {position[0], position[1], position[2]};
        next[d] += side;
        if (next[d] < 0 || next[d] >= k)
          continue;
        const double coupling = side < 0 ? lower[d] : upper[d];
        rows.Add(static_cast<int>(i), GridIndex(k, next, dimensions), coupling);
        if (neumann)
          diagonal += fabs(coupling);
      }
    rows.Add(static_cast<int>(i), static_cast<int>(i), diagonal);
  }
}

inline System FromCollector(RowCollector& rows, const std::string& name)
{
  System system;
  system.name = name;
  rows.Into(system);
  return system;
}

// b = 1 + (i mod 7) / 7: a load that excites every mode.
inline void VariedLoad(System& system)
{
  for (int i = 0; i < system.n; ++i)
    system.b[i] = 1.0 + (i % 7) / 7.0;
}

inline long Power(int k, int dimensions)
{
  long n = 1;
  for (int d = 0; d < dimensions; ++d)
    n *= k;
  return n;
}

// −Δ by 2·d + 1 points on k^d points, Dirichlet beyond the grid.
inline System Poisson(int k, int dimensions)
{
  RowCollector rows(static_cast<int>(Power(k, dimensions)));
  const double neighbour[3] = {-1.0, -1.0, -1.0};
  AddStencil(rows, k, dimensions, 2.0 * dimensions, neighbour, neighbour);
  System system = FromCollector(rows, "poisson" + std::to_string(dimensions) + "d-" +
                                        std::to_string(k));
  VariedLoad(system);
  return system;
}

// −Δu + w·∇u, upwind differences with mesh Péclet number `peclet` in every direction: an
// unsymmetric M-matrix.
inline System ConvectionDiffusion(int k, int dimensions, double peclet)
{
  RowCollector rows(static_cast<int>(Power(k, dimensions)));
  const double lower[3] = {-1.0 - peclet, -1.0 - peclet, -1.0 - peclet};
  const double upper[3] = {-1.0, -1.0, -1.0};
  AddStencil(rows, k, dimensions, 2.0 * dimensions + dimensions * peclet, lower, upper);
  System system = FromCollector(rows, "convdiff" + std::to_string(dimensions) + "d-" +
                                        std::to_string(k));
  VariedLoad(system);
  return system;
}

// −Δ − σ on a k × k grid: symmetric, a positive diagonal and M-matrix signs, but indefinite
// (a Helmholtz operator below its resonances).
inline System ShiftedLaplacian(int k, double shift)
{
  RowCollector rows(k * k);
  const double neighbour[2] = {-1.0, -1.0};
  AddStencil(rows, k, 2, 4.0 - shift, neighbour, neighbour);
  System system = FromCollector(rows, "helmholtz2d-" + std::to_string(k));
  VariedLoad(system);
  return system;
}

// The pure Neumann Laplacian on a k × k grid with b = 1: singular, b outside the range; no
// method can answer it validly.
inline System SingularLaplacian(int k)
{
  RowCollector rows(k * k);
  const double neighbour[2] = {-1.0, -1.0};
  AddStencil(rows, k, 2, 0.0, neighbour, neighbour, true);
  System system = FromCollector(rows, "singular2d-" + std::to_string(k));
  system.b.assign(system.n, 1.0);
  return system;
}

// [[K, Cᵀ], [C, 0]]: K the Poisson operator on k^d points, and one constraint u_a − u_b = 0 for
// every sixth node, tying node 3r to node 3r + 1: symmetric indefinite with a zero block.
inline System SaddlePoint(int k, int dimensions)
{
  const int nodes = static_cast<int>(Power(k, dimensions));
  const int constraints = nodes / 6;
  RowCollector rows(nodes + constraints);
  const double neighbour[3] = {-1.0, -1.0, -1.0};
  AddStencil(rows, k, dimensions, 2.0 * dimensions, neighbour, neighbour);
  for (int r = 0; r < constraints; ++r)
  {
    rows.Add(nodes + r, 3 * r, 1.0);
    rows.Add(nodes + r, 3 * r + 1, -1.0);
    rows.Add(3 * r, nodes + r, 1.0);
    rows.Add(3 * r + 1, nodes + r, -1.0);
  }
  System system = FromCollector(rows, "saddle" + std::to_string(dimensions) + "d-" +
                                        std::to_string(k));
  for (int i = 0; i < nodes; ++i)
    system.b[i] = 1.0 + (i % 7) / 7.0;
  return system;
}

// Linear elasticity of a block of (k − 1)^d bilinear / trilinear elements of side 1 on k^d nodes
// (E = 1, ν = 0.3; plane strain in 2D), clamped on x = 0 (fixed at 0) and loaded by its weight
// in −y; unknowns node by node (block size d).
inline System Elasticity(int k, int dimensions)
{
  const double young = 1.0, poisson = 0.3;
  const double lambda = young * poisson / ((1 + poisson) * (1 - 2 * poisson));
  const double mu = young / (2 * (1 + poisson));
  const int corners = 1 << dimensions, d = dimensions, size = corners * d;
  // The element stiffness by 2^d Gauss points on the unit element.
  std::vector<double> element(static_cast<size_t>(size * size), 0.0);
  const double g = 1.0 / sqrt(3.0);
  for (int point = 0; point < corners; ++point)
  {
    double xi[3];
    for (int c = 0; c < d; ++c)
      xi[c] = 0.5 + 0.5 * ((point >> c) & 1 ? g : -g);
    double gradient[8][3];
    for (int a = 0; a < corners; ++a)
      for (int c = 0; c < d; ++c)
      {
        double product = 1.0;
        for (int e = 0; e < d; ++e)
        {
          const bool high = (a >> e) & 1;
          if (e == c)
            product *= high ? 1.0 : -1.0;
          else
            product *= high ? xi[e] : 1.0 - xi[e];
        }
        gradient[a][c] = product;
      }
    const double weight = 1.0 / corners;
    for (int a = 0; a < corners; ++a)
      for (int b = 0; b < corners; ++b)
      {
        double dot = 0.0;
        for (int c = 0; c < d; ++c)
          dot += gradient[a][c] * gradient[b][c];
        for (int i = 0; i < d; ++i)
          for (int j = 0; j < d; ++j)
            element[static_cast<size_t>((a * d + i) * size + b * d + j)] +=
              weight * (lambda * gradient[a][i] * gradient[b][j] +
                        mu * gradient[a][j] * gradient[b][i] + (i == j ? mu * dot : 0.0));
      }
  }
  const int nodes = static_cast<int>(Power(k, d));
  RowCollector rows(nodes * d);
  const long elements = Power(k - 1, d);
  for (long e = 0; e < elements; ++e)
  {
    int base[3] = {0, 0, 0};
    for (long rest = e, c = 0; c < d; ++c, rest /= (k - 1))
      base[c] = static_cast<int>(rest % (k - 1));
    int node[8];
    for (int a = 0; a < corners; ++a)
    {
      int position[3] = {base[0], base[1], base[2]};
      for (int c = 0; c < d; ++c)
        position[c] += (a >> c) & 1;
      node[a] = GridIndex(k, position, d);
    }
    for (int a = 0; a < corners; ++a)
      for (int i = 0; i < d; ++i)
        for (int b = 0; b < corners; ++b)
          for (int j = 0; j < d; ++j)
            rows.Add(node[a] * d + i, node[b] * d + j,
                     element[static_cast<size_t>((a * d + i) * size + b * d + j)]);
  }
  System system = FromCollector(rows, "elasticity" + std::to_string(d) + "d-" +
                                        std::to_string(k));
  system.blockSize = d;
  for (int i = 0; i < nodes; ++i)
  {
    system.b[static_cast<size_t>(i * d + 1)] = -1.0 / nodes;
    if (i % k == 0) // x = 0
      for (int c = 0; c < d; ++c)
        system.fixed[static_cast<size_t>(i * d + c)] = 1;
  }
  return system;
}

// A Matrix Market coordinate file (File/MatrixMarket.h: real, integer or pattern, general or
// symmetric: mirrored; pattern entries get graph-Laplacian-plus-identity values) as rows; false
// when it cannot be read.
inline bool ReadMatrix(const std::string& path, System& system)
{
  kestrolin::MatrixMarketRows file;
  try
  {
    file = kestrolin::ReadMatrixMarket(path, kestrolin::PatternValues::Laplacian);
  }
  catch (const kestrolin::MatrixMarketError&)
  {
    return false;
  }
  system.n = file.n;
  system.start.assign(1, 0);
  system.column.clear();
  system.value.clear();
  for (int i = 0; i < file.n; ++i)
  {
    system.column.insert(system.column.end(), file.columns[i].begin(), file.columns[i].end());
    system.value.insert(system.value.end(), file.values[i].begin(), file.values[i].end());
    system.start.push_back(static_cast<long>(system.column.size()));
  }
  system.b.assign(system.n, 0.0);
  system.x.assign(system.n, 0.0);
  system.fixed.assign(system.n, 0);
  return true;
}

// The values of a Matrix Market array file (one column); empty when it cannot be read.
inline std::vector<double> ReadArray(const std::string& path)
{
  try
  {
    return kestrolin::ReadMatrixMarketArray(path);
  }
  catch (const kestrolin::MatrixMarketError&)
  {
    return {};
  }
}

// A matrix file with b = A·1, x = 0 and nothing fixed.
inline bool MatrixFile(const std::string& path, const std::string& name, System& system)
{
  if (!ReadMatrix(path, system))
    return false;
  system.name = name;
  for (int i = 0; i < system.n; ++i)
  {
    double sum = 0.0;
    for (long k = system.start[i]; k < system.start[i + 1]; ++k)
      sum += system.value[static_cast<size_t>(k)];
    system.b[i] = sum;
  }
  return true;
}

// A finite-element system NAME_A.mtx, NAME_b.mtx, NAME_x0.mtx and NAME_fixed.mtx (flags) in
// `directory`.
inline bool FiniteElementFiles(const std::string& directory, const std::string& name,
                               int blockSize, System& system)
{
  const std::string prefix = directory + "/" + name;
  if (!ReadMatrix(prefix + "_A.mtx", system))
    return false;
  system.name = name;
  system.blockSize = blockSize;
  const std::vector<double> b = ReadArray(prefix + "_b.mtx");
  const std::vector<double> x = ReadArray(prefix + "_x0.mtx");
  const std::vector<double> flags = ReadArray(prefix + "_fixed.mtx");
  const size_t n = static_cast<size_t>(system.n);
  if (b.size() != n || x.size() != n || flags.size() != n)
    return false;
  system.b = b;
  system.x = x;
  for (size_t i = 0; i < n; ++i)
    system.fixed[i] = flags[i] != 0.0 ? 1 : 0;
  return true;
}
}
