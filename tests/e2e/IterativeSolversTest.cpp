// The iterative solvers end to end: equation_client and real Matrix Market systems against a
// Kestrolin server over its FIFOs, for every solver type and preconditioner the factory offers.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "Solver/SolverCatalogue.h"
#include "TextChecks.h"

using namespace kestrolin;

namespace
{
struct Combination
{
  int type;
  int preconditioner;
};

double Seconds()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + 1e-9 * now.tv_nsec;
}

// Every entry of the catalogue (preconditioner 0 for the direct solvers).
std::vector<Combination> CatalogueCombinations()
{
  std::vector<Combination> combinations;
  for (const SolverEntry& entry : SolverCatalogue())
    combinations.push_back({static_cast<int>(entry.solver),
                            entry.IsDirect() ? 0 : static_cast<int>(*entry.preconditioner)});
  return combinations;
}

// The number after the last "-Total steps: " of a log, or -1.
int TotalSteps(const std::string& log)
{
  const size_t at = log.rfind("-Total steps: ");
  return at == std::string::npos ? -1 : atoi(log.c_str() + at + 14);
}
}

TEST(IterativeSolvers, EquationClientGetsTheExactSolutionFromEveryCombination)
{
  for (const Combination& c : CatalogueCombinations())
  {
    SCOPED_TRACE("type " + std::to_string(c.type) + " preconditioner " +
                 std::to_string(c.preconditioner));
    Server server({{"SOLVER_TYPE", std::to_string(c.type)},
                   {"PRECONDITIONER_TYPE", std::to_string(c.preconditioner)},
                   {"SOLVER_TOLERANCE", "1e-12"},
                   {"SOLVER_THREADS", "2"}});
    Process client(Program("equation_client"), {}, server.ClientEnvironment(),
                   server.PipeDirectory());
    ASSERT_EQ(client.Wait(60), 0);
    ASSERT_EQ(server.Run().Wait(60), 0);
    const std::vector<std::string> printed = Lines(client.Stdout());
    ASSERT_EQ(printed.size(), 22u) << client.Stdout();
    for (int l : {0, 1, 6})
      EXPECT_EQ(printed[l], "273.000000");
    EXPECT_EQ(printed[20], "293.000000");
    for (int i = 0; i < 22; ++i)
      EXPECT_NEAR(atof(printed[i].c_str()), EquationClientExactSolution()[i], 1.5e-6) << "x" << i + 1;
    const std::string log = server.Run().Stdout();
    EXPECT_TRUE(Contains(log, "Solution: valid")) << log;
    EXPECT_FALSE(Contains(log, "[Warning]")) << log;
    EXPECT_FALSE(Contains(server.Trace(), "Catch fatal exception")) << server.Trace();
  }
}

TEST(IterativeSolvers, CombinationsWithoutASolverAreReported)
{
  const Combination combinations[] = {{1, 4}, {4, 2}, {4, 3}, {1, 7}};
  for (const Combination& c : combinations)
  {
    Server server({{"SOLVER_TYPE", std::to_string(c.type)},
                   {"PRECONDITIONER_TYPE", std::to_string(c.preconditioner)}});
    Process client(Program("equation_client"), {}, server.ClientEnvironment(),
                   server.PipeDirectory());
    const int status = server.Run().Wait(60);
    client.Wait(10);
    EXPECT_GE(status, 0);
    EXPECT_LT(status, 128); // ended, not killed by a signal
    char line[96];
    snprintf(line, sizeof line, "[Error] No solver for type %i with preconditioner %i", c.type,
             c.preconditioner);
    const std::string log = server.Run().Stdout();
    EXPECT_TRUE(Contains(log, line)) << log;
    EXPECT_FALSE(Contains(log, "Solution: ")) << log;
  }
}

