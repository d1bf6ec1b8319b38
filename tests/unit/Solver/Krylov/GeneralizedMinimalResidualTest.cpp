#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Basic/Memory.h"
#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "Solver/Krylov/GeneralizedMinimalResidual.h"
#include "Solver/Preconditioners/IdentityPreconditioner.h"
#include "Solver/Preconditioners/JacobiPreconditioner.h"
#include "Solver/Preconditioners/MatchedIncompleteLUPreconditioner.h"
#include "Solver/Preconditioners/MinimalResidualInversePreconditioner.h"
#include "SparseSystem.h"
#include "TextChecks.h"

using namespace kestrolin;

namespace
{
using System = DenseSystem;

using Factory = std::function<Solver<double>*(System&, int threads, double tolerance,
                                              int maxSteps, int restart)>;

struct Method
{
  std::string name; // as the log header names it
  Factory create;
};

// GMRES composed with M under the catalogue's name of the pair.
template <class M, class... Settings>
Solver<double>* Gmres(const char* name, System& s, int t, double tol, int steps, int m,
                      Settings... settings)
{
  return new GeneralizedMinimalResidualSolver<double>(s.A, s.x, s.b, s.fixed, t, tol, steps, m,
                                                      name, std::make_unique<M>(settings...));
}

// The four preconditioners (incomplete LU with level 1, the approximate inverse with 3 steps).
std::vector<Method> Methods()
{
  return {
    {"GeneralizedMinimalResidual",
     [](System& s, int t, double tol, int steps, int m) {
       return Gmres<IdentityPreconditioner>("GeneralizedMinimalResidual", s, t, tol, steps, m);
     }},
    {"GeneralizedMinimalResidualJacobi",
     [](System& s, int t, double tol, int steps, int m) {
       return Gmres<JacobiPreconditioner>("GeneralizedMinimalResidualJacobi", s, t, tol, steps,
                                          m);
     }},
    {"GeneralizedMinimalResidualIncompleteLU",
     [](System& s, int t, double tol, int steps, int m) {
       return Gmres<MatchedIncompleteLUPreconditioner>("GeneralizedMinimalResidualIncompleteLU", s,
                                                       t, tol, steps, m, 1);
     }},
    {"GeneralizedMinimalResidualSparseApproximateInverse",
     [](System& s, int t, double tol, int steps, int m) {
       return Gmres<MinimalResidualInversePreconditioner>(
         "GeneralizedMinimalResidualSparseApproximateInverse", s, t, tol, steps, m, 3);
     }},
  };
}

struct Outcome
{
  bool valid;
  SolveReport report;
  int steps;
  std::string log; // set-up and solve
};

Outcome Solve(const Method& method, System& system, int threads, double tolerance, int maxSteps,
              int restart)
{
  LogCapture capture(2);
  std::unique_ptr<Solver<double>> solver(
    method.create(system, threads, tolerance, maxSteps, restart));
  solver->PrepareRightHandSide();
  const bool valid = solver->Calculate();
  return {valid, solver->Report(), static_cast<KrylovSolver<double>&>(*solver).steps,
          capture.Text()};
}

double Norm(const std::vector<double>& v)
{
  double s = 0.0;
  for (double e : v)
    s += e * e;
  return sqrt(s);
}
}

// Every preconditioner, with restarts (m = 3 on 25 unknowns) and without, on one and two
// threads, gives the dense solution; fixed equations keep their values.
TEST(GeneralizedMinimalResidual, EveryPreconditionerMatchesTheDenseSolutionWithFixedEquations)
{
  const Dense a = DenseGrid(5, 4.0, -1.9, -0.3, -1.4, -0.5);
  std::vector<double> rhs(25), guess(25, 0.0);
  for (int i = 0; i < 25; ++i)
    rhs[i] = 1.0 + 0.25 * i - 0.03 * i * i;
  std::vector<bool> fixed(25, false);
  fixed[0] = fixed[7] = fixed[19] = true;
  guess[0] = 273.0;
  guess[7] = 293.0;
  guess[19] = -5.0;
  const std::vector<double> expected = SolveWithFixed(a, rhs, guess, fixed);
  for (const Method& method : Methods())
    for (int restart : {3, 30})
      for (int threads : {1, 2})
      {
        SCOPED_TRACE(method.name + " m = " + std::to_string(restart) + ", " +
                     std::to_string(threads) + " threads");
        System system(a, rhs, guess, fixed);
        const Outcome run = Solve(method, system, threads, 1e-11, 500, restart);
        ASSERT_TRUE(run.valid) << run.log;
        EXPECT_EQ(run.report.outcome, SolveResult::Valid);
        EXPECT_FALSE(Contains(run.log, "[Warning]")) << run.log;
        EXPECT_TRUE(Contains(run.log, method.name + ":\n")) << run.log;
        const std::vector<double> x = system.Solution();
        for (int i = 0; i < 25; ++i)
          EXPECT_NEAR(x[i], expected[i], 1e-9) << "x" << i + 1;
        EXPECT_EQ(x[0], 273.0);
        EXPECT_EQ(x[7], 293.0);
        EXPECT_EQ(x[19], -5.0);
        EXPECT_LE(run.report.residualNorm, 1e-11);
      }
}

