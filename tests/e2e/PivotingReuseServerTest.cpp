// The pivoting solvers (types 6 and 7) keep their ordering and fronts for a later system of the
// same pattern: when the new values give the same matching, the server says so in its log and
// answers exactly as a fresh server would; a matching that changes, or other fixed equations,
// are ordered afresh.

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "DirectServerSession.h"

namespace
{
const char* const reuseLine =
  "-Reusing the ordering and fronts of the last system: same pattern and matching";

// Same pattern, values 1.5·A + I: the large entries stay where they were.
SparseSystem Scaled(SparseSystem system)
{
  for (int i = 0; i < system.n; ++i)
    for (size_t k = 0; k < system.values[i].size(); ++k)
      system.values[i][k] = 1.5 * system.values[i][k] + (system.columns[i][k] == i + 1 ? 1.0 : 0.0);
  return system;
}

// Same pattern, the diagonal scaled down to 1/1000 of itself: the largest product of entries
// now lies off the diagonal, so the maximum-product matching changes.
SparseSystem SmallDiagonal(SparseSystem system)
{
  for (int i = 0; i < system.n; ++i)
    for (size_t k = 0; k < system.values[i].size(); ++k)
      if (system.columns[i][k] == i + 1)
        system.values[i][k] *= 1e-3;
  return system;
}

void ExpectSameBits(const std::vector<double>& expected, const std::vector<double>& x,
                    const char* type, const char* what)
{
  ASSERT_EQ(expected.size(), x.size()) << type << " " << what;
  EXPECT_EQ(memcmp(expected.data(), x.data(), sizeof(double) * x.size()), 0)
    << "type " << type << ": " << what << " differs from a fresh build";
}
}

TEST(PivotingReuseServer, SameMatchingReusesTheOrderingAndAnswersAsAFreshServer)
{
  const SparseSystem matrix = ReadMatrixMarket(SharedMatrix("494_bus.mtx"));
  const Problem step1(matrix, 3, 0.0);
  const Problem step2(Scaled(matrix), 3, 0.0);        // same pattern, flags and matching
  const Problem step3(SmallDiagonal(matrix), 3, 0.0); // same pattern, another matching
  const Problem refixed(Scaled(matrix), 7, 0.0);      // other fixed equations
  for (const char* type : {"6", "7"})
  {
    Session session(type);
    const std::vector<double> x1 = session.BuildAndSolve(step1);
    const std::vector<double> x2 = session.BuildAndSolve(step2);
    const std::vector<double> x3 = session.BuildAndSolve(step3);
    const std::vector<double> x4 = session.BuildAndSolve(refixed);
    const std::string log = session.Finish();
    ASSERT_EQ(x2.size(), 494u) << log;
    EXPECT_LE(step1.RelativeResidual(x1), 1e-10) << "type " << type;
    EXPECT_LE(step2.RelativeResidual(x2), 1e-10) << "type " << type;
    EXPECT_LE(refixed.RelativeResidual(x4), 1e-10) << "type " << type;
    // Only the second build reuses; each build logs its ordering and fronts.
    EXPECT_EQ(Count(log, reuseLine), 1) << log;
    EXPECT_EQ(Count(log, "-Ordering:  "), 4) << log;
    EXPECT_EQ(Count(log, "-Fronts:    "), 4) << log;
    const size_t first = log.find("Solution: valid");
    const size_t reuse = log.find(reuseLine);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_GT(reuse, first) << log;
    EXPECT_LT(reuse, log.find("Solution: ", first + 1)) << log;

    for (const auto& [problem, x, what] :
         {std::tuple{&step2, &x2, "the reusing build"}, std::tuple{&step3, &x3, "the reordered build"},
          std::tuple{&refixed, &x4, "the refixed build"}})
    {
      Session fresh(type);
      const std::vector<double> expected = fresh.BuildAndSolve(*problem);
      EXPECT_EQ(Count(fresh.Finish(), reuseLine), 0);
      ExpectSameBits(expected, *x, type, what);
    }
  }
}
