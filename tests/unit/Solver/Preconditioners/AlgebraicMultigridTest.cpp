#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <vector>

#include "LogCapture.h"
#include "TextChecks.h"
#include "MatrixFixtures.h"
#include "Solver/Preconditioners/AlgebraicMultigrid.h"

using namespace kestrolin;

namespace
{
// The 5-point operator on a side × side grid with first-order upwind convection `wind` in x
// (unsymmetric when wind > 0).
::EntryRows ConvectionDiffusion(int side, double wind)
{
  ::EntryRows rows(side * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
    {
      const int i = y * side + x;
      if (y > 0)
        rows[i].push_back({i - side + 1, -1.0});
      if (x > 0)
        rows[i].push_back({i, -1.0 - wind});
      rows[i].push_back({i + 1, 4.0 + wind});
      if (x + 1 < side)
        rows[i].push_back({i + 2, -1.0});
      if (y + 1 < side)
        rows[i].push_back({i + side + 1, -1.0});
    }
  return rows;
}

double Dot(const Vector<double>& u, const Vector<double>& v)
{
  double s = 0.0;
  for (int i = 1; i <= u.Count(); ++i)
    s += u[i] * v[i];
  return s;
}
}

// ApplyTranspose is the transpose of Apply, u·M⁻¹v = v·M⁻ᵀu, for the plain-aggregation cycle of
// an unsymmetric matrix (its own cycle on Aᵀ) and the symmetric cycle (the cycle itself), on a
// hierarchy of several levels.
TEST(AlgebraicMultigrid, TransposeCycleIsTheTransposeOfTheCycle)
{
  for (const bool symmetric : {false, true})
  {
    SCOPED_TRACE(symmetric ? "symmetric" : "unsymmetric");
    LogCapture capture;
    CSRMatrix<double> A(900, 900);
    FillRows(A, ConvectionDiffusion(30, symmetric ? 0.0 : 3.0));
    AlgebraicMultigrid M;
    M.Setup(2, A, MultigridSettings::From(0, 0.0, 1, symmetric));
    M.SetupTranspose();
    EXPECT_GE(M.Levels().Levels(), 3);
    EXPECT_LE(M.Levels().Rows(M.Levels().Levels() - 1), 70); // about √nnz(A)
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int trial = 0; trial < 3; ++trial)
    {
      Vector<double> u(900), v(900), Mv(900), Mtu(900);
      for (int i = 1; i <= 900; ++i)
      {
        u[i] = uniform(random);
        v[i] = uniform(random);
      }
      M.Apply(v, Mv);
      M.ApplyTranspose(u, Mtu);
      const double left = Dot(u, Mv), right = Dot(v, Mtu);
      EXPECT_NEAR(left, right, 1e-12 * sqrt(Dot(u, u) * Dot(Mv, Mv))) << trial;
    }
    // The cycle is not the transpose of itself for the unsymmetric matrix: the test can fail.
    if (!symmetric)
    {
      Vector<double> u(900), v(900), Mv(900), Mu(900);
      for (int i = 1; i <= 900; ++i)
      {
        u[i] = uniform(random);
        v[i] = uniform(random);
      }
      M.Apply(v, Mv);
      M.Apply(u, Mu);
      EXPECT_GT(fabs(Dot(u, Mv) - Dot(v, Mu)), 1e-6 * fabs(Dot(u, Mv)));
    }
    EXPECT_TRUE(Contains(capture.Raw(), symmetric ? "smoothed aggregation" : "plain aggregation"));
  }
}
