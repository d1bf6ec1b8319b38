// Algebraic multigrid (PRECONDITIONER_TYPE 6) end to end: conjugate gradient on generated 2D and
// 3D Poisson systems and on real SPD matrices, biconjugate gradient and GMRES on an unsymmetric
// convection–diffusion system, each with fixed equations and checked against b = A·x_true; the
// hierarchy in the log; the block size from the environment and the parameters file; the
// refusal of a matrix without a diagonal entry.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "ElasticitySystem.h"
#include "FixedEquationRun.h"
#include "ServerProcess.h"
#include "TextChecks.h"
#include "Wire/Status.h"

using namespace kestrolin;

namespace
{
using Environment = std::map<std::string, std::string>;

// The 7-point (3D) or 5-point (2D, nz = 1) operator on an nx × ny × nz grid: diagonal 2·Σ
// coefficients, −(coefficient ± wind) to the x neighbours (first-order upwind convection in x
// when wind > 0, so the matrix is unsymmetric), −1 to the others.
SparseSystem Grid(int nx, int ny, int nz, double wind = 0.0)
{
  SparseSystem s;
  s.n = nx * ny * nz;
  s.columns.resize(s.n);
  s.values.resize(s.n);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
      {
        const int i = (z * ny + y) * nx + x;
        auto add = [&](int j, double v) {
          s.columns[i].push_back(j + 1);
          s.values[i].push_back(v);
        };
        if (z > 0)
          add(i - nx * ny, -1.0);
        if (y > 0)
          add(i - nx, -1.0);
        if (x > 0)
          add(i - 1, -1.0 - wind);
        add(i, (nz > 1 ? 6.0 : 4.0) + wind);
        if (x + 1 < nx)
          add(i + 1, -1.0);
        if (y + 1 < ny)
          add(i + nx, -1.0);
        if (z + 1 < nz)
          add(i + nx * ny, -1.0);
      }
  return s;
}

using Outcome = FixedEquationRun;

// Sends `system` with b and fixed equations from `problem` to a server of CG + multigrid (unless
// `extra` says otherwise) on two threads; the tolerance is 1e-9·‖b‖.
Outcome Solve(const SparseSystem& system, const Environment& extra,
              const FixedEquationProblem& problem)
{
  Environment parameters = {{"SOLVER_TYPE", "1"},
                            {"PRECONDITIONER_TYPE", "6"},
                            {"SOLVER_MAX_STEPS", "500"},
                            {"SOLVER_THREADS", "2"},
                            {"LOG_LEVEL", "1"}};
  for (const auto& item : extra)
    parameters[item.first] = item.second;
  return SolveWithFixedEquations(system, problem, parameters, 1e-9);
}

// The same with b = A·x_true and every 20th equation fixed at its true value.
Outcome Solve(const SparseSystem& system, const Environment& extra)
{
  return Solve(system, extra, FixedEquationProblem(system));
}

struct Case
{
  const char* name;
  SparseSystem (*system)();
  Environment environment;
  int maxSteps;      // the steps it must take at most
  const char* cycle; // the method line of the hierarchy
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const char* const kSmoothed = "-Method:     smoothed aggregation, Chebyshev smoothing of degree 2";
const char* const kPlain = "-Method:     plain aggregation, block Gauss-Seidel smoothing, 2 sweeps";

class MultigridSystems : public testing::TestWithParam<Case>
{
};
}

// Each system reaches 1e-9·‖b‖ against the true b in few steps, the fixed equations keep their
// values, and the log shows the hierarchy of several levels with its figures.
TEST_P(MultigridSystems, ConvergeWithFixedEquations)
{
  const Case& c = GetParam();
  const Outcome run = Solve(c.system(), c.environment);
  const size_t complexity = run.log.find("-Complexity: ");
  printf("%s: %i steps, %s", c.name, run.steps,
         complexity == std::string::npos ? "\n"
                                         : run.log.substr(complexity, run.log.find('\n', complexity) - complexity + 1).c_str());
  ASSERT_EQ(run.status, 0) << run.log;
  ASSERT_TRUE(run.answered) << run.log;
  EXPECT_EQ(run.record.outcome, Wire::Outcome::Valid) << run.log;
  EXPECT_TRUE(run.fixedExact);
  EXPECT_LE(run.relativeResidual, 1e-9) << run.log;
  EXPECT_GE(run.steps, 1) << run.log;
  EXPECT_LE(run.steps, c.maxSteps) << run.log;
  EXPECT_TRUE(Contains(run.log, c.cycle)) << run.log;
  EXPECT_TRUE(Contains(run.log, "] -    1  ")) << run.log; // a second level
  EXPECT_TRUE(Contains(run.log, "] -Complexity: operator ")) << run.log;
  EXPECT_TRUE(Contains(run.log, "] -Coarsest:   dense ")) << run.log;
  EXPECT_TRUE(Contains(run.log, "] -Setup:      ")) << run.log;
  EXPECT_TRUE(Contains(run.log, " x the matrix (its copy included)\n")) << run.log;
  EXPECT_TRUE(Contains(run.log, "Solution: valid")) << run.log;
  EXPECT_FALSE(Contains(run.log, "[Warning]")) << run.log;
}

INSTANTIATE_TEST_SUITE_P(
  Systems, MultigridSystems,
  testing::Values(
    Case{"Poisson2D", [] { return Grid(150, 150, 1); }, {}, 15, kSmoothed},
    Case{"Poisson3D", [] { return Grid(30, 30, 30); }, {}, 15, kSmoothed},
    Case{"Poisson3DOneThread", [] { return Grid(24, 24, 24); }, {{"SOLVER_THREADS", "1"}}, 15,
         kSmoothed},
    Case{"Bus494", [] { return ReadMatrixMarket(SharedMatrix("494_bus.mtx")); }, {}, 60,
         kSmoothed},
    Case{"Bcsstk13", [] { return ReadMatrixMarket(SharedMatrix("bcsstk13.mtx")); }, {}, 400,
         kSmoothed},
    Case{"ConvectionDiffusionBiconjugateGradient", [] { return Grid(120, 120, 1, 2.0); },
         {{"SOLVER_TYPE", "4"}}, 60, kPlain},
    Case{"ConvectionDiffusionGMRES", [] { return Grid(120, 120, 1, 2.0); },
         {{"SOLVER_TYPE", "8"}}, 60, kPlain},
    Case{"SymmetricGMRES", [] { return Grid(100, 100, 1); }, {{"SOLVER_TYPE", "8"}}, 15,
         kSmoothed}),
  [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A row without a nonzero diagonal entry (here a saddle point's zero block) is refused by every
// multigrid variant at BuildSolver, naming the row in the client's numbering and what to use
// instead; the solve leaves the guess alone and reports the refusal.
TEST(MultigridServer, MatrixWithoutADiagonalEntryIsRefused)
{
  // [[K, cᵀ], [c, 0]] with K the 2D Laplacian on 10 × 10 and c = e_1 − e_2.
  SparseSystem s = Grid(10, 10, 1);
  s.n = 101;
  s.columns.push_back({1, 2});
  s.values.push_back({1.0, -1.0});
  s.columns[0].push_back(101);
  s.values[0].push_back(1.0);
  s.columns[1].push_back(101);
  s.values[1].push_back(-1.0);
  for (const char* type : {"1", "4", "8"})
  {
    SCOPED_TRACE(type);
    const Outcome run = Solve(s, {{"SOLVER_TYPE", type}});
    ASSERT_EQ(run.status, 0) << run.log;
    ASSERT_TRUE(run.answered) << run.log;
    EXPECT_EQ(run.record.outcome, Wire::Outcome::Refused) << run.log;
    EXPECT_TRUE(Contains(run.log, "Multigrid: row 101 has no nonzero diagonal entry after "
                                  "elimination of the fixed equations, and the smoothing divides "
                                  "by the diagonal; use pivoting LU or LDLT (SOLVER_TYPE 6 or 7), "
                                  "or GMRES with incomplete LU (SOLVER_TYPE 8, PRECONDITIONER_TYPE "
                                  "4)\n"))
      << run.log;
    EXPECT_TRUE(Contains(run.log, "refused this matrix at BuildSolver: the solution is left as "
                                  "it was\n"))
      << run.log;
    EXPECT_FALSE(Contains(run.log, "AlgebraicMultigrid:")) << run.log;
  }
}

// The block size comes from PRECONDITIONER_BLOCK_SIZE or from the parameters file's item after
// the restart length; the listing and the hierarchy show it, and a size that does not divide the
// rows is used as 1 with a warning. A block size below 1 refuses the run at start.
TEST(MultigridServer, BlockSizeFromTheEnvironmentOrTheParametersFile)
{
  TemporaryDirectory files;
  const std::string withItem = files / "with.txt";
  WriteFile(withItem, "{Solver}\n1\n2\n1e-10\n200\n6\n1\n0.0\n{Substructuring}\n0\n0.0\n0\n"
                      "; restart, block size\n30\n2\n");
  const SparseSystem grid = Grid(40, 40, 1);
  struct Case
  {
    Environment environment;
    std::vector<std::string> arguments;
    const char* listed;
    const char* used;
  } cases[] = {
    {{{"PRECONDITIONER_TYPE", "6"}, {"PRECONDITIONER_BLOCK_SIZE", "2"}}, {}, "2", "2"},
    {{{"PRECONDITIONER_TYPE", "6"}}, {}, "1", "1"},
    {{{"PRECONDITIONER_TYPE", "6"}, {"PRECONDITIONER_BLOCK_SIZE", "3"}}, {}, "3", "1"},
    // The file's settings, not the environment's.
    {{{"PRECONDITIONER_BLOCK_SIZE", "5"}}, {withItem}, "2", "2"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.listed);
    Server server(c.environment, c.arguments);
    std::vector<double> x;
    {
      WireClient client(server.DataPipe(), server.ResultPipe());
      grid.Send(client);
      client.SetSolution(std::vector<double>(grid.n, 0.0));
      client.SetRightHandSide(grid.Multiply(std::vector<double>(grid.n, 1.0)));
      client.SetFixedEquations(std::vector<bool>(grid.n, false));
      client.BuildSolver();
      x = client.Solve(grid.n);
      client.Stop();
    }
    ASSERT_EQ(server.Run().Wait(60), 0);
    const std::string log = server.Run().Stdout();
    EXPECT_TRUE(Contains(log, std::string("] -Block size:        ") + c.listed + "\n")) << log;
    EXPECT_TRUE(Contains(log, std::string("] -Strength:   threshold 0.02, block size ") + c.used +
                                "\n"))
      << log;
    EXPECT_EQ(Contains(log, "-[Warning] AlgebraicMultigrid: 1600 rows are not a whole number of "
                            "nodes of 3 unknowns; the unknowns are aggregated one by one\n"),
              std::string(c.listed) == "3")
      << log;
    EXPECT_TRUE(Contains(log, "Solution: valid")) << log;
    ASSERT_EQ(x.size(), 1600u);
    for (double v : x)
      ASSERT_NEAR(v, 1.0, 1e-6);
  }
  Server refused(Environment{{"PRECONDITIONER_TYPE", "6"}, {"PRECONDITIONER_BLOCK_SIZE", "0"}});
  EXPECT_EQ(refused.Run().Wait(20), 2);
  const std::string log = refused.Run().Stdout();
  EXPECT_TRUE(Contains(log, "] [Error] Parameters: the block size 0 is refused; it must be at "
                            "least 1\n"))
    << log;
  EXPECT_EQ(Count(log, "[Error]"), 1) << log;
}

// Linear elasticity of a block clamped on one face (the clamped unknowns sent as fixed equations
// at 0.0) under its own weight: with the unknowns of a node aggregated together (block size 2 in
// 2D, 3 in 3D) CG reaches 1e-9·‖b‖ in far fewer steps than with unknowns aggregated one by one.
TEST(MultigridServer, ElasticityConvergesWithNodeBlocks)
{
  for (const int dimension : {2, 3})
  {
    SCOPED_TRACE(dimension);
    ElasticityBlock block;
    block.dimension = dimension;
    block.nodes = dimension == 2 ? 60 : 16;
    block.young = 210e3;
    const ElasticitySystem system = AssembleElasticity(block);
    const std::vector<double> zero(system.matrix.n, 0.0);
    const std::string size = std::to_string(dimension);
    const FixedEquationProblem problem(zero, system.load, system.clamped);
    const Outcome nodes = Solve(system.matrix, {{"PRECONDITIONER_BLOCK_SIZE", size}}, problem);
    const Outcome unknowns = Solve(system.matrix, {}, problem);
    printf("elasticity %dD, %d unknowns: %d steps with block size %d, %d with 1\n", dimension,
           system.matrix.n, nodes.steps, dimension, unknowns.steps);
    for (const Outcome* run : {&nodes, &unknowns})
    {
      ASSERT_EQ(run->status, 0) << run->log;
      ASSERT_TRUE(run->answered) << run->log;
      EXPECT_EQ(run->record.outcome, Wire::Outcome::Valid) << run->log;
      EXPECT_TRUE(run->fixedExact);
      EXPECT_LE(run->relativeResidual, 1e-9) << run->log;
    }
    EXPECT_TRUE(Contains(nodes.log, "-Strength:   threshold 0.02, block size " + size + "\n"))
      << nodes.log;
    EXPECT_LE(nodes.steps, 60) << nodes.log;
    EXPECT_LT(3 * nodes.steps, 2 * unknowns.steps) << nodes.log << unknowns.log;
  }
}

// On anisotropic diffusion (couplings ε = 0.001 in z) the default strength threshold drops the
// weak z couplings and aggregates along x and y, which keeps the steps low; a threshold that
// keeps every coupling (1e-12) aggregates across the weak direction and takes several times as
// many steps. Both answers are valid.
TEST(MultigridServer, StrengthThresholdFollowsAnisotropy)
{
  const int k = 24;
  const double epsilon = 0.001;
  SparseSystem s;
  s.n = k * k * k;
  s.columns.resize(s.n);
  s.values.resize(s.n);
  for (int z = 0; z < k; ++z)
    for (int y = 0; y < k; ++y)
      for (int x = 0; x < k; ++x)
      {
        const int i = (z * k + y) * k + x;
        auto add = [&](int j, double v) {
          s.columns[i].push_back(j + 1);
          s.values[i].push_back(v);
        };
        if (z > 0)
          add(i - k * k, -epsilon);
        if (y > 0)
          add(i - k, -1.0);
        if (x > 0)
          add(i - 1, -1.0);
        add(i, 4.0 + 2.0 * epsilon);
        if (x + 1 < k)
          add(i + 1, -1.0);
        if (y + 1 < k)
          add(i + k, -1.0);
        if (z + 1 < k)
          add(i + k * k, -epsilon);
      }
  const Outcome strong = Solve(s, {});
  const Outcome every = Solve(s, {{"PRECONDITIONER_THRESHOLD", "1e-12"}});
  printf("anisotropic %d^3: %d steps with the default threshold, %d with every coupling\n", k,
         strong.steps, every.steps);
  for (const Outcome* run : {&strong, &every})
  {
    ASSERT_TRUE(run->answered) << run->log;
    EXPECT_EQ(run->record.outcome, Wire::Outcome::Valid) << run->log;
    EXPECT_LE(run->relativeResidual, 1e-9) << run->log;
  }
  EXPECT_TRUE(Contains(strong.log, "] -Strength:   threshold 0.02, block size 1\n")) << strong.log;
  EXPECT_TRUE(Contains(every.log, "] -Strength:   threshold 1e-12, block size 1\n")) << every.log;
  EXPECT_LE(strong.steps, 15) << strong.log;
  EXPECT_GT(every.steps, 2 * strong.steps) << every.log;
}
