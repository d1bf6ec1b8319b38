/*
 * Runs the conjugate-gradient and biconjugate-gradient solvers with their preconditioners on small
 * systems and checks the solution, the result of Calculate and the log text. Methods() is the
 * table most tests loop over; its factories go through Pair, which joins a method and a
 * preconditioner under a log name. Solve() builds a solver, calls PrepareRightHandSide and then
 * Calculate, and returns the validity and the log, while the solution stays in the System it was
 * given. Tests that need the step count or other settings build their solver directly and keep the
 * same order of calls.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "Solver/Krylov/BiconjugateGradient.h"
#include "Solver/Krylov/ConjugateGradient.h"
#include "Solver/Preconditioners/FactorizedInversePreconditioner.h"
#include "Solver/Preconditioners/IdentityPreconditioner.h"
#include "Solver/Preconditioners/IncompleteCholeskyPreconditioner.h"
#include "Solver/Preconditioners/IncompleteLDLTPreconditioner.h"
#include "Solver/Preconditioners/IncompleteLUPreconditioner.h"
#include "Solver/Preconditioners/JacobiPreconditioner.h"
#include "Solver/Preconditioners/MinimalResidualInversePreconditioner.h"
#include "SparseSystem.h"
#include "TextChecks.h"

using namespace kestrolin;

namespace
{
using System = DenseSystem;

using Factory = std::function<Solver<double>*(System&, int threads, double tolerance,
                                              int maxSteps)>;

// The method S composed with M, under the name `name`.
template <class S, class M, class... Settings>
S* Pair(const char* name, System& s, int t, double tol, int steps, Settings... settings)
{
  // The caller owns the result. Its type is the concrete S, so a test can read steps without a
  // cast. The trailing settings go to the constructor of M in the order given.
  return new S(s.A, s.x, s.b, s.fixed, t, tol, steps, name, std::make_unique<M>(settings...));
}
using Cg = ConjugateGradientSolver<double>;
using Bi = BiconjugateGradientSolver<double>;

struct Method
{
  std::string name; // the iteration routine, as its log header names it
  // Set for the conjugate-gradient entries, whose method assumes a symmetric matrix; tests with an
  // unsymmetric one skip them.
  bool symmetricOnly;
  Factory create;
};

// Every iterative solver class with the preconditioner settings the tests use.
std::vector<Method> Methods()
{
  // The order matters: the test for a missing diagonal takes entry 6, BiconjugateGradientJacobi,
  // by its index.
  return {
    {"ConjugateGradient", true,
     [](System& s, int t, double tol, int steps) {
       return Pair<Cg, IdentityPreconditioner>("ConjugateGradient", s, t, tol, steps);
     }},
    {"ConjugateGradientJacobi", true,
     [](System& s, int t, double tol, int steps) {
       return Pair<Cg, JacobiPreconditioner>("ConjugateGradientJacobi", s, t, tol, steps);
     }},
    {"ConjugateGradientIncompleteCholesky", true,
     [](System& s, int t, double tol, int steps) {
       // The last argument is the fill level of the factorization. Level 1 keeps it incomplete,
       // whereas CompleteFactorsSolveInOneStep passes -1 to get exact factors.
       return Pair<Cg, IncompleteCholeskyPreconditioner>("ConjugateGradientIncompleteCholesky", s,
                                                         t, tol, steps, 1);
     }},
    {"ConjugateGradientIncompleteCholesky2", true,
     [](System& s, int t, double tol, int steps) {
       return Pair<Cg, IncompleteLDLTPreconditioner>("ConjugateGradientIncompleteCholesky2", s, t,
                                                     tol, steps, 1);
     }},
    {"ConjugateGradientSparseApproximateInverse", true,
     [](System& s, int t, double tol, int steps) {
       return Pair<Cg, FactorizedInversePreconditioner>(
         "ConjugateGradientSparseApproximateInverse", s, t, tol, steps, 1, 0.01);
     }},
    {"BiconjugateGradient", false,
     [](System& s, int t, double tol, int steps) {
       return Pair<Bi, IdentityPreconditioner>("BiconjugateGradient", s, t, tol, steps);
     }},
    {"BiconjugateGradientJacobi", false,
     [](System& s, int t, double tol, int steps) {
       return Pair<Bi, JacobiPreconditioner>("BiconjugateGradientJacobi", s, t, tol, steps);
     }},
    {"BiconjugateGradientIncompleteLU", false,
     [](System& s, int t, double tol, int steps) {
       return Pair<Bi, IncompleteLUPreconditioner>("BiconjugateGradientIncompleteLU", s, t, tol,
                                                   steps, 1);
     }},
    {"BiconjugateGradientSparseApproximateInverse", false,
     [](System& s, int t, double tol, int steps) {
       return Pair<Bi, MinimalResidualInversePreconditioner>(
         "BiconjugateGradientSparseApproximateInverse", s, t, tol, steps, 3);
     }},
  };
}

// Runs PrepareRightHandSide and Calculate; returns Calculate's result and the steps logged.
struct Outcome
{
  bool valid;
  std::string log;
};

Outcome Solve(const Method& method, System& system, int threads, double tolerance, int maxSteps)
{
  // Declared before the solver, so messages from its constructor are captured as well and the
  // capture outlives it.
  LogCapture capture;
  std::unique_ptr<Solver<double>> solver(method.create(system, threads, tolerance, maxSteps));
  solver->PrepareRightHandSide();
  const bool valid = solver->Calculate();
  return {valid, capture.Text()};
}

}

TEST(PreconditionedKrylov, EveryMethodMatchesTheDenseSolutionWithFixedEquations)
{
  // Both grids have 16 unknowns. Here 4.5 exceeds the sum 4 of the neighbour weights, so the
  // matrix is positive definite. In the other one opposite neighbours differ, -1.3 against -0.7,
  // which breaks the symmetry.
  const Dense spd = DenseGrid(4, 4.5, -1.0, -1.0, -1.0, -1.0);
  const Dense unsymmetric = DenseGrid(4, 4.0, -1.3, -0.7, -1.2, -0.8);
  std::vector<double> rhs(16), guess(16, 0.0);
  for (int i = 0; i < 16; ++i)
    rhs[i] = 1.0 + 0.25 * i - 0.03 * i * i;
  std::vector<bool> fixed(16, false);
  // A fixed equation keeps its start value as the solution, so the guesses set below are
  // prescribed values and not mere starting points.
  fixed[0] = fixed[6] = fixed[13] = true;
  guess[0] = 273.0;
  guess[6] = 293.0;
  guess[13] = -5.0;
  for (const Method& method : Methods())
    for (const Dense* matrix : {&spd, &unsymmetric})
    {
      // Compares addresses, which works because the loop runs over pointers to these two matrices.
      if (method.symmetricOnly && matrix == &unsymmetric)
        continue;
      const std::vector<double> expected = SolveWithFixed(*matrix, rhs, guess, fixed);
      for (int threads : {1, 2})
      {
        // Built anew for each run, because a solve overwrites x and the next one must start from
        // the same guess.
        System system(*matrix, rhs, guess, fixed);
        const Outcome run = Solve(method, system, threads, 1e-12, 200);
        ASSERT_TRUE(run.valid) << method.name;
        EXPECT_FALSE(Contains(run.log, "[Warning]")) << method.name << "\n" << run.log;
        const std::vector<double> x = system.Solution();
        for (int i = 0; i < 16; ++i)
          EXPECT_NEAR(x[i], expected[i], 1e-9) << method.name << " x" << i + 1;
        // Exact comparison on purpose: fixed values must come back unchanged, not just within the
        // tolerance used for the free ones.
        EXPECT_EQ(x[0], 273.0);
        EXPECT_EQ(x[6], 293.0);
        EXPECT_EQ(x[13], -5.0);
      }
    }
}

TEST(PreconditionedKrylov, StepLimitOfZeroOrLessLogsBothLinesAndReturnsMinusOne)
{
  for (const Method& method : Methods())
    for (int maxSteps : {0, -3})
    {
      // 2*1 = 2 in both equations, so the residual is zero before any step.
      System system({{2, 0}, {0, 2}}, {2, 2}, {1, 1}, {false, false}); // exact guess
      LogCapture capture;
      std::unique_ptr<Solver<double>> solver(method.create(system, 1, 1e-8, maxSteps));
      solver->PrepareRightHandSide();
      // The answer counts as valid because the guess solves the system, even though no step is
      // allowed and the warning is logged.
      EXPECT_TRUE(solver->Calculate());
      const std::string log = capture.Text();
      EXPECT_TRUE(Contains(log, "-Total steps: 0\n")) << log;
      // The limit is printed as it was passed, so -3 gives "in -3 steps", while the total above it
      // stays 0.
      EXPECT_TRUE(Contains(log, "-[Warning] " + method.name + " did not converge in " +
                                  std::to_string(maxSteps) + " steps\n"))
        << log;
    }
}

TEST(PreconditionedKrylov, NaNInTheRightHandSideWarnsBeforeAnyStep)
{
  for (const Method& method : Methods())
  {
    // One NaN in b is enough to make the first residual norm NaN, as every entry goes into the
    // sum.
    System system({{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}}, {1, NAN, 1}, {0, 0, 0},
                  {false, false, false});
    const Outcome run = Solve(method, system, 1, 1e-8, 50);
    EXPECT_FALSE(run.valid) << method.name; // x was never touched: no answer at all
    EXPECT_TRUE(Contains(run.log, "-[Warning] " + method.name + " got NaN.\n")) << run.log;
    EXPECT_FALSE(Contains(run.log, "-Total steps")) << run.log;
    // This is how the table row of step 0 would look, so the run must stop before the first
    // residual is printed.
    EXPECT_FALSE(Contains(run.log, "  0  ")) << run.log;
    EXPECT_FALSE(Contains(run.log, "-Step: ")) << run.log;
  }
}

TEST(PreconditionedKrylov, ExactGuessTakesNoStep)
{
  for (const Method& method : Methods())
  {
    // 4+1 = 5 and 1+3 = 4 are exact in floating point, so the residual is exactly zero and the
    // tolerance plays no part.
    System system({{4, 1}, {1, 3}}, {5, 4}, {1, 1}, {false, false});
    const Outcome run = Solve(method, system, 2, 1e-10, 50);
    EXPECT_TRUE(run.valid);
    EXPECT_TRUE(Contains(run.log, "-Total steps: 0\n")) << method.name << "\n" << run.log;
  }
}

TEST(PreconditionedKrylov, OneStepSolvesIdentityAndDiagonalSystems)
{
  // BiCG on A = I from x = 0 with one thread: α = 1, r becomes exactly 0.
  {
    // With r = p = b, both r'*r and p'*A*p are 9+4+49 = 62, so the step length is exactly 1 and x
    // can be compared without a tolerance.
    System system({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {3, -2, 7}, {0, 0, 0},
                  {false, false, false});
    LogCapture capture;
    std::unique_ptr<Bi> owned(
      Pair<Bi, IdentityPreconditioner>("BiconjugateGradient", system, 1, 1e-12, 10));
    Bi& solver = *owned;
    solver.PrepareRightHandSide();
    EXPECT_TRUE(solver.Calculate());
    EXPECT_EQ(solver.steps, 1);
    EXPECT_EQ(system.Solution(), (std::vector<double>{3, -2, 7}));
    const std::string log = capture.Text();
    // The step line counts from 0 while steps counts finished steps, so the only step is logged as
    // 0 and steps is 1.
    EXPECT_TRUE(Contains(log, " -Step: " + std::string("    0, r'*r =  0.00000e+00\n"))) << log;
  }
  // Approximate-inverse CG on a diagonal matrix: Gᵀ·G is the exact inverse.
  {
    // G is diag(1/2, 1/3, sqrt(2)), so the preconditioner gives diag(1/4, 1/9, 2) and the third
    // unknown is 3*2 = 6. The square root may round, hence the small tolerance below.
    System system({{4, 0, 0}, {0, 9, 0}, {0, 0, 0.5}}, {1, 2, 3}, {0, 0, 0},
                  {false, false, false});
    LogCapture capture;
    std::unique_ptr<Cg> owned(Pair<Cg, FactorizedInversePreconditioner>(
      "ConjugateGradientSparseApproximateInverse", system, 2, 1e-12, 10, 2, 0.05));
    Cg& solver = *owned;
    solver.PrepareRightHandSide();
    EXPECT_TRUE(solver.Calculate());
    EXPECT_EQ(solver.steps, 1);
    EXPECT_NEAR(system.x[3], 6.0, 1e-14);
  }
}

TEST(PreconditionedKrylov, JacobiBiconjugateGradientWithoutADiagonalStopsBeforeAStep)
{
  // The matrix itself is regular, with determinant -1. Only the zero in equation 1 stops the run,
  // since Jacobi has to divide by the diagonal.
  System system({{0, 1}, {1, 2}});
  const Outcome run = Solve(Methods()[6], system, 1, 1e-10, 20);
  EXPECT_TRUE(Contains(run.log, "-[Warning] The Jacobi preconditioner has zero or non-finite "
                                "diagonal entries (1 of 2, the first in equation 1)"))
    << run.log;
  EXPECT_TRUE(Contains(run.log, "-[Warning] BiconjugateGradientJacobi cannot apply its "
                                "preconditioner"))
    << run.log;
  EXPECT_FALSE(Contains(run.log, "-Step: ")) << run.log;
  EXPECT_FALSE(run.valid);
}

// A breakdown (π = p·q = 0 on the first step, or a zero pivot or diagonal in the preconditioner)
// never counts as a solution, whatever the step limit leaves to notice it.
TEST(PreconditionedKrylov, BreakdownIsInvalidForEveryMethod)
{
  for (const Method& method : Methods())
    for (int maxSteps : {1, 2, 50})
    {
      // From x = 0, p = (1, 0) and A*p = (0, 1), so p'*A*p is 0 although the solution (0, 1)
      // exists. The zero diagonal also troubles the preconditioners that divide by a diagonal or
      // pivot.
      System system({{0, 1}, {1, 0}}, {1, 0}, {0, 0}, {false, false});
      const Outcome run = Solve(method, system, 1, 1e-10, maxSteps);
      EXPECT_FALSE(run.valid) << method.name << " " << maxSteps << "\n" << run.log;
      // The residual is reported even after a breakdown, so the log still tells how far off x is.
      EXPECT_TRUE(Contains(run.log, "-Residual:    ||b-A*x|| = ")) << run.log;
    }
}

TEST(PreconditionedKrylov, NotConvergedRunReturnsItsFiniteIterateAsInvalid)
{
  for (const Method& method : Methods())
  {
    System system(DenseGrid(5, 4.0, -1.0, -1.0, -1.0, -1.0));
    // Two steps are far too few for 25 unknowns at 1e-14, so the step limit ends the run.
    const Outcome run = Solve(method, system, 2, 1e-14, 2);
    EXPECT_FALSE(run.valid) << method.name;
    // A false result does not mean that x is garbage: the last iterate stays in the system and
    // must be finite.
    for (int i = 1; i <= system.x.Count(); ++i)
      EXPECT_TRUE(isfinite(system.x[i])) << method.name;
    EXPECT_TRUE(Contains(run.log, "-Total steps: 2\n")) << method.name << run.log;
    EXPECT_TRUE(Contains(run.log, " did not converge in 2 steps\n")) << run.log;
  }
}

TEST(PreconditionedKrylov, CompleteFactorsSolveInOneStep)
{
  // Level −1 makes the factorization exact: the first step solves to rounding level.
  const Dense spd = DenseGrid(4, 4.5, -1.0, -1.0, -1.0, -1.0);
  const Dense unsymmetric = DenseGrid(4, 4.0, -1.3, -0.7, -1.2, -0.8); // symmetric pattern
  std::vector<double> rhs(16);
  for (int i = 0; i < 16; ++i)
    rhs[i] = 1.0 + i;
  const std::vector<double> guess(16, 0.0);
  const std::vector<bool> none(16, false);
  struct Case
  {
    const char* name;
    const Dense* matrix;
    // Returns the Krylov base and not Solver, because the test reads steps.
    std::function<KrylovSolver<double>*(System&)> create;
  } cases[] = {
    {"IC", &spd,
     [](System& s) {
       return Pair<Cg, IncompleteCholeskyPreconditioner>("IC", s, 2, 1e-9, 50, -1);
     }},
    {"IC2", &spd,
     [](System& s) { return Pair<Cg, IncompleteLDLTPreconditioner>("IC2", s, 2, 1e-9, 50, -1); }},
    {"ILU", &unsymmetric,
     [](System& s) { return Pair<Bi, IncompleteLUPreconditioner>("ILU", s, 2, 1e-9, 50, -1); }},
  };
  for (const Case& c : cases)
  {
    System system(*c.matrix, rhs, guess, none);
    LogCapture capture;
    std::unique_ptr<KrylovSolver<double>> solver(c.create(system));
    solver->PrepareRightHandSide();
    EXPECT_TRUE(solver->Calculate()) << c.name;
    // With M = A the first direction is already the full correction and the step length is 1 up to
    // rounding, so one step gets below 1e-9.
    EXPECT_EQ(solver->steps, 1) << c.name << "\n" << capture.Text();
    const std::vector<double> expected = DenseSolve(*c.matrix, rhs);
    // system.x is indexed from 1 and the dense solution from 0, hence the shift.
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(system.x[i + 1], expected[i], 1e-12) << c.name;
  }
}

TEST(PreconditionedKrylov, LogShowsTheFrameLinesInOrder)
{
  // The limit of one step ends the run at once, which keeps the log short and brings out both
  // closing lines.
  System system({{4, 1, 0}, {1, 4, 1}, {0, 1, 4}}, {1, 2, 3}, {0, 0, 0}, {false, false, false});
  LogCapture capture;
  std::unique_ptr<Cg> owned(Pair<Cg, IncompleteCholeskyPreconditioner>(
    "ConjugateGradientIncompleteCholesky", system, 1, 1e-30, 1, 0));
  Cg& solver = *owned;
  solver.PrepareRightHandSide();
  // The result is ignored, as only the log matters here.
  solver.Calculate();
  const std::string log = capture.Text();
  // Searching for one joined string checks that the lines follow each other directly, not just
  // that they occur. It stops before the residual of step 0, so that number is left open.
  const size_t header = log.find("ConjugateGradientIncompleteCholesky:\n-Tolerance:   1.00000e-30\n"
                                 "-MaxSteps:    1\n -Step  r'*r\n     0  ");
  EXPECT_NE(header, std::string::npos) << log;
  EXPECT_TRUE(Contains(log, "-Total steps: 1\n-[Warning] ConjugateGradientIncompleteCholesky did "
                            "not converge in 1 steps\n"))
    << log;
}
