/*
 * Checks the three sweeps of a direct solve on one 3 × 3 system: the y from the forward sweep is
 * the input of both the backward and the diagonal sweep.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "MatrixFixtures.h"
#include "Solver/Direct/Substitution.h"

using namespace kestrolin;

TEST(Substitution, SweepsSolveTriangularSystems)
{
  // L = [[2, 0, 0], [1, 4, 0], [0, 3, 5]] by rows (diagonal last); U = Lᵀ by rows (diagonal first).
  CSRMatrix<double> L, U;
  FillFromDense(L, {{2, 0, 0}, {1, 4, 0}, {0, 3, 5}});
  FillFromDense(U, {{2, 1, 0}, {0, 4, 3}, {0, 0, 5}});
  Vector<double> b, y(3), x(3), D, z(3);
  FillVector(b, {2, 9, 17});
  ForwardSubstitution(L, b, y);
  // Forward: 2 / 2 = 1, (9 − 1) / 4 = 2, (17 − 3 · 2) / 5 = 2.2.
  EXPECT_EQ(Values(y), (std::vector<double>{1, 2, 2.2}));
  BackwardSubstitution(U, y, x);
  EXPECT_NEAR(x[3], 0.44, 1e-15);
  EXPECT_NEAR(x[2], (2 - 3 * 0.44) / 4, 1e-15);
  EXPECT_NEAR(x[1], (1 - x[2]) / 2, 1e-15);
  FillVector(D, {2, -4, 0.5});
  DiagonalSubstitution(D, y, z);
  EXPECT_EQ(Values(z), (std::vector<double>{0.5, -0.5, 4.4}));
}
