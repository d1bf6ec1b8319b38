#pragma once

#include <string>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// What the automatic method reads off the eliminated system (A with the fixed rows and columns
// removed) before it chooses: its size, whether it is symmetric, the signs of its diagonal, how
// many rows are diagonally dominant and how many off-diagonal entries are positive (a matrix
// with a positive diagonal and no positive off-diagonal entries is M-matrix-like: Poisson, heat).
struct MatrixFigures
{
  int equations = 0;                 // free equations
  long long nonzeros = 0;            // entries among the free rows and columns
  bool symmetric = false;            // as Cholesky's check finds it (Solver/Direct/Symmetry.h)
  int positiveDiagonal = 0;          // free rows whose diagonal entry is > 0
  int negativeDiagonal = 0;          // … < 0
  int zeroDiagonal = 0;              // … zero, missing or not a number
  int dominantRows = 0;              // free rows with |a_ii| ≥ Σ_{j≠i} |a_ij| (weakly dominant)
  long long offDiagonal = 0;         // off-diagonal entries among the free ones
  long long positiveOffDiagonal = 0; // of those, the ones > 0
  // xᵀ·A·x over the free equations for x = 1 and for x_i = 1/√|a_ii| (0 where a_ii = 0), and
  // Σ|a_ij|: for a symmetric A a negative quotient proves a negative eigenvalue.
  double onesEnergy = 0.0;
  double scaledOnesEnergy = 0.0;
  double absoluteSum = 0.0;
  // The widest level of a breadth-first search of the free equations (Selection/LevelStructure.h):
  // about the top separator of a nested-dissection ordering; -1 until measured (MeasureLevels).
  int widestLevel = -1;
  // The unknowns per node the pattern shows (Selection/NodeBlocks.h): 3, 2, or 1.
  int blockSize = 1;

  // Shares of the free rows, or of the off-diagonal entries (0 for none).
  double DominantShare() const;
  double PositiveOffDiagonalShare() const;
  // Every free diagonal entry is > 0.
  bool PositiveDiagonal() const { return positiveDiagonal == equations; }
  // Symmetric, and the vector of ones (plain or scaled) has negative energy: A is indefinite.
  bool ProvenIndefinite() const;
  // The flops of a direct factorization as the widest level predicts them (its cube), per
  // nonzero of A.
  double FactorFlopsPerNonzero() const;
  // The figures in words, for the log: "2500 equations, 12349 nonzeros, unsymmetric, …".
  std::string Text() const;
};

// The figures of the system (A, fixed flags) as the solvers see it once the fixed equations are
// eliminated, all but the widest level (a search as long as the rest together, left to the
// choice that needs it); A's rows sorted by column. The symmetry check works on an eliminated
// copy it makes and releases (Memory::Exception when there is no memory for it).
MatrixFigures MeasureMatrix(const CSRMatrix<double>& A, const Vector<bool>& fixed, int threads);
}
