#pragma once

// Generated linear elasticity: an isotropic block of bilinear quadrilaterals (2D, plane strain,
// 2 unknowns per node) or trilinear hexahedra (3D, 3 unknowns per node), element stiffness by
// 2 × 2 (× 2) Gauss points, clamped on its face x = 0 and loaded by its own weight (a uniform body
// force in −y). Nodes are numbered x fastest, then y, then z; the unknowns of a node are
// consecutive (node-major): unknown c of node I is I·d + c.

#include <vector>

#include "SparseSystem.h"

struct ElasticityBlock
{
  int dimension = 2;       // 2 or 3
  int nodes = 10;          // nodes per side (elements per side + 1)
  double young = 1.0;      // Young's modulus E
  double poisson = 0.3;    // Poisson ratio ν
  double spacing = 1.0;    // element side h
};

// The dense element stiffness (4·d rows in 2D, 8·d in 3D) of a square / cube element of side
// `spacing`; local node k sits at corner (k & 1, (k >> 1) & 1, (k >> 2) & 1)·spacing.
std::vector<std::vector<double>> ElementStiffness(const ElasticityBlock& block);

// The rigid-body modes of the given nodes (per node its coordinates, d each): d translations and
// d·(d − 1)/2 rotations, each a vector of nodes·d displacements.
std::vector<std::vector<double>> RigidBodyModes(int dimension,
                                                const std::vector<double>& coordinates);

struct ElasticitySystem
{
  SparseSystem matrix;            // every unknown; singular without the clamp
  std::vector<double> load;       // the body force's nodal loads
  std::vector<bool> clamped;      // the unknowns of the nodes on x = 0 (fixed at 0.0)
  std::vector<double> coordinates;  // per node its d coordinates
};

// The assembled system of the block, rows sorted.
ElasticitySystem AssembleElasticity(const ElasticityBlock& block);

// The system without the clamped unknowns: rows and columns of the unknowns with removed[i] set
// taken out, the others renumbered in order (still node-major). b follows the same way.
SparseSystem WithoutUnknowns(const SparseSystem& a, const std::vector<bool>& removed);
std::vector<double> WithoutUnknowns(const std::vector<double>& b, const std::vector<bool>& removed);
