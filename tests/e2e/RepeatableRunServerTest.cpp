// The same system, method and thread count give the same answer to the bit, run after run:
// parallel sums add fixed blocks in a fixed order, whichever thread takes which block. A
// non-converging run shows it best, since there the smallest difference grows into another
// answer within a few hundred steps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DirectServerSession.h"

namespace
{
struct Method
{
  const char* name;
  const char* type;
  const char* preconditioner;
};

std::ostream& operator<<(std::ostream& out, const Method& method)
{
  return out << method.name;
}

class RepeatableRun : public testing::TestWithParam<Method>
{
};

// One server of `method` on `threads` threads: BuildSolver and Solve of bcsstk13 (with every
// 20th equation fixed), the answer and the step count.
std::vector<double> SolveOnce(const Method& method, const char* threads, std::string& steps)
{
  Session session(std::make_unique<Server>(Environment{{"SOLVER_TYPE", method.type},
                                                       {"PRECONDITIONER_TYPE", method.preconditioner},
                                                       {"SOLVER_THREADS", threads},
                                                       {"SOLVER_MAX_STEPS", "600"}}));
  const Problem problem(ReadMatrixMarket(SharedMatrix("bcsstk13.mtx")), 3, 0.001);
  const std::vector<double> x = session.BuildAndSolve(problem);
  const std::string log = session.Finish();
  const size_t total = log.find("-Total steps:");
  steps = total == std::string::npos ? "?" : log.substr(total, log.find('\n', total) - total);
  return x;
}
}

TEST_P(RepeatableRun, GivesTheSameBitsOnTheSameThreads)
{
  for (const char* threads : {"4", "8"})
  {
    std::string firstSteps;
    const std::vector<double> first = SolveOnce(GetParam(), threads, firstSteps);
    ASSERT_EQ(first.size(), 2003u);
    for (int run = 0; run < 2; ++run)
    {
      std::string steps;
      EXPECT_EQ(SolveOnce(GetParam(), threads, steps), first)
        << threads << " threads, run " << run + 2 << ": " << steps << " against " << firstSteps;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
  Methods, RepeatableRun,
  testing::Values(Method{"ConjugateGradientJacobi", "1", "1"},
                  Method{"BiconjugateGradient", "4", "0"},
                  Method{"BiconjugateGradientMinimalResidualInverse", "4", "5"},
                  Method{"GeneralizedMinimalResidualMinimalResidualInverse", "8", "5"},
                  Method{"ConjugateGradientMultigrid", "1", "6"}),
  [](const testing::TestParamInfo<Method>& info) { return std::string(info.param.name); });
