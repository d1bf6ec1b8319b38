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
  EXPECT_EQ(Values(y), (std::vector<double>{1, 2, 2.2}));
  BackwardSubstitution(U, y, x);
  EXPECT_NEAR(x[3], 0.44, 1e-15);
  EXPECT_NEAR(x[2], (2 - 3 * 0.44) / 4, 1e-15);
  EXPECT_NEAR(x[1], (1 - x[2]) / 2, 1e-15);
  FillVector(D, {2, -4, 0.5});
  DiagonalSubstitution(D, y, z);
  EXPECT_EQ(Values(z), (std::vector<double>{0.5, -0.5, 4.4}));
}

// The forward sweep from Lᵀ by rows gives the bits of the sweep on the rows of L, on a factor with
// entries of many magnitudes, where any other order of the subtractions would round differently.
TEST(Substitution, ForwardSweepByColumnsGivesTheBitsOfTheSweepByRows)
{
  const int n = 40;
  Dense lower(n, std::vector<double>(n, 0.0));
  unsigned state = 12345;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) % 100000) / 100000.0;
  };
  for (int i = 0; i < n; ++i)
  {
    lower[i][i] = 0.5 + next();
    for (int j = 0; j < i; ++j)
      if (next() < 0.4)
        lower[i][j] = (next() - 0.5) * (j % 3 == 0 ? 1e6 : 1e-3);
  }
  CSRMatrix<double> L, Lt;
  FillFromDense(L, lower);
  FillFromDense(Lt, TransposeOf(lower));
  Vector<double> b(n), rows(n), columns(n);
  for (int i = 1; i <= n; ++i)
    b[i] = (next() - 0.5) * 1e3;
  ForwardSubstitution(L, b, rows);
  ForwardSubstitutionByColumns(Lt, b, columns);
  for (int i = 1; i <= n; ++i)
    EXPECT_EQ(memcmp(&rows[i], &columns[i], sizeof(double)), 0)
      << "equation " << i << ": " << rows[i] << " vs " << columns[i];
  // b is left alone; on the 3 × 3 factor above, the sweep gives the known values.
  CSRMatrix<double> small;
  FillFromDense(small, {{2, 1, 0}, {0, 4, 3}, {0, 0, 5}});
  Vector<double> c, y(3);
  FillVector(c, {2, 9, 17});
  ForwardSubstitutionByColumns(small, c, y);
  EXPECT_EQ(Values(y), (std::vector<double>{1, 2, 2.2}));
  EXPECT_EQ(Values(c), (std::vector<double>{2, 9, 17}));
}
