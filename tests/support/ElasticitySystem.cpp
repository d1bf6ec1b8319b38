/*
 * Assembles a linear elastic block out of one element stiffness matrix, integrated once because
 * all elements share the same size and material. Its entries are summed into one ordered map per
 * unknown and then flattened into sparse rows with 1-based columns. Assembly only flags the
 * clamped unknowns and leaves their rows, columns and loads in place. Passing the matrix and the
 * load through the two WithoutUnknowns overloads with the same flags keeps their numbering
 * matched.
 */
#include "ElasticitySystem.h"

#include <math.h>

#include <map>

namespace
{
// The isotropic material matrix D in Voigt order (xx, yy, [zz,] xy [, yz, xz]); 2D is plane strain.
std::vector<std::vector<double>> Material(const ElasticityBlock& block)
{
  const double E = block.young, nu = block.poisson;
  // The factor 1 − 2ν in the divisor requires ν below 0.5. With E = 1 and ν = 0.3, lambda is 0.3 /
  // (1.3 · 0.4) ≈ 0.577 and mu is 1 / 2.6 ≈ 0.385.
  const double lambda = E * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
  const double mu = E / (2.0 * (1.0 + nu));
  const int d = block.dimension, strains = d == 2 ? 3 : 6;
  std::vector<std::vector<double>> D(strains, std::vector<double>(strains, 0.0));
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < d; ++b)
      D[a][b] = a == b ? lambda + 2.0 * mu : lambda;
  // The shear entries are mu rather than 2·mu because the shear rows of B hold the sum of both
  // cross derivatives, which is twice the tensor strain.
  for (int s = d; s < strains; ++s)
    D[s][s] = mu;
  return D;
}

// The shear strains as unknown pairs: xy, then (3D) yz and xz.
const int shearPairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
}

std::vector<std::vector<double>> ElementStiffness(const ElasticityBlock& block)
{
  const int d = block.dimension, corners = 1 << d, size = corners * d;
  const int strains = d == 2 ? 3 : 6;
  const double h = block.spacing;
  const std::vector<std::vector<double>> D = Material(block);
  std::vector<std::vector<double>> K(size, std::vector<double>(size, 0.0));
  // Two-point Gauss rule: bit a of g picks the sign of the abscissa along axis a, so g visits each
  // sign combination once.
  const double point = 1.0 / sqrt(3.0);
  const double volumeScale = pow(0.5 * h, d);  // det of the map from [−1, 1]^d, weights 1
  for (int g = 0; g < corners; ++g)
  {
    double xi[3] = {0.0, 0.0, 0.0};
    for (int a = 0; a < d; ++a)
      xi[a] = (g >> a) & 1 ? point : -point;
    // dN_k/dx_a at the Gauss point.
    std::vector<std::vector<double>> gradient(corners, std::vector<double>(d, 0.0));
    for (int k = 0; k < corners; ++k)
      for (int a = 0; a < d; ++a)
      {
        // The shape function of corner k is a product of 0.5·(1 + s·ξ) over the axes. Along axis a
        // its factor is replaced by the derivative 0.5·s, and 2 / h then converts from the
        // reference square or cube to real lengths.
        double v = 1.0;
        for (int b = 0; b < d; ++b)
        {
          const double s = (k >> b) & 1 ? 1.0 : -1.0;
          v *= b == a ? 0.5 * s : 0.5 * (1.0 + s * xi[b]);
        }
        gradient[k][a] = v * 2.0 / h;
      }
    std::vector<std::vector<double>> B(strains, std::vector<double>(size, 0.0));
    for (int k = 0; k < corners; ++k)
    {
      for (int a = 0; a < d; ++a)
        B[a][k * d + a] = gradient[k][a];
      // Row s takes pair s − d: in 2D row 2 is pair 0 (xy), in 3D rows 3 to 5 are pairs 0 to 2.
      for (int s = d; s < strains; ++s)
      {
        const int u = shearPairs[s - d][0], v = shearPairs[s - d][1];
        B[s][k * d + u] = gradient[k][v];
        B[s][k * d + v] = gradient[k][u];
      }
    }
    std::vector<std::vector<double>> DB(strains, std::vector<double>(size, 0.0));
    for (int s = 0; s < strains; ++s)
      for (int t = 0; t < strains; ++t)
        for (int j = 0; j < size; ++j)
          DB[s][j] += D[s][t] * B[t][j];
    for (int i = 0; i < size; ++i)
      for (int j = i; j < size; ++j)
      {
        double v = 0.0;
        for (int s = 0; s < strains; ++s)
          v += B[s][i] * DB[s][j];
        K[i][j] += v * volumeScale;
      }
  }
  // The lower triangle mirrors the upper one, so the assembled matrix is symmetric to the bit.
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < i; ++j)
      K[i][j] = K[j][i];
  return K;
}

