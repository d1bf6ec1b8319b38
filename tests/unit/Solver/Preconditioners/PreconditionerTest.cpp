// The Preconditioner implementations against what the methods assume of them: ApplyTranspose is
// the adjoint of Apply, ApplyDot returns the Dot kernel's z·r of Apply's z, the exact cases give
// the exact inverse; and the checks of the matrix: Jacobi's defect on a zero or infinite diagonal
// (not on a NaN alone), multigrid's missing diagonal.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Preconditioners/FactorizedInversePreconditioner.h"
#include "Solver/Preconditioners/IdentityPreconditioner.h"
#include "Solver/Preconditioners/IncompleteCholeskyPreconditioner.h"
#include "Solver/Preconditioners/IncompleteLDLTPreconditioner.h"
#include "Solver/Preconditioners/IncompleteLUPreconditioner.h"
#include "Solver/Preconditioners/JacobiPreconditioner.h"
#include "Solver/Preconditioners/MatchedIncompleteLUPreconditioner.h"
#include "Solver/Preconditioners/MinimalResidualInversePreconditioner.h"
#include "Solver/Preconditioners/MultigridPreconditioner.h"
#include "SparseSystem.h"

using namespace kestrolin;

namespace
{
struct Case
{
  std::string name;
  bool symmetricOnly; // built for symmetric positive-definite matrices
  bool transpose;     // has ApplyTranspose
  std::function<std::unique_ptr<Preconditioner>()> make;
};

std::vector<Case> Cases()
{
  return {
    {"identity", false, true, [] { return std::make_unique<IdentityPreconditioner>(); }},
    {"Jacobi", false, true, [] { return std::make_unique<JacobiPreconditioner>(); }},
    {"IC(1)", true, true, [] { return std::make_unique<IncompleteCholeskyPreconditioner>(1); }},
    {"ILDLT(1)", true, true, [] { return std::make_unique<IncompleteLDLTPreconditioner>(1); }},
    {"ILU(1)", false, true, [] { return std::make_unique<IncompleteLUPreconditioner>(1); }},
    {"matched ILU(1)", false, false,
     [] { return std::make_unique<MatchedIncompleteLUPreconditioner>(1); }},
    {"factorized inverse", true, true,
     [] { return std::make_unique<FactorizedInversePreconditioner>(1, 0.0); }},
    {"minimal-residual inverse", false, true,
     [] { return std::make_unique<MinimalResidualInversePreconditioner>(2); }},
    {"multigrid", false, true,
     [] { return std::make_unique<MultigridPreconditioner>(1, 0.0, 1, false); }},
  };
}

// v ← n values from a seed.
void Random(Vector<double>& v, int n, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  v.Resize(n);
  for (int i = 1; i <= n; ++i)
    v[i] = value(random);
}

double DotOf(const Vector<double>& a, const Vector<double>& b)
{
  double s = 0.0;
  for (int i = 1; i <= a.Count(); ++i)
    s += a[i] * b[i];
  return s;
}

bool SameBits(double a, double b)
{
  return memcmp(&a, &b, sizeof a) == 0;
}
}

// ⟨M⁻ᵀ·u, v⟩ = ⟨u, M⁻¹·v⟩ on a symmetric and an unsymmetric grid: a transposed sweep in the wrong
// order, or the wrong factor, breaks it. ApplyDot's sum is that of Apply and Dot, bit for bit.
TEST(Preconditioner, TransposeIsTheAdjointAndApplyDotSumsApplysZ)
{
  const Dense spd = DenseGrid(5, 4.5, -1.0, -1.0, -1.0, -1.0);
  const Dense unsymmetric = DenseGrid(5, 4.0, -1.4, -0.6, -1.2, -0.7);
  for (const Case& c : Cases())
    for (const Dense* dense : {&spd, &unsymmetric})
    {
      if (c.symmetricOnly && dense == &unsymmetric)
        continue;
      SCOPED_TRACE(c.name + (dense == &spd ? " on the symmetric grid" : " on the unsymmetric"));
      CSRMatrix<double> A;
      FillFromDense(A, *dense);
      const int n = A.Rows();
      LogCapture log;
      std::unique_ptr<Preconditioner> M = c.make();
      EXPECT_EQ(M->MissingDiagonal(A), 0);
      M->Setup(A, 1, c.transpose);
      EXPECT_EQ(M->Defect().count, 0);
      Vector<double> u, v, Mv(n), Mtu(n), z(n);
      Random(u, n, 3);
      Random(v, n, 5);
      M->Apply(v, Mv);
      double zv = M->ApplyDot(1, v, z);
      EXPECT_EQ(Values(z), Values(Mv));
      double expected = 0.0;
      Dot(1, n, Mv, v, expected);
      EXPECT_TRUE(SameBits(zv, expected)) << zv << " against " << expected;
      if (!c.transpose)
        continue;
      M->ApplyTranspose(u, Mtu);
      const double left = DotOf(Mtu, v), right = DotOf(u, Mv);
      EXPECT_NEAR(left, right, 1e-12 * (fabs(left) + fabs(right) + 1.0));
    }
}

