#pragma once

// Generated benchmark systems in a plain row form shared by the Kestrolin and peer runs.

#include <string>
#include <vector>

struct RowSystem
{
  std::string name;
  int n = 0;
  bool symmetric = true;
  std::vector<std::vector<int>> columns;   // per row, ascending, 1-based
  std::vector<std::vector<double>> values; // per row
  long Entries() const;
};

// 2D 5-point Laplacian on a k × k grid (Dirichlet boundary folded in): SPD.
RowSystem Poisson2D(int k);
// 3D 7-point Laplacian on a k × k × k grid: SPD.
RowSystem Poisson3D(int k);
// 2D convection–diffusion, upwinded first-order convection with Péclet-like weight `wind`:
// nonsymmetric, diagonally dominant.
RowSystem ConvectionDiffusion2D(int k, double wind);
// A Matrix Market coordinate file (symmetric files mirrored).
RowSystem FromMatrixMarket(const std::string& path);
