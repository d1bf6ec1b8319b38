#pragma once

// Generated benchmark systems in a plain row form shared by the Kestrolin and peer runs.

#include <string>
#include <vector>

struct RowSystem
{
  std::string name;
  int n = 0;
  bool symmetric = true;
  int blockSize = 1; // unknowns per node, interlaced (node-major)
  std::vector<std::vector<int>> columns;   // per row, ascending, 1-based
  std::vector<std::vector<double>> values; // per row
  long Entries() const;
};

// 2D 5-point Laplacian on a k × k grid (Dirichlet boundary folded in): SPD.
RowSystem Poisson2D(int k);
// 3D 7-point Laplacian on a k × k × k grid: SPD.
RowSystem Poisson3D(int k);
// 3D 7-point diffusion on a k × k × k grid with the coupling `epsilon` in z and 1 in x and y: SPD,
// strongly anisotropic for a small epsilon.
RowSystem Anisotropic3D(int k, double epsilon);
// 3D 7-point diffusion on a k × k × k grid whose coefficient jumps between 1 and `contrast` in a
// checkerboard of block × block × block cubes of grid points; a face couples its two points by the
// harmonic mean of their coefficients, a boundary face by its point's own. SPD.
RowSystem JumpingCoefficient3D(int k, int block, double contrast);
// Linear elasticity (E = 1, ν = 0.3) of the unit cube on a structured mesh of k × k × k nodes and
// trilinear hexahedra (2 × 2 × 2 Gauss points), clamped on the face x = 0, whose nodes are left
// out: (k − 1)·k² nodes × 3 displacements, interlaced (block size 3). SPD.
RowSystem Elasticity3D(int k);
// 2D convection–diffusion, upwinded first-order convection with Péclet-like weight `wind`:
// nonsymmetric, diagonally dominant.
RowSystem ConvectionDiffusion2D(int k, double wind);
// Saddle point [[K, Cᵀ], [C, 0]] on an SPD K of the grid with `side` points per direction in
// `dimensions` directions (a Poisson2D or Poisson3D system): `constraints` rows C, each tying an
// anchor unknown to 1–3 of its grid neighbours (anchor weight 1, the others sharing −1), anchors
// spread evenly and never a neighbour of another row, so C has full row rank. Symmetric
// indefinite; the constraint block has no diagonal entries.
RowSystem SaddlePoint(const RowSystem& k, int side, int dimensions, int constraints);
// A Matrix Market coordinate file (symmetric files mirrored).
RowSystem FromMatrixMarket(const std::string& path);