std::vector<std::vector<double>> RigidBodyModes(int dimension,
                                                const std::vector<double>& coordinates)
{
  const int d = dimension;
  const int nodes = static_cast<int>(coordinates.size()) / d;
  std::vector<std::vector<double>> modes;
  for (int c = 0; c < d; ++c)
  {
    std::vector<double> mode(nodes * d, 0.0);
    for (int I = 0; I < nodes; ++I)
      mode[I * d + c] = 1.0;
    modes.push_back(mode);
  }
  // The rotation in the plane of axes (u, v): displacement (−x_v, x_u) in those axes.
  const int planes = d == 2 ? 1 : 3;
  // The pairs that name the shear strains also name the planes of rotation; 2D uses just the
  // first. The rotations turn about the coordinate origin, not the block's centre.
  for (int r = 0; r < planes; ++r)
  {
    const int u = shearPairs[r][0], v = shearPairs[r][1];
    std::vector<double> mode(nodes * d, 0.0);
    for (int I = 0; I < nodes; ++I)
    {
      mode[I * d + u] = -coordinates[I * d + v];
      mode[I * d + v] = coordinates[I * d + u];
    }
    modes.push_back(mode);
  }
  return modes;
}

ElasticitySystem AssembleElasticity(const ElasticityBlock& block)
{
  const int d = block.dimension, m = block.nodes, elements = m - 1;
  const int corners = 1 << d;
  const int nodes = d == 2 ? m * m : m * m * m;
  const int n = nodes * d;
  const double h = block.spacing;
  const std::vector<std::vector<double>> K = ElementStiffness(block);
  ElasticitySystem system;
  system.load.assign(n, 0.0);
  system.clamped.assign(n, false);
  system.coordinates.assign(static_cast<size_t>(nodes) * d, 0.0);
  for (int I = 0; I < nodes; ++I)
  {
    // The node number is read as digits in base m, x first: with m = 10, node 123 has x = 3, y =
    // 2, z = 1. Its lowest digit being 0 therefore means that it lies on the clamped face.
    int index = I;
    for (int a = 0; a < d; ++a)
    {
      system.coordinates[I * d + a] = (index % m) * h;
      index /= m;
    }
    if (I % m == 0)
      for (int c = 0; c < d; ++c)
        system.clamped[I * d + c] = true;
  }
  // The maps add up contributions from elements sharing a node and keep the columns in ascending
  // order, which gives the sorted rows.
  std::vector<std::map<int, double>> rows(n);
  const int elementCount = d == 2 ? elements * elements : elements * elements * elements;
  const double nodalWeight = pow(h, d) / corners;  // ∫ N_k over one element
  std::vector<int> unknown(corners * d);
  for (int e = 0; e < elementCount; ++e)
  {
    int position[3] = {0, 0, 0}, index = e;
    for (int a = 0; a < d; ++a)
    {
      position[a] = index % elements;
      index /= elements;
    }
    for (int k = 0; k < corners; ++k)
    {
      // Corner k adds its bit along each axis to the element's position. In 2D with m = 10,
      // element position (2, 1) and k = 3 give node 3 + 2·10 = 23.
      int node = 0, stride = 1;
      for (int a = 0; a < d; ++a)
      {
        node += (position[a] + ((k >> a) & 1)) * stride;
        stride *= m;
      }
      for (int c = 0; c < d; ++c)
        unknown[k * d + c] = node * d + c;
      // Offset 1 is the y unknown in both 2D and 3D.
      system.load[node * d + 1] -= nodalWeight;
    }
    for (int i = 0; i < corners * d; ++i)
      for (int j = 0; j < corners * d; ++j)
        rows[unknown[i]][unknown[j]] += K[i][j];
  }
  system.matrix.n = n;
  system.matrix.columns.resize(n);
  system.matrix.values.resize(n);
  for (int i = 0; i < n; ++i)
    for (const auto& entry : rows[i])
    {
      system.matrix.columns[i].push_back(entry.first + 1);
      system.matrix.values[i].push_back(entry.second);
    }
  return system;
}

SparseSystem WithoutUnknowns(const SparseSystem& a, const std::vector<bool>& removed)
{
  // New 1-based numbers, 0 for a removed unknown: flags {1, 0, 0, 1, 0} give {0, 1, 2, 0, 3}. The
  // numbers rise with the old ones, so sorted rows stay sorted.
  std::vector<int> place(a.n, 0);
  int kept = 0;
  for (int i = 0; i < a.n; ++i)
    place[i] = removed[i] ? 0 : ++kept;
  SparseSystem reduced;
  reduced.n = kept;
  reduced.columns.resize(kept);
  reduced.values.resize(kept);
  for (int i = 0; i < a.n; ++i)
  {
    if (removed[i])
      continue;
    const int row = place[i] - 1;
    for (size_t k = 0; k < a.columns[i].size(); ++k)
    {
      const int j = a.columns[i][k] - 1;
      if (removed[j])
        continue;
      reduced.columns[row].push_back(place[j]);
      reduced.values[row].push_back(a.values[i][k]);
    }
  }
  return reduced;
}

std::vector<double> WithoutUnknowns(const std::vector<double>& b, const std::vector<bool>& removed)
{
  std::vector<double> reduced;
  for (size_t i = 0; i < b.size(); ++i)
    if (!removed[i])
      reduced.push_back(b[i]);
  return reduced;
}