namespace
{
struct RealRun
{
  size_t answered = 0; // values received
  int status = -1;     // server exit status
  int steps = -1;      // from "-Total steps: "
  bool converged = false;
  bool valid = false;
  bool invalid = false;
  bool fixedExact = true;
  double relativeResidual = 0.0;
  double seconds = 0.0; // BuildSolver + Solve as the client sees it
  std::string log;
};

// Sends `matrix` with b = A·x_true and every 20th equation fixed at its true value to a server of
// the given combination; the tolerance is 1e-8·‖b‖.
RealRun SolveThroughPipes(const std::string& matrix, int type, int preconditioner)
{
  const SparseSystem system = ReadMatrixMarket(SharedMatrix(matrix));
  const int n = system.n;
  std::vector<double> truth(n), guess(n, 0.0);
  std::vector<bool> fixed(n, false);
  for (int i = 0; i < n; ++i)
  {
    truth[i] = 1.0 + 0.5 * sin(0.37 * i);
    if (i % 20 == 7)
    {
      fixed[i] = true;
      guess[i] = truth[i];
    }
  }
  const std::vector<double> b = system.Multiply(truth);
  double normB = 0.0;
  for (double v : b)
    normB += v * v;
  normB = sqrt(normB);
  char tolerance[32];
  snprintf(tolerance, sizeof tolerance, "%.6e", 1e-8 * normB);

  RealRun run;
  Server server({{"SOLVER_TYPE", std::to_string(type)},
                 {"PRECONDITIONER_TYPE", std::to_string(preconditioner)},
                 {"SOLVER_TOLERANCE", tolerance},
                 {"SOLVER_MAX_STEPS", "3000"},
                 {"SOLVER_THREADS", "2"},
                 {"LOG_LEVEL", "1"}});
  std::vector<double> x;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    system.Send(client);
    client.SetSolution(guess);
    client.SetRightHandSide(b);
    client.SetFixedEquations(fixed);
    const double start = Seconds();
    client.BuildSolver();
    x = client.Solve(n);
    run.seconds = Seconds() - start;
    client.Stop();
  }
  run.status = server.Run().Wait(120);
  run.log = server.Run().Stdout();
  run.answered = x.size();
  run.steps = TotalSteps(run.log);
  run.converged = run.steps >= 0 && !Contains(run.log, "[Warning]");
  run.valid = Contains(run.log, "Solution: valid");
  run.invalid = Contains(run.log, "Solution: INVALID");
  if (x.size() != static_cast<size_t>(n))
    return run;
  for (int i = 0; i < n; ++i)
    if (fixed[i] && x[i] != truth[i])
      run.fixedExact = false;
  const std::vector<double> ax = system.Multiply(x);
  double residual = 0.0;
  for (int i = 0; i < n; ++i)
    residual += (ax[i] - b[i]) * (ax[i] - b[i]);
  run.relativeResidual = sqrt(residual) / normB;
  return run;
}
}

TEST(IterativeSolvers, RealSystemsConvergeOrAreReported)
{
  struct Case
  {
    const char* matrix;
    int type;
    std::vector<int> preconditioners;
  } cases[] = {{"494_bus.mtx", 1, {1, 2, 3, 5}},
               {"bcsstk13.mtx", 1, {1, 2, 3, 5}},
               {"fs_183_1.mtx", 4, {1, 4, 5}},
               {"cryg2500.mtx", 4, {1, 4, 5}}};
  for (const Case& c : cases)
    for (int preconditioner : c.preconditioners)
    {
      SCOPED_TRACE(std::string(c.matrix) + " type " + std::to_string(c.type) +
                   " preconditioner " + std::to_string(preconditioner));
      const RealRun run = SolveThroughPipes(c.matrix, c.type, preconditioner);
      printf("[ figures  ] %-13s type %i preconditioner %i: steps %6i, %8.3f s, %s, relative "
             "residual %.2e\n",
             c.matrix, c.type, preconditioner, run.steps, run.seconds,
             run.converged ? "converged" : (run.invalid ? "INVALID" : "not converged"),
             run.relativeResidual);
      EXPECT_EQ(run.status, 0) << run.log;
      EXPECT_TRUE(run.valid || run.invalid) << run.log;
      if (run.valid)
      {
        ASSERT_GT(run.answered, 0u);
        EXPECT_TRUE(run.fixedExact);
      }
      if (run.converged)
      {
        EXPECT_TRUE(run.valid) << run.log;
        EXPECT_LT(run.relativeResidual, 1e-6);
      }
      else
        EXPECT_TRUE(Contains(run.log, "[Warning]") || run.invalid) << run.log;
    }
}
