// The figures the automatic method reads off the eliminated system, and the level structure that
// predicts the cost of a factorization.

#include <gtest/gtest.h>

#include "MatrixFixtures.h"
#include "Solver/Selection/LevelStructure.h"
#include "Solver/Selection/MatrixFigures.h"

namespace
{
// The 5-point operator on a k × k grid: diagonal `centre`, −1 to each neighbour.
Dense Grid(int k, double centre)
{
  return DenseGrid(k, centre, -1.0, -1.0, -1.0, -1.0);
}

// n flags, those of `fixed` (1-based) set.
struct Flags
{
  explicit Flags(int n, const std::vector<int>& fixed = {}) : flags(n)
  {
    for (int i = 1; i <= n; ++i)
      flags[i] = false;
    for (int i : fixed)
      flags[i] = true;
  }
  Vector<bool> flags;
};

MatrixFigures Measure(const Dense& a, const std::vector<int>& fixed = {})
{
  CSRMatrix<double> A;
  FillFromDense(A, a);
  return MeasureMatrix(A, Flags(A.Rows(), fixed).flags, 2);
}
}

// Counts of the free part: equations, entries, diagonal signs, dominant rows, positive
// off-diagonal entries.
TEST(MatrixFigures, CountsTheFreeRowsAndColumns)
{
  const Dense a = {{4, -1, 0, 2}, {-1, -3, 1, 0}, {0, 1, 0, 5}, {2, 0, 5, 1}};
  const MatrixFigures all = Measure(a);
  EXPECT_EQ(all.equations, 4);
  EXPECT_EQ(all.nonzeros, 11);
  EXPECT_TRUE(all.symmetric);
  EXPECT_EQ(all.positiveDiagonal, 2);
  EXPECT_EQ(all.negativeDiagonal, 1);
  EXPECT_EQ(all.zeroDiagonal, 1);
  EXPECT_EQ(all.dominantRows, 2); // rows 1 and 2; row 3 has a zero diagonal, row 4 is not
  EXPECT_EQ(all.offDiagonal, 8);
  EXPECT_EQ(all.positiveOffDiagonal, 6);
  // Equation 3 fixed: its row and column leave; row 4 keeps 2 and 1, and is not dominant.
  const MatrixFigures free = Measure(a, {3});
  EXPECT_EQ(free.equations, 3);
  EXPECT_EQ(free.nonzeros, 7);
  EXPECT_EQ(free.zeroDiagonal, 0);
  EXPECT_EQ(free.dominantRows, 2);
  EXPECT_EQ(free.offDiagonal, 4);
  EXPECT_EQ(free.positiveOffDiagonal, 2);
}

// Symmetry is that of the eliminated matrix: fixed rows that keep their couplings (an FEM
// assembly with Dirichlet rows replaced) do not make it unsymmetric; a free pair that differs does.
TEST(MatrixFigures, SymmetryIsTheEliminatedSystems)
{
  const Dense fixedRowReplaced = {{1, 0, 0}, {-1, 2, -1}, {0, -1, 2}};
  EXPECT_FALSE(Measure(fixedRowReplaced).symmetric);
  EXPECT_TRUE(Measure(fixedRowReplaced, {1}).symmetric);
  const Dense unsymmetric = {{2, -1, 0}, {-1, 2, -1.5}, {0, -1, 2}};
  EXPECT_FALSE(Measure(unsymmetric, {1}).symmetric);
  EXPECT_TRUE(Measure(unsymmetric, {3}).symmetric);
}

// The energy of the ones vector proves a symmetric matrix with a positive diagonal indefinite
// (a shifted Laplacian), never a positive definite one, nor a singular one whose rows sum to 0.
TEST(MatrixFigures, NegativeEnergyOfOnesProvesIndefiniteness)
{
  EXPECT_FALSE(Measure(Grid(6, 4.0)).ProvenIndefinite());
  EXPECT_TRUE(Measure(Grid(6, 3.0)).ProvenIndefinite());
  const Dense neumann = {{1, -1, 0}, {-1, 2, -1}, {0, -1, 1}};
  EXPECT_FALSE(Measure(neumann).ProvenIndefinite());
  // An unsymmetric matrix proves nothing by its quadratic form alone.
  Dense shifted = Grid(6, 3.0);
  shifted[0][1] = -1.5;
  EXPECT_FALSE(Measure(shifted).ProvenIndefinite());
}

// A breadth-first search from a peripheral equation: a path has levels of one, a k × k grid a
// widest level of k (its anti-diagonal), and separate parts count apart; fixed equations are no
// part of the graph.
TEST(LevelStructure, WidestLevelFollowsTheGraph)
{
  CSRMatrix<double> A;
  FillFromDense(A, Tridiagonal(50, 2.0, -1.0));
  LevelStructure path = MeasureLevels(A, Flags(50).flags);
  EXPECT_EQ(path.widest, 1);
  EXPECT_EQ(path.depth, 50);
  // Fixing equation 25 cuts the path in two.
  path = MeasureLevels(A, Flags(50, {25}).flags);
  EXPECT_EQ(path.widest, 1);
  EXPECT_EQ(path.depth, 25);
  FillFromDense(A, Grid(12, 4.0));
  const LevelStructure grid = MeasureLevels(A, Flags(144).flags);
  EXPECT_EQ(grid.widest, 12);
  EXPECT_EQ(grid.depth, 23);
  // A diagonal matrix: every equation a part of its own.
  FillFromDense(A, Tridiagonal(7, 1.0, 0.0));
  const LevelStructure single = MeasureLevels(A, Flags(7).flags);
  EXPECT_EQ(single.widest, 1);
  EXPECT_EQ(single.depth, 1);
}
