// The iterative solvers end to end: equation_client and real Matrix Market systems against a
// Kestrolin server over its FIFOs, for every solver type and preconditioner the factory offers.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <time.h>

#include <sstream>
#include <string>
#include <vector>

#include "FixedEquationRun.h"
#include "ServerProcess.h"
#include "Solver/SolverCatalogue.h"
#include "TextChecks.h"

using namespace kestrolin;

namespace
{
// Runs pairs of solver type and preconditioner against a server and judges each run by exit
// status, log text and returned numbers. Pairs from the catalogue serve equation_client, whose
// printed answer is compared with a known solution, while a short fixed list of unsupported pairs
// must stop the server before its pipes exist. The Matrix Market systems go through
// SolveThroughPipes, which turns the log into flags; there a run may fail to converge, provided
// that the log says so.
struct Combination
{
  int type;
  int preconditioner;
};

// Every entry of the catalogue (preconditioner 0 for the direct solvers).
std::vector<Combination> CatalogueCombinations()
{
  std::vector<Combination> combinations;
  // IsDirect() is asked first, so the preconditioner is dereferenced only for entries that are not
  // direct.
  for (const SolverEntry& entry : SolverCatalogue())
    combinations.push_back({static_cast<int>(entry.solver),
                            entry.IsDirect() ? 0 : static_cast<int>(*entry.preconditioner)});
  return combinations;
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
    // The client is waited for first, since the server ends only after its session. A failed
    // ASSERT leaves the whole test, so the remaining combinations are not run.
    ASSERT_EQ(client.Wait(60), 0);
    ASSERT_EQ(server.Run().Wait(60), 0);
    const std::vector<std::string> printed = Lines(client.Stdout());
    // Guards the fixed indices below, the highest being 21.
    ASSERT_EQ(printed.size(), 22u) << client.Stdout();
    // Compared as text, so these values must agree in all six printed decimals.
    for (int l : {0, 1, 6})
      EXPECT_EQ(printed[l], "273.000000");
    EXPECT_EQ(printed[20], "293.000000");
    // Rounding to six decimals can add 0.5e-6, which leaves about 1e-6 for the solver's own error.
    for (int i = 0; i < 22; ++i)
      EXPECT_NEAR(atof(printed[i].c_str()), EquationClientExactSolution()[i], 1.5e-6) << "x" << i + 1;
    const std::string log = server.Run().Stdout();
    EXPECT_TRUE(Contains(log, "Solution: valid")) << log;
    EXPECT_FALSE(Contains(log, "[Warning]")) << log;
    EXPECT_FALSE(Contains(server.Trace(), "Catch fatal exception")) << server.Trace();
  }
}

TEST(IterativeSolvers, CombinationsWithoutASolverAreRefusedAtStart)
{
  const Combination combinations[] = {{1, 4}, {4, 2}, {4, 3}, {1, 7}};
  for (const Combination& c : combinations)
  {
    Server server({{"SOLVER_TYPE", std::to_string(c.type)},
                   {"PRECONDITIONER_TYPE", std::to_string(c.preconditioner)}});
    EXPECT_EQ(server.Run().Wait(60), 2);
    // The fixed text takes 48 characters and an int at most 11, so with the terminator 60 of the
    // 96 bytes are used at most.
    char line[96];
    snprintf(line, sizeof line, "[Error] Parameters: there is no solver for type %i", c.type);
    const std::string log = server.Run().Stdout();
    EXPECT_TRUE(Contains(log, line)) << log;
    // The refusal must come before the pipes are created; no client is started here.
    EXPECT_FALSE(Contains(log, "Create pipes")) << log;
  }
}

namespace
{
// How a run ended, from its log.
struct RealRun : FixedEquationRun
{
  bool converged = false; // a step count and no warning
  bool valid = false;
  bool invalid = false;
};

// Sends `matrix` with b = A·x_true and every 20th equation fixed at its true value to a server of
// the given combination; the tolerance is 1e-8·‖b‖.
RealRun SolveThroughPipes(const std::string& matrix, int type, int preconditioner)
{
  const SparseSystem system = ReadMatrixMarket(SharedMatrix(matrix));
  RealRun run;
  // Assigns only the base part of run; the three flags keep their false defaults until they are
  // read from the log below.
  static_cast<FixedEquationRun&>(run) =
    SolveWithFixedEquations(system, FixedEquationProblem(system),
                            {{"SOLVER_TYPE", std::to_string(type)},
                             {"PRECONDITIONER_TYPE", std::to_string(preconditioner)},
                             {"SOLVER_MAX_STEPS", "3000"},
                             {"SOLVER_THREADS", "2"},
                             {"LOG_LEVEL", "1"}},
                            1e-8);
  // A negative step count means that none was found, so such a run does not count as converged
  // even without a warning.
  run.converged = run.steps >= 0 && !Contains(run.log, "[Warning]");
  run.valid = Contains(run.log, "Solution: valid");
  run.invalid = Contains(run.log, "Solution: INVALID");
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
      // These figures are only printed. A run that is neither converged nor INVALID shows as "not
      // converged", even if its solution is valid.
      printf("[ figures  ] %-13s type %i preconditioner %i: steps %6i, %8.3f s, %s, relative "
             "residual %.2e\n",
             c.matrix, c.type, preconditioner, run.steps, run.seconds,
             run.converged ? "converged" : (run.invalid ? "INVALID" : "not converged"),
             run.relativeResidual);
      EXPECT_EQ(run.status, 0) << run.log;
      EXPECT_TRUE(run.valid || run.invalid) << run.log;
      if (run.valid)
      {
        ASSERT_TRUE(run.answered);
        EXPECT_TRUE(run.fixedExact);
      }
      // A run with a warning may still be valid and passes through the else branch; one with no
      // step count, no warning and no INVALID fails there. The residual bound is 100 times the
      // 1e-8 tolerance.
      if (run.converged)
      {
        EXPECT_TRUE(run.valid) << run.log;
        EXPECT_LT(run.relativeResidual, 1e-6);
      }
      else
        EXPECT_TRUE(Contains(run.log, "[Warning]") || run.invalid) << run.log;
    }
}
