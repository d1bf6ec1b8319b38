// Generated linear elasticity through a real server over its FIFOs: the assembled block of every
// unknown, its clamped face sent as fixed equations held at 0.0, its weight as the load.

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ElasticitySystem.h"
#include "ServerProcess.h"
#include "TextChecks.h"

namespace
{
using Environment = std::map<std::string, std::string>;

// One run of the test: the block to assemble and the environment the server is started with, so
// the same block can go through different solvers.
struct ElasticityCase
{
  std::string name;
  int dimension;
  int nodes;
  Environment parameters;
};

// GoogleTest picks this overload up by argument-dependent lookup, so it has to stay in the
// namespace of ElasticityCase.
void PrintTo(const ElasticityCase& c, std::ostream* os) { *os << c.name; }

class ElasticityThroughServer : public ::testing::TestWithParam<ElasticityCase>
{
};
}

// The server's answer is 0.0 on the clamped unknowns and, on the others, the dense solution of the
// system without them.
TEST_P(ElasticityThroughServer, SolvesTheClampedBlock)
{
  ElasticityBlock block;
  block.dimension = GetParam().dimension;
  block.nodes = GetParam().nodes;
  block.young = 210e3;
  const ElasticitySystem system = AssembleElasticity(block);
  const int n = system.matrix.n;
  const SparseSystem reduced = WithoutUnknowns(system.matrix, system.clamped);
  // Column numbers are stored from 1, hence the -1 below; entries the sparse rows do not hold stay
  // 0.
  std::vector<std::vector<double>> dense(reduced.n, std::vector<double>(reduced.n, 0.0));
  for (int i = 0; i < reduced.n; ++i)
    for (size_t k = 0; k < reduced.columns[i].size(); ++k)
      dense[i][reduced.columns[i][k] - 1] = reduced.values[i][k];
  const std::vector<double> expected =
    DenseSolve(dense, WithoutUnknowns(system.load, system.clamped));

  Server server(GetParam().parameters);
  ASSERT_TRUE(server.WaitForPipes());
  std::vector<double> x;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    system.matrix.Send(client);
    // The starting values also carry the prescribed ones: a fixed equation keeps what is sent
    // here, so these zeros are what clamps the face.
    client.SetSolution(std::vector<double>(n, 0.0));
    client.SetRightHandSide(system.load);
    client.SetFixedEquations(system.clamped);
    client.BuildSolver();
    x = client.Solve(n);
    client.Stop();
  }
  EXPECT_EQ(server.Run().Wait(), 0);
  ASSERT_EQ(static_cast<int>(x.size()), n);
  double largest = 0.0;
  for (double v : expected)
    largest = std::max(largest, fabs(v));
  // The tolerance below scales with the largest expected value; an all-zero reference would let an
  // all-zero answer pass.
  ASSERT_GT(largest, 0.0);
  // Position in the reduced numbering, advanced only at unclamped unknowns: with clamped = {true,
  // false, false}, x[1] is compared with expected[0] and x[2] with expected[1].
  int free = 0;
  for (int i = 0; i < n; ++i)
  {
    if (system.clamped[i])
      EXPECT_EQ(x[i], 0.0) << "unknown " << i;
    else
      EXPECT_NEAR(x[i], expected[free++], 1e-7 * largest) << "unknown " << i;
  }
  const std::string log = server.Run().Stdout();
  EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
}

// The conjugate gradient cases tighten the stopping tolerance so that the iterative answer can
// meet the 1e-7 relative comparison; the Cholesky cases need no such setting.
INSTANTIATE_TEST_SUITE_P(
  Blocks, ElasticityThroughServer,
  ::testing::Values(
    ElasticityCase{"PlaneStrainConjugateGradient", 2, 12, {{"SOLVER_TOLERANCE", "1e-12"}}},
    ElasticityCase{"PlaneStrainCholesky", 2, 12, {{"SOLVER_TYPE", "2"}}},
    ElasticityCase{"HexahedraConjugateGradient", 3, 5,
                   {{"SOLVER_TOLERANCE", "1e-12"}, {"SOLVER_THREADS", "2"}}},
    ElasticityCase{"HexahedraCholesky", 3, 5, {{"SOLVER_TYPE", "2"}}}),
  [](const ::testing::TestParamInfo<ElasticityCase>& info) { return info.param.name; });