// On the rotation [[0, 1], [−1, 0]] every residual r is orthogonal to A·r: one step from any x
// makes no progress, so GMRES(1) stagnates until the step limit, while GMRES(2) spans the whole
// space and solves in two steps.
TEST(GeneralizedMinimalResidual, RestartLengthDecidesConvergence)
{
  const Dense rotation = {{0, 1}, {-1, 0}};
  {
    System system(rotation, {3, 4});
    const Outcome run = Solve(Methods()[0], system, 1, 1e-12, 20, 1);
    EXPECT_FALSE(run.valid);
    EXPECT_EQ(run.report.outcome, SolveResult::NotConverged);
    EXPECT_EQ(run.report.steps, 20);
    EXPECT_NEAR(run.report.residualNorm, 5.0, 1e-12);
    EXPECT_TRUE(Contains(run.log, "-Restart:     1\n")) << run.log;
    EXPECT_TRUE(Contains(run.log, "-Total steps: 20\n")) << run.log;
    EXPECT_TRUE(Contains(run.log,
                         "-[Warning] GeneralizedMinimalResidual did not converge in 20 steps\n"))
      << run.log;
  }
  {
    System system(rotation, {3, 4});
    const Outcome run = Solve(Methods()[0], system, 1, 1e-12, 20, 2);
    EXPECT_TRUE(run.valid) << run.log;
    EXPECT_EQ(run.steps, 2);
    EXPECT_NEAR(system.x[1], -4.0, 1e-14);
    EXPECT_NEAR(system.x[2], 3.0, 1e-14);
  }
}

// A restart length beyond n is used as n; restarting on a larger system still converges, and
// the step limit counts inner steps across the cycles.
TEST(GeneralizedMinimalResidual, RestartsCountInnerStepsAndAreCappedAtTheSystemSize)
{
  const Dense a = DenseGrid(6, 4.0, -2.2, -0.2, -1.5, -0.4);
  const std::vector<double> rhs(36, 1.0);
  {
    System system(a, rhs);
    const Outcome run = Solve(Methods()[0], system, 1, 1e-10, 1000, 1000);
    EXPECT_TRUE(run.valid) << run.log;
    EXPECT_TRUE(Contains(run.log, "-Restart:     36\n")) << run.log;
    EXPECT_LE(run.steps, 36);
  }
  System full(a, rhs), restarted(a, rhs);
  const Outcome once = Solve(Methods()[0], full, 1, 1e-10, 1000, 36);
  const Outcome often = Solve(Methods()[0], restarted, 1, 1e-10, 1000, 4);
  ASSERT_TRUE(once.valid && often.valid) << often.log;
  EXPECT_GT(often.steps, once.steps); // what restarting costs
  EXPECT_GT(often.steps, 4);
  // The step limit ends a run inside a cycle, with x updated to that step's minimiser.
  System limited(a, rhs);
  const Outcome cut = Solve(Methods()[0], limited, 1, 1e-10, 7, 4);
  EXPECT_FALSE(cut.valid);
  EXPECT_EQ(cut.report.outcome, SolveResult::NotConverged);
  EXPECT_EQ(cut.report.steps, 7);
  EXPECT_TRUE(Contains(cut.log, "-Total steps: 7\n")) << cut.log;
  EXPECT_LT(cut.report.residualNorm, Norm(rhs));
  for (int i = 1; i <= 36; ++i)
    EXPECT_TRUE(isfinite(limited.x[i]));
}

