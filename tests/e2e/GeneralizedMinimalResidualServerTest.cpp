// GMRES (solver type 8) end to end: real unsymmetric systems with fixed equations sent to a
// Kestrolin server over its FIFOs with every preconditioner, checked against b = A·x_true; the
// restart length from the environment and from the parameters file; the incomplete LU of the
// matched matrix on matrices with zero diagonal entries; the status record of a preconditioner
// that cannot be applied.

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "FixedEquationRun.h"
#include "ServerProcess.h"
#include "TextChecks.h"
#include "Wire/Status.h"

using namespace kestrolin;

namespace
{
using Environment = std::map<std::string, std::string>;

using RealRun = FixedEquationRun;

// Sends `matrix` with b = A·x_true and every 20th equation fixed at its true value to a GMRES
// server with the given preconditioner and settings; the tolerance is 1e-10·‖b‖. With
// `onMatchedDiagonal`, only equations a maximum-product matching keeps on the diagonal are fixed.
RealRun SolveThroughPipes(const std::string& matrix, int preconditioner, const Environment& extra,
                          bool onMatchedDiagonal = false)
{
  const SparseSystem system = ReadMatrixMarket(SharedMatrix(matrix));
  Environment parameters = {{"SOLVER_TYPE", "8"},
                            {"PRECONDITIONER_TYPE", std::to_string(preconditioner)},
                            {"SOLVER_MAX_STEPS", "5000"},
                            {"SOLVER_THREADS", "2"},
                            {"LOG_LEVEL", "1"}};
  for (const auto& item : extra)
    parameters[item.first] = item.second;
  return SolveWithFixedEquations(system, FixedEquationProblem(system, onMatchedDiagonal),
                                 parameters, 1e-10);
}
}

// Each real system with each preconditioner either reaches 1e-10·‖b‖ (checked here against the
// true b) or is reported INVALID with the reason in its status and log line; never a wrong
// "valid", never a crash.
TEST(GeneralizedMinimalResidualServer, RealSystemsWithEveryPreconditioner)
{
  struct Case
  {
    const char* matrix;
    int preconditioner;
    Environment extra;
    Wire::Outcome outcome;
    const char* line; // a line the log must hold, or ""
  } cases[] = {
    {"fs_183_1.mtx", 0, {}, Wire::Outcome::Valid, ""},
    {"fs_183_1.mtx", 1, {}, Wire::Outcome::Valid, ""},
    {"fs_183_1.mtx", 4, {}, Wire::Outcome::Valid, ""},
    {"fs_183_1.mtx", 5, {}, Wire::Outcome::Valid, ""},
    {"cryg2500.mtx", 0, {}, Wire::Outcome::NotConverged,
     "-[Warning] GeneralizedMinimalResidual stopped at step "},
    {"cryg2500.mtx", 1, {{"SOLVER_RESTART", "100"}}, Wire::Outcome::NotConverged,
     "-[Warning] GeneralizedMinimalResidualJacobi stopped at step "},
    {"cryg2500.mtx", 4, {{"SOLVER_RESTART", "100"}}, Wire::Outcome::Valid, ""},
    // Restarted every 30 steps (the default), it needs many cycles but gets there.
    {"cryg2500.mtx", 4, {}, Wire::Outcome::Valid, ""},
    {"cryg2500.mtx", 5, {{"SOLVER_RESTART", "100"}}, Wire::Outcome::NotConverged,
     "-[Warning] GeneralizedMinimalResidualSparseApproximateInverse stopped at step "},
    {"west0479.mtx", 0, {}, Wire::Outcome::NotConverged,
     "-[Warning] GeneralizedMinimalResidual stopped at step "},
    {"west0479.mtx", 1, {}, Wire::Outcome::Breakdown,
     "-[Warning] GeneralizedMinimalResidualJacobi cannot apply its preconditioner: the Jacobi "
     "preconditioner has a zero or non-finite diagonal entry in equation 1"},
    // The incomplete LU of the matched matrix can be applied, but some of these fixed equations
    // lie off the matched diagonal and the run does not converge (IncompleteLUOfTheMatchedMatrix
    // fixes only equations the matching keeps).
    {"west0479.mtx", 4, {}, Wire::Outcome::NotConverged,
     "-[Warning] GeneralizedMinimalResidualIncompleteLU stopped at step "},
    {"west0479.mtx", 5, {}, Wire::Outcome::NotConverged,
     "-[Warning] GeneralizedMinimalResidualSparseApproximateInverse stopped at step "},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.matrix) + " preconditioner " + std::to_string(c.preconditioner));
    const RealRun run = SolveThroughPipes(c.matrix, c.preconditioner, c.extra);
    printf("[ figures  ] %-13s GMRES preconditioner %i: %-13s %5i steps, relative residual "
           "%.2e\n",
           c.matrix, c.preconditioner, Wire::OutcomeName(run.record.outcome), run.record.steps,
           run.relativeResidual);
    ASSERT_EQ(run.status, 0) << run.log;
    ASSERT_TRUE(run.answered) << run.log;
    EXPECT_EQ(std::string(Wire::OutcomeName(run.record.outcome)), Wire::OutcomeName(c.outcome))
      << run.log;
    EXPECT_TRUE(run.finite);
    EXPECT_TRUE(run.fixedExact);
    EXPECT_TRUE(Contains(run.log, c.line)) << run.log;
    if (c.outcome == Wire::Outcome::Valid)
    {
      EXPECT_TRUE(Contains(run.log, "Solution: valid")) << run.log;
      EXPECT_LE(run.relativeResidual, 1.001e-10);
      EXPECT_FALSE(Contains(run.log, "[Warning]")) << run.log;
    }
    else
    {
      EXPECT_TRUE(Contains(run.log, "Solution: INVALID")) << run.log;
      EXPECT_GT(run.relativeResidual, 1e-10);
    }
  }
}

