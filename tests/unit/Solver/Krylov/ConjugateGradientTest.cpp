/*
 * Checks the conjugate gradient loop with and without Jacobi preconditioning, at two levels. The
 * parameterised tests call the bare loop through Iterate, which sets up its own preconditioner,
 * and read the returned step count, or -1 for a run that did not converge, next to the captured
 * log lines. The later tests go through the solver object from Make, where fixed unknowns, the
 * outcome report and exception handling come in; a solve there calls PrepareRightHandSide before
 * Calculate. Solving overwrites x in the system, so a test that compares runs builds a new system
 * for each.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Memory.h"
#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "TraceCapture.h"
#include "Solver/Krylov/ConjugateGradient.h"
#include "Solver/CreateSolver.h"
#include "Solver/Preconditioners/IdentityPreconditioner.h"
#include "Solver/Preconditioners/JacobiPreconditioner.h"

using namespace kestrolin;

namespace
{
// The name is passed to the loop and is also used to build the expected header and warning lines,
// so both sides of those comparisons change together.
const char* Name(bool jacobi)
{
  return jacobi ? "ConjugateGradientJacobi" : "ConjugateGradient";
}

// The identity, or Jacobi set up on A.
std::unique_ptr<Preconditioner> MakePreconditioner(bool jacobi, const CSRMatrix<double>& A,
                                                   int threads)
{
  if (!jacobi)
    return std::make_unique<IdentityPreconditioner>();
  auto M = std::make_unique<JacobiPreconditioner>();
  // The bare loop receives a preconditioner that is ready to apply, so the set-up happens here, on
  // the same matrix and thread count as the solve.
  M->Setup(A, threads, false);
  return M;
}

// Runs the loop with the identity or with Jacobi on the diagonal of A.
int Iterate(bool jacobi, TridiagonalSystem& s, double tolerance, int maxSteps, int threads = 1)
{
  std::unique_ptr<Preconditioner> M = MakePreconditioner(jacobi, s.A, threads);
  return ConjugateGradient(Name(jacobi), s.A, s.x, s.b, tolerance, maxSteps, *M, threads);
}

// The solver of preconditioner 0 (plain) or 1 (Jacobi), built on s.
std::unique_ptr<Solver<double>> Make(int preconditioner, TridiagonalSystem& s, int threads, double tolerance,
                                     int maxSteps)
{
  // Unlike MakePreconditioner, this hands over a preconditioner without calling Setup. That work
  // belongs to the solver's construction, which is why a set-up warning is already in the log when
  // Make returns.
  std::unique_ptr<Preconditioner> M;
  if (preconditioner == 0)
    M = std::make_unique<IdentityPreconditioner>();
  else
    M = std::make_unique<JacobiPreconditioner>();
  return std::make_unique<ConjugateGradientSolver<double>>(
    s.A, s.x, s.b, s.fixed, threads, tolerance, maxSteps, Name(preconditioner == 1), std::move(M));
}

class BothMethods : public ::testing::TestWithParam<bool>
{
};
}

TEST_P(BothMethods, ExactInitialGuessTakesNoStep)
{
  // The system counts from 1 and the vector of exact values from 0, hence the shift by one when
  // the guess is filled.
  TridiagonalSystem s(6);
  std::vector<double> exact = {1, -2, 3, 4, 0, 7};
  s.MakeExact(exact);
  for (int i = 1; i <= s.n; ++i)
    s.x[i] = exact[i - 1];
  LogCapture log;
  EXPECT_EQ(Iterate(GetParam(), s, 1e-10, 100), 0);
  // The step heading is logged even when no step follows it, so only the numbered lines are
  // absent.
  std::vector<std::string> expected = {std::string(Name(GetParam())) + ":",
                                       "-Tolerance:   1.00000e-10", "-MaxSteps:    100",
                                       " -Step  r'*r", "-Total steps: 0"};
  EXPECT_EQ(log.Lines(), expected);
}

TEST_P(BothMethods, NoStepAllowedReturnsMinusOneWithBothLines)
{
  TridiagonalSystem s(4);
  std::vector<double> exact = {1, 1, 1, 1};
  s.MakeExact(exact);
  for (int i = 1; i <= s.n; ++i)
    s.x[i] = 1.0; // meets any tolerance, and still does not count as converged
  LogCapture log;
  EXPECT_EQ(Iterate(GetParam(), s, 1e-3, 0), -1);
  std::vector<std::string> lines = log.Lines();
  // The first four lines are the name, tolerance, step limit and step heading, which puts the
  // total at index 4 and the warning at index 5.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "-Total steps: 0");
  EXPECT_EQ(lines[5],
            "-[Warning] " + std::string(Name(GetParam())) + " did not converge in 0 steps");
}

// diag(1, 2), b = (1, 1), x = 0: plain CG needs two steps, the first leaving r·r = 2/9; Jacobi
// solves it exactly in one step.
TEST_P(BothMethods, StepLinesCountFromZero)
{
  TridiagonalSystem s(2);
  // Allocating a row again replaces its tridiagonal entries, here by one diagonal entry. The
  // arguments of Set are row, position within the row, column and value.
  s.A.AllocateRow(1, 1);
  s.Set(1, 1, 1, 1.0);
  s.A.AllocateRow(2, 1);
  s.Set(2, 1, 2, 2.0);
  LogCapture log;
  int steps = Iterate(GetParam(), s, 1e-8, 10);
  std::vector<std::string> lines = log.Lines();
  if (GetParam())
  {
    // With Jacobi the first direction is r/diag = (1, 1/2). Then r·z = 3/2 and p·Ap = 3/2, so the
    // step length is 1 and x lands on (1, 1/2) with a residual of exactly zero.
    EXPECT_EQ(steps, 1);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "     0  0.00000e+00");
    EXPECT_EQ(lines[5], "-Total steps: 1");
  }
  else
  {
    // Plain: r = p = (1, 1), r·r = 2 and p·Ap = 3, so the step length is 2/3. The residual becomes
    // (1/3, -1/3), whose square sum is 2/9.
    EXPECT_EQ(steps, 2);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "     0  2.22222e-01");
    // Only the step number is compared, because the residual after the second step is zero up to
    // rounding and its digits are not predictable.
    EXPECT_EQ(lines[5].substr(0, 8), "     1  ");
    EXPECT_EQ(lines[6], "-Total steps: 2");
  }
  EXPECT_NEAR(s.x[1], 1.0, 1e-12);
  EXPECT_NEAR(s.x[2], 0.5, 1e-12);
}

TEST_P(BothMethods, StepLinesVanishUnderLevelOne)
{
  TridiagonalSystem s(20);
  LogCapture log(1);
  // Requiring at least one step keeps the check below meaningful: a run without steps would have
  // no step lines to suppress.
  EXPECT_GT(Iterate(GetParam(), s, 1e-10, 100), 0);
  // The step heading starts with a blank just as the numbered lines do, so this rules out both.
  for (const std::string& line : log.Lines())
    EXPECT_NE(line[0], ' ') << line;
}

TEST_P(BothMethods, ConvergingOnTheLastAllowedStepStillCountsAsNotConverged)
{
  TridiagonalSystem probe(30);
  // The probe measures how many steps this system takes under a generous limit. The same system is
  // then run with exactly that limit, which must give -1, and with one more, which must return the
  // measured count.
  int needed = Iterate(GetParam(), probe, 1e-9, 1000);
  ASSERT_GT(needed, 1);
  TridiagonalSystem s(30);
  LogCapture log;
  EXPECT_EQ(Iterate(GetParam(), s, 1e-9, needed), -1);
  std::vector<std::string> lines = log.Lines();
  // The total is the last line but one, since the warning about missing convergence follows it.
  EXPECT_EQ(lines[lines.size() - 2], "-Total steps: " + std::to_string(needed));
  TridiagonalSystem again(30);
  EXPECT_EQ(Iterate(GetParam(), again, 1e-9, needed + 1), needed);
}

TEST_P(BothMethods, TwoThreadsGiveTheSameAnswerToRounding)
{
  TridiagonalSystem one(5000, 0.01), two(5000, 0.01);
  int stepsOne = Iterate(GetParam(), one, 1e-10, 10000, 1);
  int stepsTwo = Iterate(GetParam(), two, 1e-10, 10000, 2);
  // Rules out -1 here, as two failed runs would otherwise agree on their step counts.
  ASSERT_GT(stepsOne, 0);
  // Splitting the dot products between threads changes their rounding, which can shift the step at
  // which the tolerance is met, so the counts may differ by up to two.
  EXPECT_NEAR(stepsTwo, stepsOne, 2);
  for (int i = 1; i <= one.n; ++i)
    ASSERT_NEAR(two.x[i], one.x[i], 1e-8) << i;
}

TEST_P(BothMethods, NaNInTheRightHandSideStopsBeforeAnyStep)
{
  TridiagonalSystem s(5);
  s.b[3] = nan("");
  LogCapture log;
  EXPECT_EQ(Iterate(GetParam(), s, 1e-10, 50), -1);
  std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(lines.back(), "-[Warning] " + std::string(Name(GetParam())) + " got NaN.");
  // The five lines are the four heading lines and the warning.
  EXPECT_EQ(lines.size(), 5u); // no step line, no total
}

// Bool() runs each test with false and then true; the lambda turns these into readable suffixes
// for the test names.
INSTANTIATE_TEST_SUITE_P(CG, BothMethods, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Jacobi" : "Plain");
                         });

// A row without a stored diagonal: the set-up names the first such row and every solve stops
// before its first step, x as it was.
TEST(ConjugateGradientSolver, JacobiWithAMissingDiagonalStopsEverySolve)
{
  TridiagonalSystem s(3);
  s.A.AllocateRow(2, 2); // row 2 keeps its couplings but stores no diagonal
  s.Set(2, 1, 1, -1.0);
  s.Set(2, 2, 3, -1.0);
  LogCapture log;
  std::unique_ptr<Solver<double>> solver = Make(1, s, 1, 1e-10, 50);
  // Checked before any solve, so this warning can only come from building the solver.
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>({"-[Warning] The Jacobi preconditioner has zero or non-finite "
                                      "diagonal entries (1 of 3, the first in equation 2): it "
                                      "cannot be applied, every solve is INVALID"}));
  // Copied before the solve and compared exactly afterwards, since a solve that stops here must
  // not touch x at all.
  const std::vector<double> guess = {s.x[1], s.x[2], s.x[3]};
  solver->PrepareRightHandSide();
  EXPECT_FALSE(solver->Calculate());
  EXPECT_EQ(solver->Report().outcome, SolveResult::Breakdown);
  EXPECT_EQ(solver->Report().steps, 0);
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(s.x[i], guess[i - 1]) << i;
  EXPECT_NE(log.Text().find("-[Warning] ConjugateGradientJacobi cannot apply its preconditioner: "
                            "the Jacobi preconditioner has a zero or non-finite diagonal entry in "
                            "equation 2\n"),
            std::string::npos)
    << log.Text();
  // The search text also matches the step heading, so the run has to end before even that is
  // logged.
  EXPECT_EQ(log.Text().find("-Step"), std::string::npos) << log.Text();
}

// A 1D problem with both ends prescribed: the fixed values come back exactly, the free ones
// follow the exact solution.
TEST(ConjugateGradientSolver, FixedUnknownsKeepTheirValues)
{
  for (int preconditioner : {0, 1})
  {
    TridiagonalSystem s(9, 0.0); // 2 on the diagonal: the discrete Laplacian
    for (int i = 1; i <= s.n; ++i)
    {
      // With a zero right-hand side each free value is the mean of its neighbours, so the solution
      // is a straight line between the ends: slope (26 - 10) / 8 = 2, for example x[5] = 18.
      s.b[i] = 0.0;
      s.x[i] = 5.0; // initial guess
    }
    s.fixed[1] = s.fixed[9] = true;
    // x carries both the starting guess and the prescribed values, so the ends are written after
    // the loop that fills in the guess.
    s.x[1] = 10.0;
    s.x[9] = 26.0;
    std::unique_ptr<Solver<double>> solver = Make(preconditioner, s, 2, 1e-12, 100);
    LogCapture log;
    solver->PrepareRightHandSide();
    EXPECT_TRUE(solver->Calculate());
    EXPECT_EQ(s.x[1], 10.0);
    EXPECT_EQ(s.x[9], 26.0);
    for (int i = 2; i <= 8; ++i)
      EXPECT_NEAR(s.x[i], 10.0 + 2.0 * (i - 1), 1e-9) << i;
  }
}

TEST(ConjugateGradientSolver, WorkVectorFailureTracesBothRethrows)
{
  const TraceCapture trace;
  for (int preconditioner : {0, 1})
  {
    TridiagonalSystem s(5);
    // The solver is built before failures are switched on, so that its set-up allocations succeed
    // and the failure falls inside Calculate.
    std::unique_ptr<Solver<double>> solver = Make(preconditioner, s, 1, 1e-7, 10);
    LogCapture log;
    uint64_t before = Memory::allocated;
    // One more allocation succeeds and the next one throws, so a work vector already exists that
    // has to be released while the exception passes through.
    Memory::FailAfter(1); // the second work vector fails
    EXPECT_THROW(solver->Calculate(), Memory::Exception);
    Memory::FailNever();
    // An unchanged count shows that the first work vector was released on the way out.
    EXPECT_EQ(Memory::allocated, before);
  }
  const std::string text = trace.Text();
  // The text stops before the line number, so edits that shift lines in the source do not break
  // the test, while moving the source or renaming either function does.
  EXPECT_NE(text.find("Re-throw, source: \"Solver/Krylov/ConjugateGradient.cpp\", line: "),
            std::string::npos);
  for (const char* function :
       {"function: ConjugateGradient\n", "function: KrylovSolver<double>::Calculate\n"})
    EXPECT_NE(text.find(function), std::string::npos) << function << text;
}