// The log has the biconjugate-gradient runs' kinds of lines: the header, the step lines
// (level 2) with r'*r, the total.
TEST(GeneralizedMinimalResidual, LogsHeaderStepsAndTotal)
{
  System system({{4, 1, 0}, {2, 5, 1}, {0, 3, 6}}, {1, 2, 3});
  const Outcome run = Solve(Methods()[2], system, 1, 1e-10, 50, 2);
  ASSERT_TRUE(run.valid) << run.log;
  EXPECT_TRUE(Contains(run.log, "GeneralizedMinimalResidualIncompleteLU:\n"
                                "-Tolerance:   1.00000e-10\n"
                                "-MaxSteps:    50\n"
                                "-Restart:     2\n"
                                " -Step  r'*r\n"
                                " -Step:     0, r'*r = "))
    << run.log;
  EXPECT_TRUE(Contains(run.log, "-Total steps: " + std::to_string(run.steps) + "\n")) << run.log;
}

// diag(1, 1, 2, 2) has two eigenvalues: the Krylov space of b = 1 is invariant after two steps
// (H(3, 2) = 0) and holds the solution: the run ends there, valid, without dividing by the zero.
TEST(GeneralizedMinimalResidual, HappyBreakdownGivesTheExactSolution)
{
  System system({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 2}}, {1, 1, 1, 1});
  const Outcome run = Solve(Methods()[0], system, 1, 1e-15, 50, 30);
  EXPECT_TRUE(run.valid) << run.log;
  EXPECT_EQ(run.report.outcome, SolveResult::Valid);
  EXPECT_EQ(run.steps, 2);
  const std::vector<double> x = system.Solution(), expected = {1, 1, 0.5, 0.5};
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(x[i], expected[i], 1e-15);
  EXPECT_FALSE(Contains(run.log, "[Warning]")) << run.log;
}

// diag(1, 0) with b = (1, 1): no x reaches b; the second step finds A·v₂ in span(v₁), the
// least-squares matrix is singular, and the run ends as a breakdown with a finite x.
TEST(GeneralizedMinimalResidual, SingularSystemBreaksDownWithItsLine)
{
  System system({{1, 0}, {0, 0}}, {1, 1});
  const Outcome run = Solve(Methods()[0], system, 1, 1e-10, 50, 30);
  EXPECT_FALSE(run.valid);
  EXPECT_EQ(run.report.outcome, SolveResult::Breakdown);
  EXPECT_TRUE(Contains(run.log, "-[Warning] GeneralizedMinimalResidual broke down: "
                                "A·M⁻¹ maps the Krylov space into a smaller one, the matrix is "
                                "singular on it\n"))
    << run.log;
  EXPECT_NEAR(system.x[1], 1.0, 1e-14); // the least-squares solution
  EXPECT_NEAR(run.report.residualNorm, 1.0, 1e-14);
}

// A NaN in b or in A is met before any step or on the first: the run reports a breakdown and
// never a valid answer.
TEST(GeneralizedMinimalResidual, NaNEndsTheRunAsBreakdown)
{
  for (const Method& method : Methods())
  {
    SCOPED_TRACE(method.name);
    {
      System system({{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}}, {1, NAN, 1});
      const Outcome run = Solve(method, system, 1, 1e-8, 50, 30);
      EXPECT_FALSE(run.valid);
      EXPECT_EQ(run.report.outcome, SolveResult::Breakdown);
      EXPECT_TRUE(Contains(run.log, "-[Warning] " + method.name + " got NaN.\n")) << run.log;
      EXPECT_FALSE(Contains(run.log, "-Step: ")) << run.log;
      EXPECT_EQ(system.Solution(), (std::vector<double>{0, 0, 0})); // x untouched
    }
    {
      System system({{2, -1, 0}, {-1, 2, NAN}, {0, -1, 2}}, {1, 1, 1});
      const Outcome run = Solve(method, system, 1, 1e-8, 50, 30);
      EXPECT_FALSE(run.valid);
      EXPECT_EQ(run.report.outcome, SolveResult::Breakdown);
    }
  }
}