// The incomplete LU factors the matched and scaled matrix, so zero diagonal entries do not stop
// it: each matrix with them, fixed equations kept on the matched diagonal, reaches 1e-10·‖b‖
// (checked here against the true b) or ends with the outcome given, never a wrong "valid"; the
// set-up logs the matching and the fill.
TEST(GeneralizedMinimalResidualServer, IncompleteLUOfTheMatchedMatrix)
{
  struct Case
  {
    const char* matrix;
    Environment extra;
    Wire::Outcome outcome;
    const char* line; // a line the log must hold, or ""
  } cases[] = {
    {"west0479.mtx", {}, Wire::Outcome::Valid,
     "] -Matching: 479 of 479 rows matched to large entries\n"},
    {"west0479.mtx", {{"PRECONDITIONER_LEVEL", "2"}}, Wire::Outcome::Valid, ""},
    {"west0479.mtx", {{"PRECONDITIONER_LEVEL", "-1"}}, Wire::Outcome::Valid, ""},
    // Without fill the factors of this order are too far from A.
    {"west0479.mtx", {{"PRECONDITIONER_LEVEL", "0"}}, Wire::Outcome::NotConverged,
     "-[Warning] GeneralizedMinimalResidualIncompleteLU stopped at step "},
    {"cryg2500.mtx", {}, Wire::Outcome::Valid, ""},
    {"fs_183_1.mtx", {}, Wire::Outcome::Valid, ""},
    {"west0067.mtx", {}, Wire::Outcome::Valid, ""},
    {"impcol_a.mtx", {}, Wire::Outcome::Valid, ""},
    {"adder_dcop_05.mtx", {}, Wire::Outcome::Valid, ""},
    // Incomplete factors of bp_1200 meet small pivots; the complete one solves it.
    {"bp_1200.mtx", {}, Wire::Outcome::NotConverged,
     "-[Warning] GeneralizedMinimalResidualIncompleteLU stopped at step "},
    {"bp_1200.mtx", {{"PRECONDITIONER_LEVEL", "-1"}}, Wire::Outcome::Valid, ""},
  };
  for (const Case& c : cases)
  {
    std::string level = c.extra.count("PRECONDITIONER_LEVEL") ? c.extra.at("PRECONDITIONER_LEVEL")
                                                              : "1";
    SCOPED_TRACE(std::string(c.matrix) + " level " + level);
    const RealRun run = SolveThroughPipes(c.matrix, 4, c.extra, true);
    printf("[ figures  ] %-17s GMRES matched ILU(%2s): %-13s %5i steps, relative residual "
           "%.2e\n",
           c.matrix, level.c_str(), Wire::OutcomeName(run.record.outcome), run.record.steps,
           run.relativeResidual);
    ASSERT_EQ(run.status, 0) << run.log;
    ASSERT_TRUE(run.answered) << run.log;
    EXPECT_EQ(std::string(Wire::OutcomeName(run.record.outcome)), Wire::OutcomeName(c.outcome))
      << run.log;
    EXPECT_TRUE(run.finite);
    EXPECT_TRUE(run.fixedExact);
    EXPECT_TRUE(Contains(run.log, c.line)) << run.log;
    EXPECT_TRUE(Contains(run.log, "] -Level:    " + level + "\n")) << run.log;
    EXPECT_TRUE(Contains(run.log, "] -Fill:     nnz(L+U) = ")) << run.log;
    if (c.outcome == Wire::Outcome::Valid)
    {
      EXPECT_TRUE(Contains(run.log, "Solution: valid")) << run.log;
      EXPECT_LE(run.relativeResidual, 1.001e-10);
      EXPECT_FALSE(Contains(run.log, "[Warning]")) << run.log;
    }
    else
    {
      EXPECT_TRUE(Contains(run.log, "Solution: INVALID")) << run.log;
      EXPECT_GT(run.relativeResidual, 1e-10);
    }
  }
}

