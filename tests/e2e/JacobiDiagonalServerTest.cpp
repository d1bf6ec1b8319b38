// The Jacobi preconditioner (code 1) on a matrix whose diagonal holds a zero or an infinite
// entry, end to end for conjugate gradient, biconjugate gradient and GMRES: the set-up names the
// rows, every solve is a breakdown at once with no step, the client gets x as it sent it, and the
// session goes on.

#include <gtest/gtest.h>

#include <math.h>

#include <map>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "SparseSystem.h"
#include "TextChecks.h"
#include "Wire/Status.h"

using namespace kestrolin;

namespace
{
struct Method
{
  const char* type;
  const char* name; // the pair's name in the log
};

const Method methods[] = {{"1", "ConjugateGradientJacobi"},
                          {"4", "BiconjugateGradientJacobi"},
                          {"8", "GeneralizedMinimalResidualJacobi"}};

struct Diagonal
{
  const char* name;
  double value;        // the entry that row 3 holds on the diagonal
  bool stored;         // false: row 3 stores no diagonal entry at all
  const char* setupLine;
};

const Diagonal diagonals[] = {
  {"zero", 0.0, true,
   "-[Warning] The Jacobi preconditioner has zero or non-finite diagonal entries (1 of 4, the "
   "first in equation 3): it cannot be applied, every solve is INVALID\n"},
  {"missing", 0.0, false,
   "-[Warning] The Jacobi preconditioner has zero or non-finite diagonal entries (1 of 4, the "
   "first in equation 3): it cannot be applied, every solve is INVALID\n"},
  {"infinite", HUGE_VAL, true,
   "-[Warning] The Jacobi preconditioner has zero or non-finite diagonal entries (1 of 4, the "
   "first in equation 3): it cannot be applied, every solve is INVALID\n"},
};

// A symmetric 4×4 system whose row 3 has the given diagonal.
SparseSystem System(const Diagonal& d)
{
  std::vector<std::vector<double>> dense = {
    {4, -1, 0, 0}, {-1, 4, -1, 0}, {0, -1, d.value, -1}, {0, 0, -1, 4}};
  SparseSystem system = FromDense(dense);
  if (!d.stored)
    for (size_t k = 0; k < system.columns[2].size(); ++k)
      if (system.columns[2][k] == 3)
      {
        system.columns[2].erase(system.columns[2].begin() + k);
        system.values[2].erase(system.values[2].begin() + k);
        break;
      }
  return system;
}
}

TEST(JacobiDiagonalServer, EveryMethodRefusesTheDiagonalAtSetUpAndAnswersEachSolveAtOnce)
{
  for (const Method& method : methods)
    for (const Diagonal& diagonal : diagonals)
    {
      SCOPED_TRACE(std::string(method.name) + " with a " + diagonal.name + " diagonal");
      Server server(std::map<std::string, std::string>{
        {"SOLVER_TYPE", method.type}, {"PRECONDITIONER_TYPE", "1"}, {"LOG_LEVEL", "2"}});
      const SparseSystem system = System(diagonal);
      const std::vector<double> guess = {0.5, -0.25, 2.0, 1.0};
      std::vector<double> first, second;
      Wire::Status status;
      bool answered = false;
      {
        WireClient client(server.DataPipe(), server.ResultPipe());
        system.Send(client);
        client.SetSolution(guess);
        client.SetRightHandSide({1, 2, 3, 4});
        client.SetFixedEquations({false, false, false, false});
        client.BuildSolver();
        first = client.Solve(4);
        answered = client.AskStatus(status);
        client.SetRightHandSide({4, 3, 2, 1});
        second = client.Solve(4);
        client.Stop();
      }
      ASSERT_EQ(server.Run().Wait(60), 0);
      const std::string log = server.Run().Stdout();
      ASSERT_TRUE(answered) << log;
      EXPECT_EQ(std::string(Wire::OutcomeName(status.outcome)),
                Wire::OutcomeName(Wire::Outcome::Breakdown));
      EXPECT_EQ(status.steps, 0);
      EXPECT_EQ(first, guess);
      EXPECT_EQ(second, guess);
      EXPECT_EQ(Count(log, diagonal.setupLine), 1) << log;
      EXPECT_EQ(Count(log, std::string("-[Warning] ") + method.name +
                             " cannot apply its preconditioner: the Jacobi preconditioner has a "
                             "zero or non-finite diagonal entry in equation 3\n"),
                2)
        << log;
      EXPECT_EQ(Count(log, "Solution: INVALID"), 2) << log;
      EXPECT_FALSE(Contains(log, "got NaN")) << log;
      EXPECT_FALSE(Contains(log, "-Step  r'*r")) << log; // no run began
      EXPECT_FALSE(Contains(log, "-Step: ")) << log;
    }
}

// A diagonal that is only small stays usable: the same systems with 1e-3 there converge.
TEST(JacobiDiagonalServer, ASmallDiagonalIsNoDefect)
{
  const Diagonal small = {"small", 1e-3, true, ""};
  for (const Method& method : methods)
  {
    SCOPED_TRACE(method.name);
    Server server(std::map<std::string, std::string>{{"SOLVER_TYPE", method.type},
                                                     {"PRECONDITIONER_TYPE", "1"},
                                                     {"SOLVER_TOLERANCE", "1e-10"}});
    const SparseSystem system = System(small);
    {
      WireClient client(server.DataPipe(), server.ResultPipe());
      system.Send(client);
      client.SetSolution({0, 0, 0, 0});
      client.SetRightHandSide({1, 2, 3, 4});
      client.SetFixedEquations({false, false, false, false});
      client.BuildSolver();
      client.Solve(4);
      client.Stop();
    }
    ASSERT_EQ(server.Run().Wait(60), 0);
    const std::string log = server.Run().Stdout();
    EXPECT_FALSE(Contains(log, "zero or non-finite")) << log;
    EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
  }
}
