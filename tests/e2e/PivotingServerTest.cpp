// The pivoting direct solvers (LU, SOLVER_TYPE 6; symmetric indefinite LDLT, SOLVER_TYPE 7)
// through the server's pipes: real matrices with zero diagonals, saddle-point systems, small
// systems that need row swaps or 2×2 pivots, and singular ones that must come out INVALID.

#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "DirectServerSession.h"

namespace
{
// The 5-point Laplacian on a g × g grid with constraint rows appended: constraint r ties node
// 3r to node 3r + 1 (u_a − u_b), so [[K, Cᵀ], [C, 0]] is symmetric indefinite with a zero block.
SparseSystem SaddlePoint(int g)
{
  const int nodes = g * g, constraints = nodes / 6, n = nodes + constraints;
  SparseSystem s;
  s.n = n;
  s.columns.resize(n);
  s.values.resize(n);
  auto add = [&](int i, int j, double v) {
    s.columns[i].push_back(j + 1);
    s.values[i].push_back(v);
  };
  for (int y = 0; y < g; ++y)
    for (int x = 0; x < g; ++x)
    {
      const int i = y * g + x;
      if (y > 0)
        add(i, i - g, -1.0);
      if (x > 0)
        add(i, i - 1, -1.0);
      add(i, i, 4.0);
      if (x + 1 < g)
        add(i, i + 1, -1.0);
      if (y + 1 < g)
        add(i, i + g, -1.0);
      if (i % 3 != 2 && i / 3 < constraints)
        add(i, nodes + i / 3, i % 3 == 0 ? 1.0 : -1.0);
    }
  for (int r = 0; r < constraints; ++r)
  {
    add(nodes + r, 3 * r, 1.0);
    add(nodes + r, 3 * r + 1, -1.0);
  }
  return s;
}

struct RealCase
{
  const char* type;
  const char* matrix; // a shared matrix, or "saddle" for the generated saddle point
};

std::string Name(const testing::TestParamInfo<RealCase>& info)
{
  std::string name = std::string("Type") + info.param.type + "_" + info.param.matrix;
  for (char& c : name)
    if (c == '.')
      c = '_';
  return name;
}

class PivotingReal : public testing::TestWithParam<RealCase>
{
};

void PrintTo(const RealCase& c, std::ostream* out) { *out << c.type << "/" << c.matrix; }

}

// Every matrix a pivoting solver is meant for, with every 20th equation fixed: the answer meets
// b = A·x_true, the log is valid and shows the refinement and the perturbed pivots.
TEST_P(PivotingReal, SolvesWithFixedEquations)
{
  const RealCase& c = GetParam();
  const std::string matrix = c.matrix;
  const Problem problem =
    WithFixedEquations(matrix == "saddle" ? SaddlePoint(40) : ReadMatrixMarket(SharedMatrix(matrix)));
  Session session(c.type);
  const std::vector<double> x = session.BuildAndSolve(problem);
  const std::string log = session.Finish();
  ASSERT_EQ(x.size(), static_cast<size_t>(problem.system.n));
  EXPECT_LE(problem.RelativeResidual(x), 1e-10) << log;
  for (int i = 0; i < problem.system.n; ++i)
  {
    if (problem.fixed[i])
    {
      ASSERT_EQ(x[i], problem.xTrue[i]) << "fixed equation " << i + 1;
    }
  }
  EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
  EXPECT_EQ(Count(log, "-Refinement: "), 1) << log;
  EXPECT_EQ(Count(log, "-Perturbed pivots: "), 1) << log;
  EXPECT_EQ(Count(log, "-Backward error: "), 1) << log;
}

INSTANTIATE_TEST_SUITE_P(
  Matrices, PivotingReal,
  testing::Values(RealCase{"6", "west0067.mtx"}, RealCase{"6", "west0479.mtx"},
                  RealCase{"6", "bp_1200.mtx"}, RealCase{"6", "impcol_a.mtx"},
                  RealCase{"6", "adder_dcop_05.mtx"}, RealCase{"6", "fs_183_1.mtx"},
                  RealCase{"6", "cryg2500.mtx"}, RealCase{"6", "bcsstk13.mtx"},
                  RealCase{"6", "494_bus.mtx"}, RealCase{"6", "LFAT5.mtx"},
                  RealCase{"6", "bcsstk01.mtx"}, RealCase{"6", "can___24.mtx"},
                  RealCase{"6", "saddle"}, RealCase{"7", "bcsstk13.mtx"},
                  RealCase{"7", "494_bus.mtx"}, RealCase{"7", "LFAT5.mtx"},
                  RealCase{"7", "bcsstk01.mtx"}, RealCase{"7", "can___24.mtx"},
                  RealCase{"7", "saddle"}),
  Name);