// An infinite entry of A leaves the incomplete LU's factors not finite: the set-up says so and
// the solve is reported as a breakdown at once, with no step and x as sent.
TEST(GeneralizedMinimalResidualServer, IncompleteLUWithAnInfiniteEntryIsReportedAtOnce)
{
  const SparseSystem system = FromDense({{0, 2, 1}, {3, HUGE_VAL, 0}, {1, 0, 4}});
  Server server(
    Environment{{"SOLVER_TYPE", "8"}, {"PRECONDITIONER_TYPE", "4"}, {"LOG_LEVEL", "1"}});
  std::vector<double> x;
  Wire::Status status;
  bool answered = false;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    system.Send(client);
    client.SetSolution({0.5, 0.5, 0.5});
    client.SetRightHandSide({1, 1, 1});
    client.SetFixedEquations({false, false, false});
    client.BuildSolver();
    x = client.Solve(3);
    answered = client.AskStatus(status);
    client.Stop();
  }
  ASSERT_EQ(server.Run().Wait(60), 0);
  const std::string log = server.Run().Stdout();
  ASSERT_TRUE(answered) << log;
  EXPECT_EQ(std::string(Wire::OutcomeName(status.outcome)),
            Wire::OutcomeName(Wire::Outcome::Breakdown));
  EXPECT_EQ(status.steps, 0);
  EXPECT_EQ(x, (std::vector<double>{0.5, 0.5, 0.5}));
  EXPECT_TRUE(Contains(log, "-[Warning] The incomplete LU has zero or non-finite pivots (")) << log;
  EXPECT_TRUE(Contains(log, "-[Warning] GeneralizedMinimalResidualIncompleteLU cannot apply its "
                            "preconditioner: the incomplete LU has a zero or non-finite pivot in "
                            "equation "))
    << log;
  EXPECT_TRUE(Contains(log, "Solution: INVALID")) << log;
}

// The restart length comes from SOLVER_RESTART, or from the optional last item of a parameters
// file; the listing and the run's header show it. A file without the item reads as before.
TEST(GeneralizedMinimalResidualServer, RestartLengthFromTheEnvironmentOrTheParametersFile)
{
  TemporaryDirectory files;
  const std::string withItem = files / "with.txt", without = files / "without.txt";
  const std::string body = "{Solver}\n8 ; GMRES\n1\n1e-12\n200\n4\n1\n0.0\n{Substructuring}\n0\n0.0\n0\n";
  WriteFile(withItem, body + "; restart\n7\n");
  WriteFile(without, body);
  struct Case
  {
    Environment environment;
    std::vector<std::string> arguments;
    int restart;
  } cases[] = {
    {{{"SOLVER_TYPE", "8"}, {"SOLVER_RESTART", "5"}, {"SOLVER_TOLERANCE", "1e-12"}}, {}, 5},
    {{{"SOLVER_TYPE", "8"}, {"SOLVER_TOLERANCE", "1e-12"}}, {}, 30},
    {{{"SOLVER_RESTART", "5"}}, {withItem}, 7},
    {{}, {without}, 30},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.restart));
    Server server(c.environment, c.arguments);
    Process client(Program("equation_client"), {}, server.ClientEnvironment(),
                   server.PipeDirectory());
    ASSERT_EQ(client.Wait(60), 0);
    ASSERT_EQ(server.Run().Wait(60), 0);
    const std::string log = server.Run().Stdout();
    EXPECT_TRUE(Contains(log, "] -Type:              GMRES (gmres)\n")) << log;
    EXPECT_TRUE(Contains(log, "] -Restart:           " + std::to_string(c.restart) + "\n")) << log;
    // equation_client's system has 22 equations: a longer restart is used as 22.
    EXPECT_TRUE(Contains(log, "] -Restart:     " + std::to_string(std::min(c.restart, 22)) + "\n"))
      << log;
    EXPECT_TRUE(Contains(log, "Solution: valid")) << log;
    const std::vector<std::string> printed = Lines(client.Stdout());
    ASSERT_EQ(printed.size(), 22u) << client.Stdout();
    for (int i = 0; i < 22; ++i)
      EXPECT_NEAR(atof(printed[i].c_str()), EquationClientExactSolution()[i], 1.5e-6);
  }
}

// A restart length below 1 refuses the run at start, with one error line, for GMRES only.
TEST(GeneralizedMinimalResidualServer, RestartLengthBelowOneIsRefused)
{
  {
    Server server(Environment{{"SOLVER_TYPE", "8"}, {"SOLVER_RESTART", "0"}});
    EXPECT_EQ(server.Run().Wait(20), 2);
    const std::string log = server.Run().Stdout();
    EXPECT_TRUE(Contains(log, "] [Error] Parameters: the restart length 0 is refused; it must be "
                              "at least 1\n"))
      << log;
    EXPECT_EQ(Count(log, "[Error]"), 1) << log;
  }
  Server server(Environment{{"SOLVER_TYPE", "4"}, {"SOLVER_RESTART", "0"}});
  Process client(Program("equation_client"), {}, server.ClientEnvironment(),
                 server.PipeDirectory());
  EXPECT_EQ(client.Wait(60), 0);
  EXPECT_EQ(server.Run().Wait(60), 0);
  EXPECT_FALSE(Contains(server.Run().Stdout(), "Restart")) << server.Run().Stdout();
}