// Jacobi divides by A's diagonal; a zero there makes the preconditioner unusable: the set-up says
// so, and every solve reports a breakdown at once, x as it was. The incomplete LU factors the
// matched matrix, whose diagonal holds large entries, and solves the same system.
TEST(GeneralizedMinimalResidual, ZeroDiagonalMakesJacobiReportABreakdownNotIncompleteLU)
{
  {
    const std::vector<Method> methods = Methods();
    const Method& method = methods[1];
    System system({{0, 1, 0}, {1, 2, 1}, {0, 1, 2}}, {1, 4, 3}, {0.5, 0.5, 0.5},
                  {false, false, false});
    const Outcome run = Solve(method, system, 1, 1e-10, 50, 30);
    EXPECT_FALSE(run.valid);
    EXPECT_EQ(run.report.outcome, SolveResult::Breakdown);
    EXPECT_EQ(run.report.steps, 0);
    EXPECT_TRUE(Contains(
      run.log, "-[Warning] The Jacobi preconditioner has zero or non-finite diagonal entries (1 "
               "of 3, the first in equation 1): it cannot be applied, every solve is INVALID\n"))
      << run.log;
    EXPECT_TRUE(Contains(run.log, "-[Warning] GeneralizedMinimalResidualJacobi cannot apply its "
                                  "preconditioner: the Jacobi preconditioner has a zero or "
                                  "non-finite diagonal entry in equation 1\n"))
      << run.log;
    EXPECT_EQ(system.Solution(), (std::vector<double>{0.5, 0.5, 0.5}));
  }
  // x = (1, 1, 1); the matrix is regular, so without a preconditioner too.
  for (size_t method : {size_t(0), size_t(2)})
  {
    System system({{0, 1, 0}, {1, 2, 1}, {0, 1, 2}}, {1, 4, 3});
    const Outcome run = Solve(Methods()[method], system, 1, 1e-12, 50, 30);
    EXPECT_TRUE(run.valid) << run.log;
    EXPECT_FALSE(Contains(run.log, "[Warning]")) << run.log;
    for (double e : system.Solution())
      EXPECT_NEAR(e, 1.0, 1e-11);
  }
}

// An infinite entry of A makes the incomplete LU's factors unusable: the set-up says so and the
// solve reports a breakdown at once.
TEST(GeneralizedMinimalResidual, InfiniteEntryMakesIncompleteLUReportABreakdown)
{
  System system({{4, 1, 0}, {1, HUGE_VAL, 1}, {0, 1, 4}}, {1, 1, 1});
  const Outcome run = Solve(Methods()[2], system, 1, 1e-10, 50, 30);
  EXPECT_FALSE(run.valid);
  EXPECT_EQ(run.report.outcome, SolveResult::Breakdown);
  EXPECT_EQ(run.report.steps, 0);
  EXPECT_TRUE(Contains(run.log, "-[Warning] The incomplete LU has zero or non-finite pivots ("))
    << run.log;
  EXPECT_TRUE(Contains(run.log, "-[Warning] GeneralizedMinimalResidualIncompleteLU cannot apply "
                                "its preconditioner: the incomplete LU has a zero or non-finite "
                                "pivot in equation "))
    << run.log;
  EXPECT_EQ(system.Solution(), (std::vector<double>{0, 0, 0}));
}

// An exact guess and an empty system take no step; a step limit of 0 logs both end lines.
TEST(GeneralizedMinimalResidual, NoStepForAnExactGuessOrAnEmptySystem)
{
  for (const Method& method : Methods())
  {
    System exact({{4, 1}, {1, 3}}, {5, 4}, {1, 1}, {false, false});
    const Outcome run = Solve(method, exact, 2, 1e-10, 50, 30);
    EXPECT_TRUE(run.valid) << method.name;
    EXPECT_TRUE(Contains(run.log, "-Total steps: 0\n")) << run.log;
    System empty(Dense{}, {});
    EXPECT_TRUE(Solve(method, empty, 1, 1e-10, 50, 30).valid) << method.name;
    System limit({{4, 1}, {1, 3}}, {5, 4}, {1, 1}, {false, false});
    const Outcome none = Solve(method, limit, 1, 1e-10, 0, 30);
    EXPECT_TRUE(Contains(none.log, "-Total steps: 0\n")) << none.log;
    EXPECT_TRUE(Contains(none.log, "-[Warning] " + method.name + " did not converge in 0 steps\n"))
      << none.log;
  }
}

// Everything a run needs is allocated at set-up: a solve succeeds with every allocation failing,
// restarts included.
TEST(GeneralizedMinimalResidual, SolveAllocatesNothing)
{
  const Dense a = DenseGrid(5, 4.0, -1.9, -0.3, -1.4, -0.5);
  for (const Method& method : Methods())
    for (int threads : {1, 2})
    {
      System system(a, std::vector<double>(25, 1.0));
      LogCapture capture;
      std::unique_ptr<Solver<double>> solver(method.create(system, threads, 1e-11, 500, 3));
      solver->PrepareRightHandSide();
      Memory::FailAfter(0);
      bool valid = false;
      EXPECT_NO_THROW(valid = solver->Calculate()) << method.name;
      Memory::FailNever();
      EXPECT_TRUE(valid) << method.name << capture.Text();
    }
}