namespace
{
struct SmallCase
{
  const char* name;
  const char* type;
  std::vector<std::vector<double>> a;
  std::vector<double> b;
  const char* outcome;            // "valid" or "INVALID"
  std::vector<const char*> lines; // each must be in the log
};

class PivotingSmall : public testing::TestWithParam<SmallCase>
{
};

void PrintTo(const SmallCase& c, std::ostream* out) { *out << c.name; }
}

// Small systems that need pivoting, and singular ones: the right outcome, never a valid wrong
// answer; a valid answer meets A·x = b.
TEST_P(PivotingSmall, GivesTheOutcomeTheSystemDeserves)
{
  const SmallCase& c = GetParam();
  const SparseSystem system = FromDense(c.a);
  Session session(c.type, "1");
  system.Send(*session.client);
  session.client->SetSolution(std::vector<double>(system.n, 0.0));
  session.client->SetRightHandSide(c.b);
  session.client->SetFixedEquations(std::vector<bool>(system.n, false));
  session.client->BuildSolver();
  const std::vector<double> x = session.client->Solve(system.n);
  const std::string log = session.Finish();
  ASSERT_EQ(x.size(), static_cast<size_t>(system.n));
  EXPECT_EQ(Count(log, std::string("Solution: ") + c.outcome), 1) << log;
  for (const char* line : c.lines)
    EXPECT_GE(Count(log, line), 1) << line << "\n" << log;
  if (std::string(c.outcome) == "valid")
  {
    EXPECT_LE(system.RelativeResidual(x, c.b), 1e-13) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Systems, PivotingSmall,
  testing::Values(
    SmallCase{"ZeroDiagonalLU", "6", {{0, 2}, {3, 0}}, {2, 3}, "valid", {"-Perturbed pivots: 0"}},
    SmallCase{"TinyPivotLU", "6", {{1e-20, 1}, {1, 1}}, {1, 2}, "valid", {}},
    SmallCase{"CycleOfZeroDiagonalsLU",
              "6",
              {{0, 0, 5, 1}, {2, 0, 0, 0}, {0, 7, 0, 1}, {1, 0, 1, 0}},
              {6, 2, 8, 2},
              "valid",
              {}},
    SmallCase{"TwoByTwoPivotLDLT", "7", {{0, 2}, {2, 0}}, {2, 2}, "valid", {"-2x2 pivots:       1"}},
    SmallCase{"SaddlePointLDLT",
              "7",
              {{4, 1, 1, 0}, {1, 4, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}},
              {6, 6, 1, 1},
              "valid",
              {}},
    SmallCase{"IndefiniteLDLT", "7", {{1, 3}, {3, 1}}, {4, 4}, "valid", {}},
    // The second pivot, 1e-9, is perturbed: plain refinement converges too slowly and GMRES on
    // the factors finishes the solve.
    SmallCase{"PerturbedPivotLU",
              "6",
              {{1, 1}, {1, 1 + 1e-9}},
              {3, 3 + 2e-9},
              "valid",
              {"-Perturbed pivots: 1", "-Refinement stalled above 1e-12: GMRES on the factors"}},
    SmallCase{"SingularLU",
              "6",
              {{1, 2}, {2, 4}},
              {1, 0},
              "INVALID",
              {"-[Warning] The backward error exceeds 1e-12", "-[Warning] The matrix is singular"}},
    SmallCase{"SingularLDLT",
              "7",
              {{1, 1, 0}, {1, 1, 0}, {0, 0, 2}},
              {1, 0, 2},
              "INVALID",
              {"-[Warning] The backward error exceeds 1e-12", "-[Warning] The matrix is singular"}},
    SmallCase{"UnsymmetricRefusedByLDLT",
              "7",
              {{4, 1}, {0, 4}},
              {5, 4},
              "INVALID",
              {"use pivoting LU (SOLVER_TYPE 6) or GMRES (SOLVER_TYPE 8)"}}),
  [](const testing::TestParamInfo<SmallCase>& info) { return std::string(info.param.name); });

// The pivoting solvers answer the same on one and two threads, and a second system in the same
// session is analysed afresh.
TEST(PivotingServer, AnswersAlikeOnOneAndTwoThreadsAndAnalysesEverySystem)
{
  const Problem first(ReadMatrixMarket(SharedMatrix("west0479.mtx")), 5, 0.0);
  const Problem second(SaddlePoint(24), 7, 0.002);
  for (const char* type : {"6", "7"})
  {
    const Problem& problem = std::string(type) == "6" ? first : second;
    std::vector<double> answers[2];
    for (int threads = 1; threads <= 2; ++threads)
    {
      Session session(type, threads == 1 ? "1" : "2");
      answers[threads - 1] = session.BuildAndSolve(problem);
      const std::vector<double> again = session.BuildAndSolve(second);
      const std::string log = session.Finish();
      EXPECT_LE(second.RelativeResidual(again), 1e-10) << log;
      EXPECT_EQ(Count(log, "analysis:"), 2) << log;
    }
    EXPECT_EQ(answers[0], answers[1]) << "type " << type;
  }
}
