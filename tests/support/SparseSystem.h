#pragma once

// Sparse systems for exact-answer tests: the row form a test sends, a Matrix Market reader, the
// real test matrices, and a dense reference solve.

#include <string>
#include <vector>

class WireClient;

// A square sparse system in row form (1-based columns), with helpers for exact-answer tests.
struct SparseSystem
{
  int n = 0;
  std::vector<std::vector<int>> columns;   // per row, 1-based
  std::vector<std::vector<double>> values; // per row
  std::vector<double> Multiply(const std::vector<double>& x) const;
  // ||b − A·x|| / ||b|| over all equations.
  double RelativeResidual(const std::vector<double>& x, const std::vector<double>& b) const;
  // Sends SetSize and every row.
  void Send(WireClient& client) const;
};

// Reads a Matrix Market coordinate file (real, integer or pattern; general or symmetric, mirrored).
// Pattern files get graph-Laplacian-plus-identity values. Rows come out sorted.
// The dense matrix a as a sparse system: its non-zero entries and every diagonal entry.
SparseSystem FromDense(const std::vector<std::vector<double>>& a);
// The 5-point operator on a side × side grid, dense: diagonal d, neighbours west / east / south /
// north (unsymmetric when they differ).
std::vector<std::vector<double>> DenseGrid(int side, double d, double west, double east,
                                           double south, double north);
// The SPD tridiagonal matrix (−1, 3, −1) of order n.
SparseSystem Tridiagonal(int n);
// The cyclic shift e_i → e_{i+1} of order n: restarted GMRES from b = e_1 makes no progress.
SparseSystem CyclicShift(int n);
// The 5-point Laplacian of a side × side grid with natural (Neumann) boundaries: singular (its
// null space the constants), so b = 1 is not in its range.
SparseSystem NeumannGrid(int side);
SparseSystem ReadMatrixMarket(const std::string& path);
// Path of a matrix in the shared collection.
std::string SharedMatrix(const std::string& name);

// Row i's column in a maximum-product matching of A (−1: unmatched), 0-based.
std::vector<int> MatchedColumns(const SparseSystem& a);

// Solves a small dense system by Gaussian elimination with partial pivoting.
std::vector<double> DenseSolve(std::vector<std::vector<double>> a, std::vector<double> b);
