/*
 * Builds small sparse systems in memory and checks what the solver base does to them: eliminating
 * fixed equations, correcting the right-hand side, judging the solution vector, measuring
 * residuals and surviving failed allocations. A System owns the matrix and vectors, and the solver
 * works on them in place, so the tests read results from the System itself. Elimination takes
 * place while the solver is constructed; PrepareRightHandSide then uses the couplings kept there
 * to change b. Equation numbers start at 1 in the solver's containers, while the rows and expected
 * values in standard vectors start at 0.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Basic/Exception.h"
#include "Basic/Memory.h"
#include "MatrixFixtures.h"
#include "TraceCapture.h"
#include "Solver/Solver.h"

using namespace kestrolin;

namespace
{
using Row = std::vector<std::pair<int, double>>;

// A test system: rows given as (column, value) lists in ascending column order.
struct System
{
  System(const std::vector<Row>& rows, const std::vector<int>& fixedList)
    : n(static_cast<int>(rows.size())), A(n, n), x(n), b(n), fixed(n)
  {
    FillRows(A, rows);
    for (int i = 1; i <= n; ++i)
    {
      x[i] = 0.0;
      b[i] = 10.0 * i;
      fixed[i] = false;
    }
    // Runs after the loop above, which would otherwise reset these entries. Each prescribed value
    // differs, for example 101 for equation 1 and 105 for equation 5, so an expected sum shows
    // which equation it came from.
    for (int l : fixedList)
    {
      fixed[l] = true;
      x[l] = 100.0 + l;
    }
  }

  // Must stay the first member: members are initialised in declaration order, and A, x, b and
  // fixed are all sized from n.
  int n;
  CSRMatrix<double> A;
  Vector<double> x, b;
  Vector<bool> fixed;
};

// The base with its coupling matrix open for inspection.
class InspectedSolver : public Solver<double>
{
public:
  // Construction already rewrites the rows of s.A when equations are fixed, so a test that needs
  // the original coefficients has to take them from its row lists. The System must outlive the
  // solver.
  InspectedSolver(System& s, int threads = 1) : Solver<double>(s.A, s.x, s.b, s.fixed, threads) {}
  using Solver<double>::coupling;
};

// A symmetric 5×5 system: a chain 1-2-3-4-5 plus the coupling 1-3.
std::vector<Row> Chain()
{
  // The off-diagonal magnitudes in a row add up to at most 2.5, in row 3, against a diagonal of 4,
  // so the matrix is strictly diagonally dominant and cannot be singular. All values are multiples
  // of 0.5, which keeps the small products in these tests exact and allows EXPECT_EQ on doubles.
  return {{{1, 4.0}, {2, -1.0}, {3, -0.5}},
          {{1, -1.0}, {2, 4.0}, {3, -1.0}},
          {{1, -0.5}, {2, -1.0}, {3, 4.0}, {4, -1.0}},
          {{3, -1.0}, {4, 4.0}, {5, -1.0}},
          {{4, -1.0}, {5, 4.0}}};
}
}

TEST(SolverElimination, NoFixedEquationChangesNothing)
{
  System s(Chain(), {});
  InspectedSolver solver(s);
  for (int i = 1; i <= s.n; ++i)
    EXPECT_EQ(RowOf(s.A, i), Chain()[i - 1]) << "row " << i;
  // Without fixed equations there are no couplings to keep, not even empty rows of them.
  EXPECT_EQ(solver.coupling.Rows(), 0);
  solver.PrepareRightHandSide();
  for (int i = 1; i <= s.n; ++i)
    EXPECT_EQ(s.b[i], 10.0 * i);
}

TEST(SolverElimination, FixedEquationBecomesIdentityRowAndCarriesItsValue)
{
  System s(Chain(), {5});
  InspectedSolver solver(s);
  EXPECT_EQ(RowOf(s.A, 5), (Row{{5, 1.0}}));
  EXPECT_EQ(solver.coupling.Length(5), 0);
  solver.PrepareRightHandSide();
  // The prescribed x[5] replaces the initial 50; it is not added to it.
  EXPECT_EQ(s.b[5], 105.0);
}

TEST(SolverElimination, CoupledFreeRowMovesItsCouplingToTheRightHandSide)
{
  System s(Chain(), {1});
  InspectedSolver solver(s);
  // Rows 2 and 3 lose column 1; K holds the removed values as received.
  EXPECT_EQ(RowOf(s.A, 2), (Row{{2, 4.0}, {3, -1.0}}));
  EXPECT_EQ(RowOf(s.A, 3), (Row{{2, -1.0}, {3, 4.0}, {4, -1.0}}));
  EXPECT_EQ(RowOf(solver.coupling, 2), (Row{{1, -1.0}}));
  EXPECT_EQ(RowOf(solver.coupling, 3), (Row{{1, -0.5}}));
  EXPECT_EQ(solver.coupling.Length(4), 0);
  solver.PrepareRightHandSide();
  EXPECT_EQ(s.b[1], 101.0);
  // Moving a term across the equation subtracts it: 20 - (-1 * 101) = 121, and for row 3 below 30
  // - (-0.5 * 101) = 80.5. Row 4 has no entry in column 1 and keeps its 40.
  EXPECT_EQ(s.b[2], 20.0 + 101.0);
  EXPECT_EQ(s.b[3], 30.0 + 0.5 * 101.0);
  EXPECT_EQ(s.b[4], 40.0);
}

// The entries (1, 2) and (2, 1) link two prescribed values, so they leave the matrix without being
// recorded; only the free row 3 needs a correction, 30 + 50.5 + 102 = 182.5.
TEST(SolverElimination, TwoCoupledFixedEquationsRecordNoCoupling)
{
  System s(Chain(), {1, 2});
  InspectedSolver solver(s);
  EXPECT_EQ(RowOf(s.A, 1), (Row{{1, 1.0}}));
  EXPECT_EQ(RowOf(s.A, 2), (Row{{2, 1.0}}));
  EXPECT_EQ(solver.coupling.Length(1), 0);
  EXPECT_EQ(solver.coupling.Length(2), 0);
  // Row 3 is coupled to both, in its stored order.
  EXPECT_EQ(RowOf(solver.coupling, 3), (Row{{1, -0.5}, {2, -1.0}}));
  EXPECT_EQ(RowOf(s.A, 3), (Row{{3, 4.0}, {4, -1.0}}));
  solver.PrepareRightHandSide();
  EXPECT_EQ(s.b[3], 30.0 - (-0.5 * 101.0 + -1.0 * 102.0));
}

// Row 4 stores a coupling to fixed equation 5 whose mirror (5, 4) is absent: it must leave row 4
// and count once, on the right-hand side.
TEST(SolverElimination, UnsymmetricCouplingCountsOnce)
{
  std::vector<Row> rows = Chain();
  rows[4] = {{5, 4.0}};
  System s(rows, {5});
  InspectedSolver solver(s);
  EXPECT_EQ(RowOf(s.A, 4), (Row{{3, -1.0}, {4, 4.0}}));
  EXPECT_EQ(RowOf(solver.coupling, 4), (Row{{5, -1.0}}));
  solver.PrepareRightHandSide();
  EXPECT_EQ(s.b[4], 40.0 + 105.0);

  // The reduced system solves to the answer of the original system with x_5 = 105.
  std::vector<std::vector<double>> dense(4, std::vector<double>(4, 0.0));
  std::vector<double> rhs(4);
  // Only row 5 was altered above, so the first four rows of Chain() equal those given to the
  // solver before elimination.
  const std::vector<Row> original = Chain();
  for (int i = 1; i <= 4; ++i)
  {
    rhs[i - 1] = 10.0 * i;
    for (auto [column, value] : original[i - 1])
    {
      if (column == 5)
        rhs[i - 1] -= value * 105.0;
      else
        dense[i - 1][column - 1] = value;
    }
  }
  std::vector<double> expected = DenseSolve(dense, rhs);
  std::vector<std::vector<double>> eliminated(4, std::vector<double>(4, 0.0));
  std::vector<double> corrected(4);
  for (int i = 1; i <= 4; ++i)
  {
    corrected[i - 1] = s.b[i];
    for (auto [column, value] : RowOf(s.A, i))
      eliminated[i - 1][column - 1] = value;
  }
  std::vector<double> got = DenseSolve(eliminated, corrected);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(got[i], expected[i], 1e-12 * fabs(expected[i]));
}

TEST(SolverElimination, PrepareRightHandSideIsTheSameOnTwoThreads)
{
  std::vector<Row> rows;
  const int n = 2000;
  // Entry (i, i + 1) and its mirror (i + 1, i) both hold -1 / (i + 1), so the matrix is symmetric.
  for (int i = 1; i <= n; ++i)
  {
    Row row;
    if (i > 1)
      row.push_back({i - 1, -1.0 / i});
    row.push_back({i, 3.0});
    if (i < n)
      row.push_back({i + 1, -1.0 / (i + 1)});
    rows.push_back(row);
  }
  std::vector<int> fixed;
  for (int l = 1; l <= n; l += 7)
    fixed.push_back(l);
  // Each solver needs its own System, since both the matrix and b are modified in place.
  System one(rows, fixed), two(rows, fixed);
  InspectedSolver solverOne(one, 1), solverTwo(two, 2);
  solverOne.PrepareRightHandSide();
  solverTwo.PrepareRightHandSide();
  for (int i = 1; i <= n; ++i)
    ASSERT_EQ(one.b[i], two.b[i]) << i;
}

TEST(SolverCheck, AnyInfiniteOrNaNEntryMakesTheSolutionInvalid)
{
  const double infinity = std::numeric_limits<double>::infinity();
  for (int threads : {1, 2})
    for (double bad : {infinity, -infinity, std::numeric_limits<double>::quiet_NaN()})
    {
      System s(Chain(), {});
      InspectedSolver solver(s, threads);
      // Adding two such entries already overflows a double, so a check that summed the vector
      // would wrongly reject this finite solution.
      for (int i = 1; i <= s.n; ++i)
        s.x[i] = 1e308;
      EXPECT_TRUE(solver.CheckSolution());
      s.x[4] = bad;
      EXPECT_FALSE(solver.CheckSolution()) << bad;
      EXPECT_FALSE(solver.Calculate()); // the base solves nothing
    }
}

TEST(SolverMemory, FailedConstructionReleasesEverythingAndTracesTheRethrow)
{
  int failures = 0;
  // Lets 0, 1, 2 and so on allocations succeed before one fails, so each round breaks construction
  // at a later point. The loop ends with the first round in which the constructor completes.
  for (long successes = 0;; ++successes)
  {
    // The constructor rewrites rows of the system, so the balance is taken around the system too.
    uint64_t before = Memory::allocated;
    bool thrown = false;
    {
      System s(Chain(), {1, 4});
      // Armed only after the System is built, so that the count covers the solver's construction
      // alone.
      Memory::FailAfter(successes);
      try
      {
        InspectedSolver solver(s);
      }
      catch (Memory::Exception&)
      {
        thrown = true;
      }
      // Needed on both paths: a limit left in force would strike the next round's System, which is
      // built outside the try block.
      Memory::FailNever();
    }
    EXPECT_EQ(Memory::allocated, before) << "after " << successes << " allocations";
    if (!thrown)
      break;
    ++failures;
  }
  // Guards against a loop that ends at once and so never exercises the cleanup of a partly built
  // solver.
  EXPECT_GT(failures, 2);
  std::string trace = traceFile.Text();
  EXPECT_NE(trace.find("Re-throw, source: \"Solver/Solver.cpp\""), std::string::npos) << trace;
  EXPECT_NE(trace.find("function: Solver<double>::Solver\n"), std::string::npos) << trace;
}

TEST(SolverMemory, ObjectStorageComesFromTheTrackedHeap)
{
  System s(Chain(), {});
  Memory::FailAfter(0);
  // Calling the operator directly runs no constructor, so the null result comes from the storage
  // request alone.
  void* block = Solver<double>::operator new(sizeof(Solver<double>));
  Memory::FailNever();
  EXPECT_EQ(block, nullptr);
}

namespace
{
// The base on a system whose x and b the test sets; MeasureResidual reads them as they stand.
ResidualFigures Measure(System& s, const std::vector<double>& x, const std::vector<double>& b,
                        int threads = 1)
{
  // The solver comes first and PrepareRightHandSide is not called, so the b written below is the
  // one measured.
  InspectedSolver solver(s, threads);
  for (int i = 1; i <= s.n; ++i)
  {
    s.x[i] = x[i - 1];
    s.b[i] = b[i - 1];
  }
  return solver.MeasureResidual();
}
}

TEST(SolverResidual, FiguresOfAKnownResidual)
{
  // A·x = (−1.5, 3, 2, 1, 7) for x = (0, 1, 1, 1, 2), so r = b − A·x = (4.5, −3, −2, 3, −7).
  System s(Chain(), {});
  const ResidualFigures f = Measure(s, {0, 1, 1, 1, 2}, {3, 0, 0, 4, 0});
  EXPECT_DOUBLE_EQ(f.residualNorm, sqrt(4.5 * 4.5 + 9 + 4 + 9 + 49));
  EXPECT_EQ(f.rightHandSideNorm, 5.0);
  EXPECT_EQ(f.residualMaximum, 7.0);
  // The largest sum of magnitudes in a row, here row 3: 0.5 + 1 + 4 + 1 = 6.5. The backward error
  // below is then 7 / 17.
  EXPECT_EQ(f.matrixMaximum, 6.5);
  EXPECT_EQ(f.solutionMaximum, 2.0);
  EXPECT_EQ(f.rightHandSideMaximum, 4.0);
  EXPECT_DOUBLE_EQ(f.BackwardError(), 7.0 / (6.5 * 2.0 + 4.0));
}

TEST(SolverResidual, ZeroSystemGivesZeroAndANaNAnywhereGivesNaN)
{
  System s(Chain(), {});
  const ResidualFigures zero = Measure(s, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0});
  EXPECT_EQ(zero.residualNorm, 0.0);
  // The quotient would be 0 / 0 here, which is NaN in floating point, so zero has to be produced
  // deliberately.
  EXPECT_EQ(zero.BackwardError(), 0.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Even positions put the NaN into x and odd ones into b. Comparisons with NaN are false, so a
  // maximum built on comparisons alone could lose it. Reusing s is fine because, with no fixed
  // equations, construction leaves its matrix unchanged.
  for (int at = 0; at < 5; ++at)
  {
    std::vector<double> x(5, 1.0), b(5, 1.0);
    (at % 2 == 0 ? x : b)[at] = nan;
    const ResidualFigures f = Measure(s, x, b);
    EXPECT_TRUE(isnan(f.residualNorm)) << at;
    EXPECT_TRUE(isnan(f.residualMaximum)) << at;
    EXPECT_TRUE(isnan(f.BackwardError())) << at;
  }
}

TEST(SolverResidual, TwoThreadsGiveTheFiguresOfOne)
{
  // A tridiagonal system long enough for a parallel pass.
  const int n = 40000;
  std::vector<Row> rows(n);
  std::vector<double> x(n), b(n);
  for (int i = 1; i <= n; ++i)
  {
    if (i > 1)
      rows[i - 1].push_back({i - 1, -1.0 - 1e-3 * (i % 7)});
    rows[i - 1].push_back({i, 4.0});
    if (i < n)
      rows[i - 1].push_back({i + 1, -1.0});
    x[i - 1] = sin(0.01 * i);
    b[i - 1] = cos(0.02 * i);
  }
  System one(rows, {}), two(rows, {});
  const ResidualFigures f1 = Measure(one, x, b, 1), f2 = Measure(two, x, b, 2);
  // Splitting a sum between threads changes the order of rounding, so the norms get a relative
  // tolerance. A maximum does not depend on order, so the figures below must match exactly.
  EXPECT_NEAR(f2.residualNorm, f1.residualNorm, 1e-12 * f1.residualNorm);
  EXPECT_NEAR(f2.rightHandSideNorm, f1.rightHandSideNorm, 1e-12 * f1.rightHandSideNorm);
  EXPECT_EQ(f2.residualMaximum, f1.residualMaximum);
  EXPECT_EQ(f2.matrixMaximum, f1.matrixMaximum);
  EXPECT_EQ(f2.solutionMaximum, f1.solutionMaximum);
  EXPECT_EQ(f2.rightHandSideMaximum, f1.rightHandSideMaximum);
}

// The figures are those of the free equations: a fixed equation (an identity row holding its
// prescribed value) adds nothing to ‖b‖, ‖x‖∞ or ‖A‖∞, whatever its value.
TEST(SolverResidual, FixedEquationsAreLeftOut)
{
  System s(Chain(), {2});
  InspectedSolver solver(s);
  // Equation 2 carries 1e6 in both vectors, far above the free entries, so including it in any
  // figure would show. The free entries of b give 9 + 1 + 16 + 4 = 30 under the root.
  const double x[5] = {1, 1e6, 2, 0, 1}, b[5] = {3, 1e6, -1, 4, 2};
  for (int i = 1; i <= 5; ++i)
  {
    s.x[i] = x[i - 1];
    s.b[i] = b[i - 1];
  }
  const ResidualFigures f = solver.MeasureResidual();
  EXPECT_DOUBLE_EQ(f.rightHandSideNorm, sqrt(9.0 + 1 + 16 + 4));
  EXPECT_EQ(f.rightHandSideMaximum, 4.0);
  EXPECT_EQ(f.solutionMaximum, 2.0);
  EXPECT_LT(f.matrixMaximum, 1e6);
  EXPECT_EQ(f.productFloor, 2.220446049250313e-16 * f.matrixMaximum * f.solutionMaximum);
}
