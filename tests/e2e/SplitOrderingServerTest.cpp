// The direct solvers through the server's pipes on a system large enough that its nested
// dissection is split in two halves ordered at once: the answer is valid and its bytes are the
// same on one thread and on two.

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "DirectServerSession.h"
#include "Solver/Ordering/SplitOrdering.h"

namespace
{
// The 5-point Poisson operator on a side × side grid, rows sorted.
SparseSystem Poisson(int side)
{
  SparseSystem system;
  system.n = side * side;
  system.columns.resize(system.n);
  system.values.resize(system.n);
  for (int i = 1; i <= system.n; ++i)
  {
    const int x = (i - 1) % side, y = (i - 1) / side;
    auto add = [&](int j, double v) {
      system.columns[i - 1].push_back(j);
      system.values[i - 1].push_back(v);
    };
    if (y > 0) add(i - side, -1);
    if (x > 0) add(i - 1, -1);
    add(i, 4);
    if (x + 1 < side) add(i + 1, -1);
    if (y + 1 < side) add(i + side, -1);
  }
  return system;
}

// The log's factor size ("-nnz(L'): …" or "-nnz(L):  …"), without the line's time.
std::string FactorLine(const std::string& log)
{
  for (const std::string& line : Lines(log))
    if (Contains(line, "-nnz(L"))
      return line.substr(line.find("-nnz(L"));
  return "";
}
}

TEST(SplitOrderingServer, LargeSystemGivesTheSameAnswerBytesOnOneAndTwoThreads)
{
  const int side = 240;
  ASSERT_GE(side * side, kSplitOrderingEquations);
  const Problem problem(Poisson(side), 7, 0.0);
  for (const char* type : DirectTypes(true))
  {
    std::vector<double> reference;
    std::string referenceLine;
    for (const char* threads : {"1", "2"})
    {
      Session session(type, threads);
      const std::vector<double> x = session.BuildAndSolve(problem);
      const std::string log = session.Finish();
      ASSERT_EQ(x.size(), static_cast<size_t>(problem.system.n)) << log;
      EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
      EXPECT_LT(problem.RelativeResidual(x), 1e-12) << "type " << type;
      for (int i = 0; i < problem.system.n; ++i)
      {
        if (problem.fixed[i])
        {
          ASSERT_EQ(x[i], problem.xTrue[i]) << "type " << type << " equation " << i + 1;
        }
        ASSERT_NEAR(x[i], problem.xTrue[i], 1e-8) << "type " << type << " equation " << i + 1;
      }
      const std::string line = FactorLine(log);
      EXPECT_FALSE(line.empty()) << log;
      if (reference.empty())
      {
        reference = x;
        referenceLine = line;
      }
      else
      {
        EXPECT_EQ(memcmp(x.data(), reference.data(), x.size() * sizeof(double)), 0)
          << "type " << type << ": the answer's bytes differ on " << threads << " threads";
        EXPECT_EQ(line, referenceLine) << "type " << type;
      }
    }
  }
}
