#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "Solver/Direct/DirectSolver.h"
#include "Solver/Direct/PivotingSolver.h"
#include "SparseSystem.h"
#include "TextChecks.h"

using namespace kestrolin;

namespace
{
const char* const reuseLine = "Reusing the ordering and fronts of the last system";

// The matrix of `system` with its values v·scale, and its diagonal times `diagonal`.
void Fill(CSRMatrix<double>& A, SparseSystem system, double scale, double diagonal)
{
  for (int i = 0; i < system.n; ++i)
    for (size_t k = 0; k < system.values[i].size(); ++k)
      system.values[i][k] *= system.columns[i][k] == i + 1 ? scale * diagonal : scale;
  FillFromSystem(A, system);
}

struct Build
{
  std::vector<double> x;
  bool reused = false;
};

// A build and a solve of A·x = A·1 with every 9th equation fixed at 1, the factors in `kept`
// (nullptr: the solver's own).
Build BuildAndSolve(const SparseSystem& system, double scale, double diagonal, FrontalKind kind,
                    DirectFactors* kept)
{
  CSRMatrix<double> A;
  Fill(A, system, scale, diagonal);
  const int n = A.Rows();
  Vector<double> x(n), b(n);
  Vector<bool> fixed(n);
  for (int i = 1; i <= n; ++i)
  {
    fixed[i] = i % 9 == 4;
    x[i] = fixed[i] ? 1.0 : 0.0;
    b[i] = 0.0;
    for (int p = 1; p <= A.Length(i); ++p)
      b[i] += A.Values(i)[p];
  }
  LogCapture log;
  PivotingSolver solver(A, x, b, fixed, 2, kind, kept);
  EXPECT_TRUE(solver.Analyse());
  solver.Factorize();
  solver.PrepareRightHandSide();
  EXPECT_TRUE(solver.Calculate()) << log.Raw();
  Build build;
  build.x = Values(x);
  build.reused = log.Raw().find(reuseLine) != std::string::npos;
  return build;
}

void ExpectSameBits(const std::vector<double>& a, const std::vector<double>& b, const char* what)
{
  ASSERT_EQ(a.size(), b.size()) << what;
  EXPECT_EQ(memcmp(a.data(), b.data(), sizeof(double) * a.size()), 0) << what;
}
}

// Kept factors serve a later build of the same pattern exactly when its matching is the kept one
// and the kind is the same; a reusing build answers with the bits of a fresh one, and so does a
// build that had to order again.
TEST(PivotingSolver, KeptOrderingServesTheSameMatchingAndKindOnly)
{
  const SparseSystem system = ReadMatrixMarket(SharedMatrix("494_bus.mtx"));
  for (FrontalKind kind : {FrontalKind::LU, FrontalKind::LDLT})
  {
    SCOPED_TRACE(kind == FrontalKind::LU ? "LU" : "LDLT");
    DirectFactors kept;
    EXPECT_FALSE(BuildAndSolve(system, 1.0, 1.0, kind, &kept).reused);
    // Scaled values: the same matching.
    const Build scaled = BuildAndSolve(system, 3.0, 1.0, kind, &kept);
    EXPECT_TRUE(scaled.reused);
    ExpectSameBits(scaled.x, BuildAndSolve(system, 3.0, 1.0, kind, nullptr).x, "reused");
    // A diagonal 1000 times smaller: the matching leaves it, and the ordering is found again.
    const Build reordered = BuildAndSolve(system, 1.0, 1e-3, kind, &kept);
    EXPECT_FALSE(reordered.reused);
    ExpectSameBits(reordered.x, BuildAndSolve(system, 1.0, 1e-3, kind, nullptr).x, "reordered");
    // Factors of the other kind are never taken.
    const FrontalKind other = kind == FrontalKind::LU ? FrontalKind::LDLT : FrontalKind::LU;
    const Build switched = BuildAndSolve(system, 1.0, 1e-3, other, &kept);
    EXPECT_FALSE(switched.reused);
    ExpectSameBits(switched.x, BuildAndSolve(system, 1.0, 1e-3, other, nullptr).x, "switched");
  }
}

// Factorize after a refusal does nothing, and the solve answers false with x left as it was.
TEST(PivotingSolver, FactorizeAfterARefusalLeavesTheSolveRefused)
{
  const Dense a = {{4, 1, 0}, {0, 4, -1}, {0, -1, 4}};
  for (int which = 0; which < 2; ++which)
  {
    CSRMatrix<double> A;
    FillFromDense(A, a);
    Vector<double> x, b;
    FillVector(x, {7, 8, 9});
    FillVector(b, {5, 3, 3});
    Vector<bool> fixed(3);
    fixed[1] = fixed[2] = fixed[3] = false;
    LogCapture quiet(0);
    if (which == 0)
    {
      PivotingSolver solver(A, x, b, fixed, 1, FrontalKind::LDLT);
      EXPECT_FALSE(solver.Analyse());
      solver.Factorize();
      solver.PrepareRightHandSide();
      EXPECT_FALSE(solver.Calculate());
      EXPECT_EQ(solver.Stage(), DirectStage::Refused);
    }
    else
    {
      CholeskySolver solver(A, x, b, fixed, 1);
      EXPECT_FALSE(solver.Analyse());
      solver.Factorize();
      solver.PrepareRightHandSide();
      EXPECT_FALSE(solver.Calculate());
      EXPECT_EQ(solver.Stage(), DirectStage::Refused);
    }
    EXPECT_EQ(Values(x), (std::vector<double>{7, 8, 9}));
  }
}
