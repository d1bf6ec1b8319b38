// Through the server's pipes: LU in order (type 5) is ordered as the pivoting LU orders a matrix
// that needs no pivoting, and says so in its log; complete incomplete factorizations
// (PRECONDITIONER_LEVEL -1), filled by supernodes, are exact factors.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "DirectServerSession.h"

namespace
{
// The ordering names of the log's "Ordering: … on the pattern of A + A'" lines (type 5's, or the
// pivoting solvers' "-Ordering:" lines), in order.
std::vector<std::string> OrderingNames(const std::string& log)
{
  std::vector<std::string> names;
  const std::regex line("\\] -?Ordering: +([a-zA-Z ]+) on the pattern of A \\+ A'");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it)
    names.push_back((*it)[1].str());
  return names;
}
}

TEST(FillOrderServer, LUInOrderIsOrderedAsThePivotingLUAndReusesItsOrdering)
{
  const SparseSystem matrix = ReadMatrixMarket(SharedMatrix("494_bus.mtx"));
  const Problem problem(matrix, 3, 0.001);
  Session lu("5");
  const std::vector<double> first = lu.BuildAndSolve(problem);
  const std::vector<double> again = lu.BuildAndSolve(problem); // same pattern: reused
  const std::string luLog = lu.Finish();
  Session pivoting("6");
  pivoting.BuildAndSolve(problem);
  const std::string pivotingLog = pivoting.Finish();
  Session cholesky("2");
  cholesky.BuildAndSolve(problem);
  const std::string choleskyLog = cholesky.Finish();

  ASSERT_EQ(first.size(), 494u);
  EXPECT_LE(problem.RelativeResidual(first), 1e-10);
  EXPECT_EQ(first, again);
  // One ordering line, before the analysis; the reusing build orders nothing.
  const std::vector<std::string> names = OrderingNames(luLog);
  ASSERT_EQ(names.size(), 1u) << luLog;
  EXPECT_EQ(names, OrderingNames(pivotingLog)) << pivotingLog;
  EXPECT_EQ(names[0], "approximate minimum degree");
  EXPECT_LT(luLog.find("] Ordering: "), luLog.find("SymbolicCholeskyDecomposition:"));
  EXPECT_EQ(Count(luLog, "Reusing the ordering and symbolic factorization of the last system"), 1)
    << luLog;
  // Cholesky keeps METIS, which logs no ordering line.
  EXPECT_TRUE(OrderingNames(choleskyLog).empty()) << choleskyLog;
}

TEST(FillOrderServer, CompleteIncompleteFactorsSolveInTwoSteps)
{
  // bcsstk13's complete factor has wide supernodes, which the supernodal fill computes: CG with
  // the complete IC or ILDLT factor and BiCG with the complete ILU factor solve it at once.
  const Problem problem(ReadMatrixMarket(SharedMatrix("bcsstk13.mtx")), 3, 0.001);
  struct Pair
  {
    const char* solver;
    const char* preconditioner;
  };
  for (const Pair& pair : {Pair{"1", "2"}, Pair{"1", "3"}, Pair{"4", "4"}})
    for (const char* threads : {"1", "2"})
    {
      Session session(std::make_unique<Server>(Environment{{"SOLVER_TYPE", pair.solver},
                                                           {"PRECONDITIONER_TYPE",
                                                            pair.preconditioner},
                                                           {"PRECONDITIONER_LEVEL", "-1"},
                                                           {"SOLVER_THREADS", threads}}));
      const std::vector<double> x = session.BuildAndSolve(problem);
      const std::string log = session.Finish();
      const std::string what = std::string(pair.solver) + "/" + pair.preconditioner +
                               " threads " + threads;
      ASSERT_EQ(x.size(), static_cast<size_t>(problem.system.n)) << log;
      EXPECT_LE(problem.RelativeResidual(x), 1e-9) << what;
      EXPECT_NE(log.find("-Level:   -1"), std::string::npos) << log;
      std::smatch steps;
      ASSERT_TRUE(std::regex_search(log, steps, std::regex("-Total steps: ([0-9]+)"))) << log;
      EXPECT_LE(std::stoi(steps[1].str()), 2) << what << "\n" << log;
    }
}
