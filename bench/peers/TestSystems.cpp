/*
 * Builds sparse linear systems as rows of ascending 1-based columns with their values held in
 * parallel. Regular grids with constant weights go through one shared stencil builder, while
 * jumping coefficients and elasticity assemble their own rows. A further generator borders a
 * finished grid system with constraint rows, and a reader takes a system from a file. The
 * generators number unknowns from 0 with x running fastest, add 1 when storing a column, and
 * collect new entries in a std::map per row so that columns come out sorted.
 */
#include "TestSystems.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "File/MatrixMarket.h"

long RowSystem::Entries() const
{
  // Symmetric systems hold both triangles, so an off-diagonal pair counts twice.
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
    // The stride is taken before n grows, giving 1, k, k². For k = 1000 in 2D the strides are 1
    // and 1000, and n ends at 1,000,000.
    stride[d] = n;
    n *= k;
  }
  // The product is formed in long, but the result must fit an int: in 3D, k = 1290 is the largest
  // that does.
  system.n = static_cast<int>(n);
  system.columns.resize(n);
  system.values.resize(n);
  for (long i = 0; i < n; ++i)
  {
    std::map<int, double> row;
    row[static_cast<int>(i + 1)] = centre;
    for (int d = 0; d < dimensions; ++d)
    {
      // Grid coordinate along d. With k = 4 in 2D, i = 6 lies at (2, 1), so its row has the
      // columns 3, 6, 7, 8 and 11. Without the two edge tests, i = 3 would couple to i = 4, which
      // starts the next grid line.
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

RowSystem Anisotropic3D(int k, double epsilon)
{
  // The diagonal 4 + 2·epsilon equals the sum of the six coupling magnitudes, so rows away from
  // the boundary sum to zero.
  const double off[3] = {-1.0, -1.0, -epsilon};
  RowSystem system = Stencil("aniso3d-" + std::to_string(k) + "^3", k, 3, 4.0 + 2.0 * epsilon,
                             off, off);
  return system;
}

RowSystem JumpingCoefficient3D(int k, int block, double contrast)
{
  RowSystem system;
  system.name = "jump3d-" + std::to_string(k) + "^3";
  const long n = static_cast<long>(k) * k * k;
  system.n = static_cast<int>(n);
  system.columns.resize(n);
  system.values.resize(n);
  const long stride[3] = {1, k, static_cast<long>(k) * k};
  // The parity of the summed cube indices picks the value. With k = 4 and block = 2, point 2 lies
  // in cube (1, 0, 0) and gets contrast; point 10 lies in (1, 1, 0) and gets 1. block must be at
  // least 1, as it divides.
  auto Coefficient = [&](long i) {
    long cube = 0;
    for (int d = 0; d < 3; ++d)
      cube += (i / stride[d]) % k / block;
    return cube % 2 == 0 ? 1.0 : contrast;
  };
  for (long i = 0; i < n; ++i)
  {
    const double own = Coefficient(i);
    std::map<int, double> row;
    double centre = 0.0;
    for (int d = 0; d < 3; ++d)
    {
      const long position = (i / stride[d]) % k;
      for (int sign : {-1, 1})
      {
        if ((sign < 0 && position == 0) || (sign > 0 && position == k - 1))
        {
          // A boundary face adds to the diagonal but has no column, as a zero value beyond it
          // would. This keeps the matrix nonsingular.
          centre += own;
          continue;
        }
        const long neighbour = i + sign * stride[d];
        const double other = Coefficient(neighbour);
        // The formula is the same from either side, so both rows store the same coupling and the
        // matrix stays symmetric. Between 1 and 1000 the face gets about 1.998. contrast must be
        // positive.
        const double face = 2.0 * own * other / (own + other);
        row[static_cast<int>(neighbour + 1)] = -face;
        centre += face;
      }
    }
    row[static_cast<int>(i + 1)] = centre;
    for (auto& [column, value] : row)
    {
      system.columns[i].push_back(column);
      system.values[i].push_back(value);
    }
  }
  return system;
}

RowSystem Elasticity3D(int k)
{
  // The element matrix of a cube of side h: K_e = Σ_g Bᵀ·D·B·det J, J = (h/2)·I.
  const double h = 1.0 / (k - 1), E = 1.0, nu = 0.3;
  // k must be at least 2, since h divides by k - 1. Here lambda is about 0.577 and mu about 0.385.
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
  double D[6][6] = {};
  for (int a = 0; a < 3; ++a)
  {
    for (int b = 0; b < 3; ++b)
      D[a][b] = lambda;
    D[a][a] = lambda + 2 * mu;
    D[a + 3][a + 3] = mu;
  }
  // The table serves twice, for the signs of the Gauss points and for the nodes of a cell, so
  // element rows and mesh nodes share one order.
  const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                            {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
  // The cells are equal cubes of one material, so a single element matrix is integrated and then
  // added for each cell.
  double element[24][24] = {};
  const double gauss = 1.0 / std::sqrt(3.0);
  for (int g = 0; g < 8; ++g)
  {
    const double point[3] = {corner[g][0] ? gauss : -gauss, corner[g][1] ? gauss : -gauss,
                             corner[g][2] ? gauss : -gauss};
    double B[6][24] = {};
    for (int a = 0; a < 8; ++a)
    {
      double sign[3], factor[3], gradient[3];
      for (int d = 0; d < 3; ++d)
      {
        sign[d] = corner[a][d] ? 1.0 : -1.0;
        // At a Gauss point this is about 1.577 on the corner's own side and 0.423 on the other.
        factor[d] = 1.0 + sign[d] * point[d];
      }
      // ∂N_a/∂x_d = (2/h)·∂N_a/∂ξ_d, N_a = Π (1 + s_d·ξ_d) / 8.
      for (int d = 0; d < 3; ++d)
        gradient[d] = 2.0 / h * sign[d] * factor[(d + 1) % 3] * factor[(d + 2) % 3] / 8.0;
      for (int d = 0; d < 3; ++d)
        B[d][3 * a + d] = gradient[d];
      B[3][3 * a + 1] = gradient[2]; // γ_yz
      B[3][3 * a + 2] = gradient[1];
      B[4][3 * a + 0] = gradient[2]; // γ_xz
      B[4][3 * a + 2] = gradient[0];
      B[5][3 * a + 0] = gradient[1]; // γ_xy
      B[5][3 * a + 1] = gradient[0];
    }
    const double determinant = h * h * h / 8.0;
    for (int p = 0; p < 24; ++p)
      for (int q = 0; q < 24; ++q)
      {
        double sum = 0.0;
        for (int s = 0; s < 6; ++s)
          for (int t = 0; t < 6; ++t)
            sum += B[s][p] * D[s][t] * B[t][q];
        // The weights of the two-point Gauss rule are 1, so only the determinant scales the sum.
        element[p][q] += sum * determinant;
      }
  }
  // Nodes (x, y, z) with x ≥ 1 are free; node number (x − 1) + (k − 1)·(y + k·z).
  RowSystem system;
  system.name = "elasticity-" + std::to_string(k) + "^3x3";
  system.blockSize = 3;
  const long nodes = static_cast<long>(k - 1) * k * k;
  system.n = static_cast<int>(3 * nodes);
  // Neighbouring cells share nodes, so contributions to one entry must add up; a new map entry
  // starts at 0.
  std::vector<std::map<int, double>> rows(system.n);
  for (int z = 0; z + 1 < k; ++z)
    for (int y = 0; y + 1 < k; ++y)
      for (int x = 0; x + 1 < k; ++x)
      {
        long node[8];
        for (int a = 0; a < 8; ++a)
        {
          const int nx = x + corner[a][0], ny = y + corner[a][1], nz = z + corner[a][2];
          // Clamped nodes get -1 and their rows and columns are skipped below, which fixes their
          // displacement at zero. For k = 3, node (1, 2, 0) becomes number 4 and owns the 0-based
          // unknowns 12 to 14.
          node[a] = nx == 0 ? -1
                            : (nx - 1) + static_cast<long>(k - 1) * (ny + static_cast<long>(k) * nz);
        }
        for (int a = 0; a < 8; ++a)
          for (int b = 0; b < 8; ++b)
            if (node[a] >= 0 && node[b] >= 0)
              for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                  rows[3 * node[a] + i][static_cast<int>(3 * node[b] + j + 1)] +=
                    element[3 * a + i][3 * b + j];
      }
  system.columns.resize(system.n);
  system.values.resize(system.n);
  for (int i = 0; i < system.n; ++i)
    for (auto& [column, value] : rows[i])
    {
      system.columns[i].push_back(column);
      system.values[i].push_back(value);
    }
  return system;
}

RowSystem ConvectionDiffusion2D(int k, double wind)
{
  // Only the couplings to lower indices carry the wind. For wind = 0.5 they are -1.5 and -1.25,
  // and the diagonal 4.75 equals the sum of the four magnitudes. A wind of 0 or more keeps that
  // balance.
  const double minus[2] = {-1.0 - wind, -1.0 - 0.5 * wind};
  const double plus[2] = {-1.0, -1.0};
  RowSystem system = Stencil("convdiff2d-" + std::to_string(k) + "^2", k, 2, 4.0 + 1.5 * wind,
                             minus, plus);
  // RowSystem starts out symmetric, so the flag must be cleared here.
  system.symmetric = false;
  return system;
}

RowSystem SaddlePoint(const RowSystem& k, int side, int dimensions, int constraints)
{
  // side to the power dimensions must equal n, or the neighbour arithmetic below leaves the grid.
  const int n = k.n;
  RowSystem system;
  system.name = "saddle-" + k.name + "+" + std::to_string(constraints);
  system.n = n + constraints;
  system.symmetric = true;
  // K's rows are copied first; the resize then appends empty rows for the constraints.
  system.columns = k.columns;
  system.values = k.values;
  system.columns.resize(system.n);
  system.values.resize(system.n);
  long stride[3] = {1, side, static_cast<long>(side) * side};
  std::vector<char> used(n, 0); // anchors and the neighbours tied to them
  std::vector<std::map<int, double>> transposed(n);
  // Anchors every `step` unknowns from an offset, moved on past unknowns already used.
  const long step = std::max<long>(1, n / std::max(1, constraints));
  // A fixed seed makes the system identical on every run; the unsigned arithmetic wraps by
  // definition.
  unsigned seed = 12345;
  long candidate = step / 2;
  for (int r = 0; r < constraints; ++r)
  {
    long anchor = candidate % n;
    // This ends only if an unused unknown remains. A row takes at most four, so n ≥ 4·constraints
    // is enough.
    while (used[anchor])
      anchor = (anchor + 1) % n;
    candidate = anchor + step;
    seed = seed * 1103515245u + 12345u;
    // This is an upper limit: grid edges and used unknowns can leave fewer neighbours, even none,
    // and the row then holds just its anchor.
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
      // Marking the neighbours keeps the columns of different constraint rows disjoint, which
      // makes the rows independent.
      used[neighbour] = 1;
      // The shares sum to -1, so with three neighbours each gets -1/3 and the row sums to zero up
      // to rounding.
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
  kestrolin::MatrixMarketRows file;
  try
  {
    file = kestrolin::ReadMatrixMarket(path, kestrolin::PatternValues::Laplacian);
  }
  catch (const kestrolin::MatrixMarketError& error)
  {
    // The reader's error is turned into a std::runtime_error that keeps its message.
    throw std::runtime_error(error.what());
  }
  RowSystem system;
  size_t slash = path.find_last_of('/');
  // Keeps the file name only; a path without a slash is used whole.
  system.name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  system.n = file.n;
  system.symmetric = file.symmetric;
  system.columns = std::move(file.columns);
  system.values = std::move(file.values);
  return system;
}