// Complete factorizations (level −1) and the factorized inverse of a diagonal matrix are exact.
TEST(Preconditioner, CompleteFactorsInvertTheMatrix)
{
  const Dense spd = DenseGrid(4, 4.5, -1.0, -1.0, -1.0, -1.0);
  std::vector<std::unique_ptr<Preconditioner>> exact;
  exact.push_back(std::make_unique<IncompleteCholeskyPreconditioner>(-1));
  exact.push_back(std::make_unique<IncompleteLDLTPreconditioner>(-1));
  exact.push_back(std::make_unique<IncompleteLUPreconditioner>(-1));
  exact.push_back(std::make_unique<MatchedIncompleteLUPreconditioner>(-1));
  for (std::unique_ptr<Preconditioner>& M : exact)
  {
    SCOPED_TRACE(M->Description());
    CSRMatrix<double> A;
    FillFromDense(A, spd);
    const int n = A.Rows();
    LogCapture log;
    M->Setup(A, 1, false);
    Vector<double> x, b(n), y(n);
    Random(x, n, 9);
    Product(1, n, A, b, x);
    M->Apply(b, y);
    for (int i = 1; i <= n; ++i)
      EXPECT_NEAR(y[i], x[i], 1e-12) << i;
  }
  CSRMatrix<double> D;
  FillFromDense(D, {{4, 0, 0}, {0, 9, 0}, {0, 0, 0.5}});
  FactorizedInversePreconditioner G(1, 0.0);
  G.Setup(D, 1, false);
  Vector<double> b(3), y(3);
  b[1] = 4;
  b[2] = 9;
  b[3] = 0.5;
  G.Apply(b, y);
  for (int i = 1; i <= 3; ++i)
    EXPECT_NEAR(y[i], 1.0, 1e-15) << i;
}

// Jacobi's defect: the zero, infinite and missing diagonal entries, counted, with the first
// row; a NaN alone is no defect (the run meets it and reports it).
TEST(Preconditioner, JacobiCountsZeroAndInfiniteDiagonalEntries)
{
  struct Diagonal
  {
    const char* name;
    std::vector<double> values; // of rows 1..4; −1 means the row stores no diagonal entry
    int count, first;
  } cases[] = {
    {"finite", {2, 3, 0.001, -5}, 0, 0},
    {"zero in row 3", {2, 3, 0, 4}, 1, 3},
    {"missing in row 2 and infinite in row 4", {2, -1, 1, HUGE_VAL}, 2, 2},
    {"minus infinity in row 1 and zero in row 4", {-HUGE_VAL, 3, 1, 0}, 2, 1},
    {"NaN alone", {2, NAN, 1, 4}, 0, 0},
    {"NaN with a zero", {2, NAN, 0, 4}, 2, 2},
  };
  for (const Diagonal& d : cases)
  {
    SCOPED_TRACE(d.name);
    EntryRows rows(4);
    for (int i = 0; i < 4; ++i)
    {
      if (i > 0)
        rows[i].push_back({i, 1.0});
      if (d.values[i] != -1)
        rows[i].push_back({i + 1, d.values[i]});
      if (i < 3)
        rows[i].push_back({i + 2, 1.0});
    }
    CSRMatrix<double> A(4, 4);
    FillRows(A, rows);
    JacobiPreconditioner M;
    M.Setup(A, 1, false);
    const PreconditionerDefect defect = M.Defect();
    EXPECT_EQ(defect.count, d.count);
    EXPECT_EQ(defect.first, d.first);
    EXPECT_EQ(defect.equations, 4);
    EXPECT_STREQ(defect.one, "diagonal entry");
  }
}

// Multigrid needs a nonzero diagonal entry in every row and names the first row without one;
// the other preconditioners ask nothing of the matrix.
TEST(Preconditioner, MultigridNamesTheFirstRowWithoutANonzeroDiagonal)
{
  CSRMatrix<double> A;
  FillFromDense(A, {{4, 1, 0, 0}, {1, 4, 1, 0}, {0, 1, 0, 1}, {0, 0, 1, 0}});
  EXPECT_EQ(MultigridPreconditioner(1, 0.0, 1, true).MissingDiagonal(A), 3);
  EXPECT_STRNE(MultigridPreconditioner(1, 0.0, 1, true).RefusalAdvice(), "");
  for (const Case& c : Cases())
  {
    if (c.name == "multigrid")
      continue;
    EXPECT_EQ(c.make()->MissingDiagonal(A), 0) << c.name;
  }
}
