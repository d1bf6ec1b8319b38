// A client in a time-stepping or Newton loop re-sends a system of the same pattern with new values:
// the server reuses the ordering and the symbolic factorization, says so in its log, and answers
// exactly as a fresh server would; a changed pattern or changed fixed equations are built afresh.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "DirectServerSession.h"

namespace
{
const char* const reuseLine = "Reusing the ordering and symbolic factorization of the last system";

// The next step's matrix: same pattern, values 1.5·A + I (still positive definite).
SparseSystem NextStep(SparseSystem system)
{
  for (int i = 0; i < system.n; ++i)
    for (size_t k = 0; k < system.values[i].size(); ++k)
      system.values[i][k] = 1.5 * system.values[i][k] + (system.columns[i][k] == i + 1 ? 1.0 : 0.0);
  return system;
}

}

TEST(PatternReuseServer, RepeatedPatternIsReusedAndAnsweredAsByAFreshServer)
{
  const SparseSystem matrix = ReadMatrixMarket(SharedMatrix("494_bus.mtx"));
  const Problem step1(matrix, 3, 0.0);
  const Problem step2(NextStep(matrix), 3, 0.0);  // same pattern and flags, new values
  const Problem refixed(NextStep(matrix), 7, 0.0); // other fixed equations
  for (const char* type : DirectTypes(true))
  {
    Session session(type);
    const std::vector<double> x1 = session.BuildAndSolve(step1);
    const std::vector<double> x2 = session.BuildAndSolve(step2);
    const std::vector<double> x3 = session.BuildAndSolve(refixed);
    const std::string log = session.Finish();
    ASSERT_EQ(x1.size(), 494u);
    ASSERT_EQ(x2.size(), 494u);
    ASSERT_EQ(x3.size(), 494u);
    EXPECT_LE(step1.RelativeResidual(x1), 1e-10) << "type " << type;
    EXPECT_LE(step2.RelativeResidual(x2), 1e-10) << "type " << type;
    EXPECT_LE(refixed.RelativeResidual(x3), 1e-10) << "type " << type;
    // Only the second build reuses: the symbolic factorization runs for the first and third.
    EXPECT_EQ(Count(log, reuseLine), 1) << log;
    EXPECT_EQ(Count(log, "SymbolicCholeskyDecomposition:"), 2) << log;
    const size_t first = log.find("Solution: valid");
    const size_t reuse = log.find(reuseLine);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_GT(reuse, first) << log;
    EXPECT_LT(reuse, log.find("Solution: valid", first + 1)) << log;

    Session fresh(type);
    const std::vector<double> expected = fresh.BuildAndSolve(step2);
    EXPECT_EQ(Count(fresh.Finish(), reuseLine), 0);
    ASSERT_EQ(expected.size(), x2.size());
    EXPECT_EQ(memcmp(expected.data(), x2.data(), sizeof(double) * x2.size()), 0)
      << "type " << type << ": the reused build differs from a fresh one";
  }
}

// A refused build is never reused: it reuses the pattern of the successful build before it (and
// refuses before any factorization work), but the next build of that pattern analyses afresh and
// answers exactly as a fresh server.
TEST(PatternReuseServer, RefusedBuildLeavesNothingToReuse)
{
  const SparseSystem matrix = ReadMatrixMarket(SharedMatrix("494_bus.mtx"));
  // Same pattern, one entry above the diagonal doubled, in a row and a column left free.
  SparseSystem skewed = matrix;
  const auto isFixed = [](int equation) { return (equation - 1) % 20 == 3; };
  bool changed = false;
  for (int i = 1; i <= skewed.n && !changed; ++i)
    for (size_t k = 0; k < skewed.columns[i - 1].size() && !changed; ++k)
    {
      const int j = skewed.columns[i - 1][k];
      if (j > i && !isFixed(i) && !isFixed(j))
      {
        skewed.values[i - 1][k] *= 2.0;
        changed = true;
      }
    }
  ASSERT_TRUE(changed);
  const Problem step1(matrix, 3, 0.0);
  const Problem refused(skewed, 3, 0.0);
  const Problem step3(NextStep(matrix), 3, 0.0);
  for (const char* type : {"2", "3"})
  {
    Session session(type);
    const std::vector<double> x1 = session.BuildAndSolve(step1);
    const std::vector<double> x2 = session.BuildAndSolve(refused);
    const std::vector<double> x3 = session.BuildAndSolve(step3);
    const std::string log = session.Finish();
    ASSERT_EQ(x3.size(), 494u);
    EXPECT_EQ(Count(log, reuseLine), 1) << log;
    EXPECT_EQ(Count(log, "SymbolicCholeskyDecomposition:"), 2) << log;
    EXPECT_EQ(Count(log, "the matrix is not symmetric after elimination"), 1) << log;
    EXPECT_EQ(Count(log, "Solution: valid"), 2) << log;
    EXPECT_EQ(Count(log, "Solution: INVALID"), 1) << log;
    // The refusal came after the reuse line and before the second symbolic factorization.
    const size_t reuse = log.find(reuseLine);
    const size_t refusal = log.find("the matrix is not symmetric");
    EXPECT_LT(reuse, refusal) << log;
    EXPECT_LT(refusal, log.rfind("SymbolicCholeskyDecomposition:")) << log;

    Session fresh(type);
    const std::vector<double> expected = fresh.BuildAndSolve(step3);
    fresh.Finish();
    ASSERT_EQ(expected.size(), x3.size());
    EXPECT_EQ(memcmp(expected.data(), x3.data(), sizeof(double) * x3.size()), 0)
      << "type " << type << ": the build after a refusal differs from a fresh one";
  }
}
