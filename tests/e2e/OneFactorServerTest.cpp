// Cholesky and LDLᵀ servers hold a single copy of their factor: the memory a build adds to what
// an iterative server needs for the same system stays well below what LU's two factors by rows
// add, and the answer has the same bits on 1, 2 and 8 threads. A system without fixed equations keeps no
// coupling tables.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "DirectServerSession.h"
#include "Wire/Status.h"

namespace
{
// The 7-point Poisson operator on a k × k × k grid.
SparseSystem Poisson3D(int k)
{
  SparseSystem system;
  system.n = k * k * k;
  system.columns.resize(system.n);
  system.values.resize(system.n);
  const int steps[3] = {1, k, k * k};
  for (int i = 1; i <= system.n; ++i)
  {
    std::vector<int>& columns = system.columns[i - 1];
    std::vector<double>& values = system.values[i - 1];
    for (int d = 2; d >= 0; --d)
      if (((i - 1) / steps[d]) % k > 0)
      {
        columns.push_back(i - steps[d]);
        values.push_back(-1.0);
      }
    columns.push_back(i);
    values.push_back(6.0);
    for (int d = 0; d < 3; ++d)
      if (((i - 1) / steps[d]) % k < k - 1)
      {
        columns.push_back(i + steps[d]);
        values.push_back(-1.0);
      }
  }
  return system;
}

// One build and solve on a server of `type`: the answer, the peak memory of the status record and
// the factor's entry count from the log (0 when the log has none).
struct Outcome
{
  std::vector<double> x;
  uint64_t peak = 0;
  long long factorEntries = 0;
};

Outcome BuildOnServer(const char* type, const char* threads, const Problem& problem)
{
  Outcome outcome;
  Session session(type, threads);
  outcome.x = session.BuildAndSolve(problem);
  Wire::Status status;
  EXPECT_TRUE(session.client->AskStatus(status)) << "type " << type;
  outcome.peak = status.peakMemory;
  const std::string log = session.Finish();
  const size_t at = log.find("-nnz(L):");
  if (at != std::string::npos)
    outcome.factorEntries = atoll(log.c_str() + at + strlen("-nnz(L):"));
  return outcome;
}
}

TEST(OneFactorServer, SymmetricSolversHoldOneFactorAndAnswerAlikeOnAnyThreadCount)
{
  const Problem problem(Poisson3D(22), 3, 0.001);
  // CG with Jacobi holds the system and a few vectors: what every server of this system needs.
  const Outcome iterative = BuildOnServer("1", "1", problem);
  ASSERT_GT(iterative.peak, 0u);
  // LU keeps two factors by rows, values and indices: what one copy must stay well below.
  const Outcome lu = BuildOnServer("5", "1", problem);
  ASSERT_GT(lu.peak, iterative.peak);
  for (const char* type : {"2", "3"})
  {
    const Outcome one = BuildOnServer(type, "1", problem);
    ASSERT_EQ(one.x.size(), static_cast<size_t>(problem.system.n)) << "type " << type;
    EXPECT_LE(problem.RelativeResidual(one.x), 1e-12) << "type " << type;
    ASSERT_GT(one.factorEntries, problem.system.n) << "type " << type;
    ASSERT_GT(one.peak, iterative.peak) << "type " << type;
    EXPECT_LT(one.peak - iterative.peak, (lu.peak - iterative.peak) * 9 / 10)
      << "type " << type << ": " << one.peak << " bytes against " << lu.peak << " for LU and "
      << iterative.peak << " for CG";
    for (const char* threads : {"2", "8"})
    {
      const Outcome many = BuildOnServer(type, threads, problem);
      ASSERT_EQ(many.x.size(), one.x.size()) << "type " << type << " threads " << threads;
      EXPECT_EQ(memcmp(many.x.data(), one.x.data(), sizeof(double) * one.x.size()), 0)
        << "type " << type << " threads " << threads;
      EXPECT_EQ(many.factorEntries, one.factorEntries);
    }
  }
}

// The couplings of eliminated fixed equations are kept only when a system has fixed equations:
// a system without any holds no n-row coupling tables, so its server peaks lower by at least
// their size than the same server on the same system with every 20th equation fixed.
TEST(OneFactorServer, SystemWithoutFixedEquationsHoldsNoCouplingTables)
{
  const Problem fixedProblem(Poisson3D(22), 3, 0.001);
  Problem freeProblem = fixedProblem;
  freeProblem.fixed.assign(freeProblem.fixed.size(), false);
  const Outcome withFixed = BuildOnServer("1", "1", fixedProblem);
  const Outcome withoutFixed = BuildOnServer("1", "1", freeProblem);
  EXPECT_LE(fixedProblem.RelativeResidual(withFixed.x), 1e-6);
  EXPECT_LE(freeProblem.RelativeResidual(withoutFixed.x), 1e-6);
  // The row lengths and the two row-pointer tables of an n-row matrix.
  const uint64_t tables = static_cast<uint64_t>(fixedProblem.system.n) *
                          (sizeof(int) + 2 * sizeof(void*));
  ASSERT_GT(withoutFixed.peak, 0u);
  EXPECT_GE(withFixed.peak, withoutFixed.peak + tables)
    << withFixed.peak << " bytes with fixed equations, " << withoutFixed.peak << " without";
}
