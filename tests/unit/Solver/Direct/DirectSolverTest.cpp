#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <memory>
#include <random>

#include "AllocationSweep.h"
#include "Basic/Memory.h"
#include "DirectSolverTypes.h"
#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "Solver/CreateSolver.h"
#include "Solver/Direct/DirectAnalysis.h"
#include "Solver/Direct/DirectSolver.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Factorization/NumericCholesky.h"
#include "Solver/Factorization/NumericLU.h"
#include "Solver/Factorization/SymbolicFactorization.h"
#include "Solver/Multifrontal/MultifrontalFactorization.h"
#include "Solver/Ordering/Reordering.h"
#include "SparseSystem.h"
#include "TextChecks.h"

using namespace kestrolin;

namespace
{
// The catalogue's solver of the type, analysed and factorised.
std::unique_ptr<Solver<double>> MakeSolver(Type type, CSRMatrix<double>& A, Vector<double>& x,
                                           Vector<double>& b, Vector<bool>& fixed, int threads)
{
  const SolverParameters<double> parameters(static_cast<int>(type), threads, 1e-8, 100, 0, 1, 0.0);
  return CreateSolver(parameters, A, x, b, fixed);
}

struct SolveCase
{
  Type type;
  Dense a;
  std::vector<double> b;
  std::vector<double> x; // expected, or empty when the solution must be reported invalid
};

// Solves through the solver class as the server would (no fixed equations).
bool SolveWith(Type type, const Dense& a, const std::vector<double>& rhs, std::vector<double>& out)
{
  CSRMatrix<double> A;
  FillFromDense(A, a);
  const int n = static_cast<int>(a.size());
  Vector<double> x(n), b;
  FillVector(b, rhs);
  Vector<bool> fixed(n);
  for (int i = 1; i <= n; ++i)
  {
    fixed[i] = false;
    x[i] = 0;
  }
  LogCapture quiet(0);
  auto solver = MakeSolver(type, A, x, b, fixed, 2);
  solver->PrepareRightHandSide();
  bool valid = solver->Calculate();
  out = Values(x);
  return valid;
}
}

TEST(DirectSolvers, SmallSystemsWithKnownAnswers)
{
  const Dense spd = {{4, 2}, {2, 5}}, indefinite = {{1, 2}, {2, 1}};
  const std::vector<SolveCase> cases = {
    {Cholesky, spd, {8, 9}, {1.375, 1.25}},
    {LDLT, spd, {8, 9}, {1.375, 1.25}},
    {LU, spd, {8, 9}, {1.375, 1.25}},
    {LU, {{2, 1}, {4, 5}}, {3, 9}, {1, 1}},
    {LU, {{2, 0}, {4, 5}}, {2, 9}, {1, 1}},
    {LDLT, indefinite, {3, 3}, {1, 1}},
    {LU, indefinite, {3, 3}, {1, 1}},
    {Cholesky, indefinite, {3, 3}, {}},
    {LU, {{0, 1}, {1, 0}}, {1, 1}, {}},
    {Cholesky, {{4}}, {2}, {0.5}},
    {LDLT, {{4}}, {2}, {0.5}},
    {LU, {{4}}, {2}, {0.5}},
    {Cholesky, {{0}}, {1}, {}},
    {LDLT, {{0}}, {1}, {}},
    {LU, {{0}}, {1}, {}},
  };
  for (size_t c = 0; c < cases.size(); ++c)
  {
    std::vector<double> x;
    const bool valid = SolveWith(cases[c].type, cases[c].a, cases[c].b, x);
    EXPECT_EQ(valid, !cases[c].x.empty()) << "case " << c;
    if (!cases[c].x.empty())
    {
      for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(x[i], cases[c].x[i], 1e-15) << "case " << c;
    }
  }
}

TEST(DirectSolvers, RepeatedSolvesReuseOneFactorization)
{
  for (Type type : {Cholesky, LDLT, LU})
  {
    CSRMatrix<double> A;
    FillFromDense(A, {{4, 2}, {2, 5}});
    Vector<double> x(2), b(2);
    Vector<bool> fixed(2);
    fixed[1] = fixed[2] = false;
    LogCapture log;
    auto solver = MakeSolver(type, A, x, b, fixed, 1);
    b[1] = 8, b[2] = 9;
    solver->PrepareRightHandSide();
    ASSERT_TRUE(solver->Calculate());
    EXPECT_NEAR(x[1], 1.375, 1e-15);
    EXPECT_NEAR(x[2], 1.25, 1e-15);
    b[1] = 6, b[2] = 7;
    solver->PrepareRightHandSide();
    ASSERT_TRUE(solver->Calculate());
    EXPECT_NEAR(x[1], 1.0, 1e-15);
    EXPECT_NEAR(x[2], 1.0, 1e-15);
    // One symbolic step only.
    const std::string text = log.Raw();
    EXPECT_EQ(text.find("SymbolicCholeskyDecomposition"), text.rfind("SymbolicCholeskyDecomposition"));
  }
}

// Cholesky and LDLᵀ check the eliminated matrix before any factorization work: an unsymmetric
// one leaves the outside factor untouched, every Calculate is false with x as it was, and the
// refusal names the pair in the numbering it is given. An unsymmetric coupling to a fixed
// equation is eliminated first and does not count.
TEST(DirectSolvers, SymmetricSolversRefuseAnUnsymmetricMatrixBeforeFactorising)
{
  const Dense a = {{4, 1, 0}, {0, 4, -1}, {0, -1, 4}};
  for (Type type : {Cholesky, LDLT})
  {
    const std::string name = type == Cholesky ? "Cholesky" : "Cholesky2";
    for (bool fixFirst : {false, true})
    {
      CSRMatrix<double> A;
      FillFromDense(A, a);
      Vector<double> x, b;
      FillVector(x, {1, 8, 9});
      FillVector(b, {5, 3, 3});
      Vector<bool> fixed(3);
      fixed[1] = fixFirst;
      fixed[2] = fixed[3] = false;
      DirectFactors factor;
      LogCapture log;
      std::unique_ptr<Solver<double>> solver;
      bool analysed = false;
      if (type == Cholesky)
      {
        auto* direct = new CholeskySolver(A, x, b, fixed, 2, &factor);
        solver.reset(direct);
        if ((analysed = direct->Analyse()))
          direct->Factorize();
        EXPECT_EQ(direct->Stage(), fixFirst ? DirectStage::Factorized : DirectStage::Refused);
      }
      else
      {
        auto* direct = new LDLTSolver(A, x, b, fixed, 2, &factor);
        solver.reset(direct);
        if ((analysed = direct->Analyse()))
          direct->Factorize();
        EXPECT_EQ(direct->Stage(), fixFirst ? DirectStage::Factorized : DirectStage::Refused);
      }
      EXPECT_EQ(analysed, fixFirst) << name;
      EXPECT_EQ(solver->Refused(), !fixFirst) << name;
      solver->PrepareRightHandSide();
      const bool valid = solver->Calculate();
      const std::string text = log.Raw();
      if (fixFirst)
      {
        EXPECT_TRUE(valid) << text;
        for (int i = 1; i <= 3; ++i)
          EXPECT_NEAR(x[i], 1.0, 1e-15) << name;
        continue;
      }
      EXPECT_FALSE(valid);
      EXPECT_EQ(Values(x), (std::vector<double>{1, 8, 9}));
      EXPECT_EQ(factor.fronts, nullptr) << name;
      EXPECT_EQ(text.find("SymbolicCholeskyDecomposition"), std::string::npos) << text;
      EXPECT_NE(text.find("-[Warning] " + name + " refused this matrix at BuildSolver: the "
                          "solution is left as it was\n"),
                std::string::npos)
        << text;
      Vector<int> numbering(3);
      numbering[1] = 3, numbering[2] = 1, numbering[3] = 2;
      LogCapture refusal;
      solver->LogRefusal(&numbering);
      EXPECT_NE(refusal.Raw().find(
                  "[Error] " + name +
                  ": the matrix is not symmetric after elimination of the fixed equations: "
                  "A(3,1) = 1 but A(1,3) = 0; use LU (SOLVER_TYPE 5) or biconjugate gradient "
                  "(SOLVER_TYPE 4)\n"),
                std::string::npos)
        << refusal.Raw();
    }
  }
}

namespace
{
// Steps one direct solver through its lifecycle on A = [[4, 2], [2, 5]], b = (6, 7), x = (1, 1).
template <class Policy>
void ExpectLifecycle(const char* name)
{
  SCOPED_TRACE(name);
  CSRMatrix<double> A;
  FillFromDense(A, {{4, 2}, {2, 5}});
  Vector<double> x, b;
  FillVector(x, {-3, -3});
  FillVector(b, {6, 7});
  Vector<bool> fixed(2);
  fixed[1] = fixed[2] = false;
  LogCapture log;
  DirectSolver<Policy> solver(A, x, b, fixed, 1);
  EXPECT_EQ(solver.Stage(), DirectStage::Eliminated);
  EXPECT_FALSE(solver.LastSolveValid());
  // Nothing to solve with yet: x stays, the answer is not valid.
  solver.PrepareRightHandSide();
  EXPECT_FALSE(solver.Calculate());
  EXPECT_EQ(Values(x), (std::vector<double>{-3, -3}));
  ASSERT_TRUE(solver.Analyse());
  EXPECT_EQ(solver.Stage(), DirectStage::Analysed);
  EXPECT_TRUE(solver.Factors().frontsReady);
  EXPECT_EQ(log.Raw().find("Fill"), std::string::npos) << "no numeric work before Factorize";
  solver.Factorize();
  EXPECT_NE(log.Raw().find("Fill"), std::string::npos);
  EXPECT_EQ(solver.Stage(), DirectStage::Factorized);
  EXPECT_TRUE(solver.Calculate());
  EXPECT_NEAR(x[1], 1.0, 1e-15);
  EXPECT_NEAR(x[2], 1.0, 1e-15);
  EXPECT_TRUE(solver.LastSolveValid());
  EXPECT_NE(log.Raw().find("-Backward error: "), std::string::npos);
}
}

// Analyse, Factorize and the solves are separate steps, and the stage and the outcome of the last
// solve can be asked for.
TEST(DirectSolvers, LifecycleStepsAndTheOutcomeCanBeQueried)
{
  ExpectLifecycle<CholeskyPolicy>("Cholesky");
  ExpectLifecycle<LDLTPolicy>("LDLT");
  ExpectLifecycle<LUPolicy>("LU");
}

// A solve without pivoting on a tiny leading pivot gives a finite but wrong answer: the
// backward error shows it.
TEST(DirectSolvers, BackwardErrorAboveTheBoundMakesTheAnswerInvalid)
{
  for (Type type : {LDLT, LU})
  {
    std::vector<double> x;
    LogCapture log;
    EXPECT_FALSE(SolveWith(type, {{1e-20, 1}, {1, 1}}, {1, 2}, x));
    EXPECT_TRUE(isfinite(x[0]) && isfinite(x[1]));
  }
  // Scaling the same answerable system by 1e-12 changes nothing: the bound is relative.
  std::vector<double> x;
  EXPECT_TRUE(SolveWith(LU, {{2e-12, 1e-12}, {1e-12, 3e-12}}, {3e-12, 4e-12}, x));
  EXPECT_NEAR(x[0], 1.0, 1e-14);
  EXPECT_NEAR(x[1], 1.0, 1e-14);
}

// A build that runs out of memory anywhere (the object, the analysis, the factorization) ends with
// Memory::Exception and leaves nothing allocated; the first build that gets all it asks for
// answers the system.
TEST(DirectSolvers, AllocationFailureDuringConstructionReleasesEverything)
{
  const int n = 30;
  Dense a(n, std::vector<double>(n, 0.0));
  for (int i = 1; i < n; ++i) // an arrowhead on a tridiagonal band, diagonally dominant
  {
    a[0][i] = a[i][0] = 0.1;
    a[i][i - 1] = a[i - 1][i] = -1;
  }
  for (int i = 0; i < n; ++i)
    a[i][i] = 4;
  std::vector<double> ones(n, 1.0), rhs(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      rhs[i] += a[i][j];
  LogCapture quiet(0);
  for (Type type : {Cholesky, LDLT, LU})
  {
    std::vector<double> answer;
    const int failures = SweepAllocationFailures([&](long successes) {
      CSRMatrix<double> A;
      FillFromDense(A, a);
      Vector<double> x(n), b;
      FillVector(b, rhs);
      Vector<bool> fixed(n);
      for (int i = 1; i <= n; ++i)
      {
        fixed[i] = false;
        x[i] = 0.0;
      }
      Memory::FailAfter(successes);
      std::unique_ptr<Solver<double>> solver = MakeSolver(type, A, x, b, fixed, 2);
      if (solver == nullptr) // no storage for the object
        throw Memory::Exception();
      Memory::FailNever();
      solver->PrepareRightHandSide();
      EXPECT_TRUE(solver->Calculate()) << type;
      answer = Values(x);
    });
    EXPECT_GT(failures, 10) << type;
    ASSERT_EQ(answer.size(), ones.size()) << type;
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(answer[i], 1.0, 1e-14) << type << " x" << i + 1;
  }
}

namespace
{
// Random sparse system with its dense reference: SPD (symmetric, diagonally dominant) or
// unsymmetric in pattern and values (diagonally dominant, so no pivoting is needed).
struct RandomSystem
{
  Dense a;
  std::vector<double> b, x0;
  std::vector<bool> fixed;

  RandomSystem(int n, bool symmetric, unsigned seed)
    : a(n, std::vector<double>(n, 0.0)), b(n), x0(n), fixed(n)
  {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1), value(-1, 1);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j)
        if (unit(random) < 4.0 / n)
        {
          a[i][j] = value(random);
          if (symmetric)
            a[j][i] = a[i][j];
          else if (unit(random) < 0.5)
            a[j][i] = value(random);
        }
        else if (!symmetric && unit(random) < 2.0 / n)
          a[j][i] = value(random);
    for (int i = 0; i < n; ++i)
    {
      double sum = 0;
      for (int j = 0; j < n; ++j)
        sum += fabs(a[i][j]) + fabs(a[j][i]);
      a[i][i] = 1 + sum;
      b[i] = value(random);
      fixed[i] = unit(random) < 0.1;
      x0[i] = fixed[i] ? value(random) : 0.0;
    }
  }

  // Fixed equations read x_i = x0_i; the rest keep their row.
  std::vector<double> Reference() const { return SolveWithFixed(a, b, x0, fixed); }
};
}

TEST(DirectSolvers, RandomSystemsWithFixedEquationsMatchDenseReferenceThroughReordering)
{
  LogCapture quiet(0);
  for (unsigned seed = 1; seed <= 12; ++seed)
  {
    const int n = 10 + 7 * static_cast<int>(seed);
    for (Type type : {Cholesky, LDLT, LU})
    {
      const bool symmetric = type != LU || seed % 3 == 0;
      RandomSystem system(n, symmetric, seed);
      const std::vector<double> expected = system.Reference();

      // The server's road: order, reorder matrix and vectors, build, solve, bring back.
      CSRMatrix<double> A, reordered(n, n);
      FillFromDense(A, system.a);
      Vector<double> x, b, rx(n), rb(n);
      Vector<bool> fixed(n), rfixed(n);
      FillVector(x, system.x0);
      FillVector(b, system.b);
      for (int i = 1; i <= n; ++i)
        fixed[i] = system.fixed[i - 1];
      Vector<int> permutation, inverse;
      FindNestedDissectionOrdering(A, permutation, inverse);
      Reorder(permutation, inverse, A, reordered, 2);
      ReorderVector(permutation, x, rx, 2);
      ReorderVector(permutation, fixed, rfixed, 2);
      auto solver = MakeSolver(type, reordered, rx, rb, rfixed, 2);
      ReorderVector(permutation, b, rb, 2);
      solver->PrepareRightHandSide();
      ASSERT_TRUE(solver->Calculate());
      ReorderVector(inverse, rx, x, 2);
      for (int i = 1; i <= n; ++i)
        EXPECT_NEAR(x[i], expected[i - 1], 1e-12 * (1 + fabs(expected[i - 1])))
          << "seed " << seed << " type " << type << " equation " << i;
      // The client's matrix and right-hand side are untouched.
      EXPECT_EQ(ToDense(A), system.a);
      EXPECT_EQ(Values(b), system.b);
    }
  }
}

TEST(DirectSolvers, EmptySystem)
{
  LogCapture quiet(0);
  for (Type type : {Cholesky, LDLT, LU})
    for (int threads : {1, 2})
    {
      CSRMatrix<double> A(0, 0);
      Vector<double> x(0), b(0);
      Vector<bool> fixed(0);
      auto solver = MakeSolver(type, A, x, b, fixed, threads);
      solver->PrepareRightHandSide();
      EXPECT_TRUE(solver->Calculate());
    }
}

namespace
{
// The 5-point (2D) or 7-point (3D) Poisson matrix on a grid of k points per side.
void PoissonGrid(CSRMatrix<double>& A, int k, int dimensions)
{
  const int n = dimensions == 2 ? k * k : k * k * k;
  const int steps[3] = {1, k, k * k};
  A.Resize(n, n);
  for (int i = 1; i <= n; ++i)
  {
    std::vector<std::pair<int, double>> row;
    for (int d = dimensions - 1; d >= 0; --d)
      if (((i - 1) / steps[d]) % k > 0)
        row.push_back({i - steps[d], -1.0});
    row.push_back({i, 2.0 * dimensions});
    for (int d = 0; d < dimensions; ++d)
      if (((i - 1) / steps[d]) % k < k - 1)
        row.push_back({i + steps[d], -1.0});
    A.AllocateRow(i, static_cast<int>(row.size()));
    for (size_t p = 0; p < row.size(); ++p)
    {
      A.Indices(i)[p + 1] = row[p].first;
      A.Values(i)[p + 1] = row[p].second;
    }
  }
}

long long Entries(const CSRMatrix<double>& M)
{
  long long entries = 0;
  for (int i = 1; i <= M.Rows(); ++i)
    entries += M.Length(i);
  return entries;
}

// The complete factorization filled by rows, as the incomplete factorizations fill theirs.
enum class RowFill
{
  Cholesky,
  LDLT,
  LU
};

// `fill` of `A` with both factors and the substitutions on their rows; the peak of tracked memory
// above what was held before is left in `peak`.
void TwoFactorSolve(const CSRMatrix<double>& A, RowFill fill, const Vector<double>& b,
                    Vector<double>& x, long long& factorEntries, uint64_t& peak)
{
  const int n = A.Rows();
  const uint64_t held = Memory::allocated.load();
  Memory::peak.store(held);
  {
    CSRMatrix<double> L(n, n), Lt(n, n);
    Vector<double> D(n), y(n), z(n);
    SymbolicFactorization(A, -1, L, Lt);
    if (fill == RowFill::LDLT)
      NumericLDLTFactorization(A, L, D, Lt, 1);
    else if (fill == RowFill::Cholesky)
      NumericCholeskyFactorization(A, L, Lt, 1);
    else
      NumericLUFactorization(A, L, Lt, 1);
    ForwardSubstitution(L, b, y);
    if (fill == RowFill::LDLT)
    {
      DiagonalSubstitution(D, y, z);
      BackwardSubstitution(Lt, z, x);
    }
    else
      BackwardSubstitution(Lt, y, x);
    factorEntries = Entries(L);
  }
  peak = Memory::peak.load() - held;
}

template <class Policy>
void ExpectFrontsAnswer(const char* name, const CSRMatrix<double>& A, RowFill fill, bool grid)
{
  const int n = A.Rows();
  // b = A·t for a known t: both answers are compared with t as well as with each other.
  Vector<double> b(n), expected(n), t(n);
  for (int i = 1; i <= n; ++i)
    t[i] = 1.0 + sin(0.37 * i);
  for (int i = 1; i <= n; ++i)
  {
    b[i] = 0.0;
    for (int p = 1; p <= A.Length(i); ++p)
      b[i] += A.Values(i)[p] * t[A.Indices(i)[p]];
  }
  long long entries = 0;
  uint64_t twoFactorPeak = 0;
  TwoFactorSolve(A, fill, b, expected, entries, twoFactorPeak);
  double largest = 0.0;
  for (int i = 1; i <= n; ++i)
    largest = std::max(largest, fabs(expected[i]));
  std::vector<double> first;
  for (int threads : {1, 2, 8})
  {
    SCOPED_TRACE(std::string(name) + " n " + std::to_string(n) + " threads " +
                 std::to_string(threads));
    CSRMatrix<double> matrix(n, n);
    for (int i = 1; i <= n; ++i)
    {
      matrix.AllocateRow(i, A.Length(i));
      for (int p = 1; p <= A.Length(i); ++p)
      {
        matrix.Indices(i)[p] = A.Indices(i)[p];
        matrix.Values(i)[p] = A.Values(i)[p];
      }
    }
    Vector<double> x(n), rhs(n);
    Vector<bool> fixed(n);
    for (int i = 1; i <= n; ++i)
    {
      x[i] = 0.0;
      rhs[i] = b[i];
      fixed[i] = false;
    }
    const uint64_t held = Memory::allocated.load();
    Memory::peak.store(held);
    uint64_t peak = 0;
    {
      DirectSolver<Policy> solver(matrix, x, rhs, fixed, threads);
      ASSERT_TRUE(solver.Analyse());
      solver.Factorize();
      solver.PrepareRightHandSide();
      EXPECT_TRUE(solver.Calculate());
      peak = Memory::peak.load() - held;
      // The analysis counts nnz(L) of the exact pattern.
      ASSERT_NE(solver.Factors().fronts, nullptr);
      EXPECT_EQ(solver.Factors().fronts->Statistics().columnEntries, entries);
    }
    // Different rounding moves an answer by up to about cond(A)·ε: on the well-conditioned grids
    // that stays below 1e-12; on any matrix the answer must be backward stable,
    // ‖b − A·x‖∞ ≤ 1e-15·(‖A‖∞·‖x‖∞ + ‖b‖∞).
    double difference = 0.0, residual = 0.0, normA = 0.0, normX = 0.0, normB = 0.0;
    for (int i = 1; i <= n; ++i)
    {
      difference = std::max(difference, fabs(x[i] - expected[i]));
      double r = b[i], rowSum = 0.0;
      for (int p = 1; p <= A.Length(i); ++p)
      {
        r -= A.Values(i)[p] * x[A.Indices(i)[p]];
        rowSum += fabs(A.Values(i)[p]);
      }
      residual = std::max(residual, fabs(r));
      normA = std::max(normA, rowSum);
      normX = std::max(normX, fabs(x[i]));
      normB = std::max(normB, fabs(b[i]));
    }
    EXPECT_LE(residual, 1e-15 * (normA * normX + normB));
    if (grid)
    {
      EXPECT_LE(difference, 1e-12 * largest) << "the factorization by fronts moved the answer";
    }
    if (first.empty())
      first = Values(x);
    else
      EXPECT_EQ(Values(x), first) << "the answer depends on the thread count";
    // On systems of some size one copy of L takes less than two; tiny ones are all analysis.
    // (LU holds both factors either way.)
    if (grid && Policy::symmetric)
    {
      EXPECT_LT(peak, twoFactorPeak * 4 / 5);
    }
  }
}
}

// Every direct method factors by fronts: answers within rounding of the factors filled by rows
// (the incomplete factorizations' fill, complete here), backward stable, the same bits on every
// thread count, and for Cholesky and LDLᵀ one copy of L in less memory; on shared matrices and
// Poisson grids, and for LU on an upwinded (unsymmetric) grid as well.
TEST(DirectSolvers, DirectSolversFactorByFrontsWithinRoundingOfTheRowFill)
{
  LogCapture quiet(0);
  // A matrix file, or a grid of k points per side in 2 or 3 dimensions (Poisson, upwinded by
  // `wind` in the lower neighbours).
  struct Case
  {
    const char* name;
    int k, dimensions;
    double wind;
  };
  for (const Case& c : {Case{"bcsstk13.mtx", 0, 0, 0.0}, Case{"494_bus.mtx", 0, 0, 0.0},
                        Case{"Poisson 2D", 40, 2, 0.0}, Case{"Poisson 3D", 14, 3, 0.0},
                        Case{"Convection 2D", 40, 2, 0.5}, Case{"Convection 3D", 12, 3, 0.5}})
  {
    CSRMatrix<double> original;
    if (c.k == 0)
      FillFromSystem(original, ReadMatrixMarket(SharedMatrix(c.name)));
    else
      PoissonGrid(original, c.k, c.dimensions);
    for (int i = 1; i <= original.Rows(); ++i)
      for (int p = 1; p <= original.Length(i); ++p)
        if (original.Indices(i)[p] < i)
          original.Values(i)[p] -= c.wind;
        else if (original.Indices(i)[p] == i)
          original.Values(i)[p] += c.wind * c.dimensions;
    const int n = original.Rows();
    CSRMatrix<double> A(n, n);
    Vector<int> permutation, inverse;
    FindNestedDissectionOrdering(original, permutation, inverse);
    Reorder(permutation, inverse, original, A, 2);
    if (c.wind == 0.0)
    {
      ExpectFrontsAnswer<CholeskyPolicy>((std::string(c.name) + " Cholesky").c_str(), A,
                                         RowFill::Cholesky, c.k > 0);
      ExpectFrontsAnswer<LDLTPolicy>((std::string(c.name) + " LDLT").c_str(), A, RowFill::LDLT,
                                     c.k > 0);
    }
    ExpectFrontsAnswer<LUPolicy>((std::string(c.name) + " LU").c_str(), A, RowFill::LU, c.k > 0);
  }
}

namespace
{
// One build through a DirectAnalysis as the server does it (order afresh or reuse), then a solve
// of b = A·1; the answer in the client's numbering.
std::vector<double> AnalysedSolve(DirectAnalysis& analysis, Type type, const CSRMatrix<double>& A,
                                  bool fresh, int threads)
{
  const int n = A.Rows();
  Vector<double> x(n), b(n);
  Vector<bool> fixed(n);
  for (int i = 1; i <= n; ++i)
  {
    x[i] = 0.0;
    fixed[i] = i % 17 == 5;
    double sum = 0.0;
    for (int p = 1; p <= A.Length(i); ++p)
      sum += A.Values(i)[p];
    b[i] = sum;
    if (fixed[i])
      x[i] = 1.0;
  }
  analysis.Resize(n);
  analysis.Prepare(A, x, fixed, fresh || !analysis.Fits(A, fixed), threads,
                   DirectFillOrdering(static_cast<int>(type)));
  const SolverParameters<double> parameters(static_cast<int>(type), threads, 1e-8, 100, 0, 1, 0.0);
  auto solver = CreateSolver(parameters, analysis);
  EXPECT_NE(solver, nullptr);
  if (solver == nullptr)
    return {};
  analysis.Keep(A, fixed);
  analysis.PermuteRightHandSide(b, x, threads);
  solver->PrepareRightHandSide();
  EXPECT_TRUE(solver->Calculate()) << type;
  analysis.RestoreSolution(x, threads);
  return Values(x);
}
}

// A kept pattern serves the next build of the same pattern whichever direct method built it, each
// method with fronts of its own kind (LU with an ordering of its own, found afresh after the
// others), and every reusing build answers with the bits of a fresh one.
TEST(DirectSolvers, KeptPatternServesEveryDirectMethodAsAFreshBuild)
{
  LogCapture quiet(0);
  CSRMatrix<double> A;
  FillFromSystem(A, ReadMatrixMarket(SharedMatrix("494_bus.mtx")));
  const int n = A.Rows();
  DirectAnalysis analysis;
  for (Type type : {Cholesky, LU, LDLT, Cholesky, LU, LU, LDLT})
    for (int threads : {1, 2})
    {
      DirectAnalysis fresh;
      const std::vector<double> expected = AnalysedSolve(fresh, type, A, true, threads);
      const std::vector<double> reused = AnalysedSolve(analysis, type, A, false, threads);
      ASSERT_EQ(reused.size(), static_cast<size_t>(n));
      ASSERT_EQ(expected.size(), reused.size());
      EXPECT_EQ(memcmp(expected.data(), reused.data(), sizeof(double) * n), 0)
        << "type " << type << " threads " << threads;
      ASSERT_NE(analysis.Factors().fronts, nullptr);
      EXPECT_EQ(analysis.Factors().fronts->Kind(),
                type == LU ? FrontalKind::LU : FrontalKind::LDLT)
        << "type " << type;
    }
}

// On fronts far larger than the small-front kernels take, Cholesky of an indefinite matrix
// (a 3D Poisson grid shifted by −I) still warns and answers NaN; LDLᵀ, whose pivots in order are
// not zero there, answers it.
TEST(DirectSolvers, CholeskyOfAnIndefiniteGridFailsWhereLDLTSolves)
{
  CSRMatrix<double> original;
  PoissonGrid(original, 12, 3);
  const int n = original.Rows();
  for (int i = 1; i <= n; ++i)
    for (int p = 1; p <= original.Length(i); ++p)
      if (original.Indices(i)[p] == i)
        original.Values(i)[p] -= 1.0;
  CSRMatrix<double> A(n, n);
  Vector<int> permutation, inverse;
  {
    LogCapture quiet(0);
    FindNestedDissectionOrdering(original, permutation, inverse);
  }
  Reorder(permutation, inverse, original, A, 2);
  for (Type type : {Cholesky, LDLT})
  {
    Vector<double> x(n), b(n);
    Vector<bool> fixed(n);
    for (int i = 1; i <= n; ++i)
    {
      x[i] = 0.0;
      b[i] = 1.0;
      fixed[i] = false;
    }
    LogCapture log;
    auto solver = MakeSolver(type, A, x, b, fixed, 2);
    solver->PrepareRightHandSide();
    const bool valid = solver->Calculate();
    const std::string text = log.Raw();
    bool finite = true;
    for (int i = 1; i <= n; ++i)
      finite = finite && std::isfinite(x[i]);
    if (type == Cholesky)
    {
      EXPECT_FALSE(valid);
      EXPECT_FALSE(finite);
      EXPECT_NE(text.find("-[Warning] The matrix is not positive definite: "), std::string::npos)
        << text;
    }
    else
    {
      EXPECT_TRUE(valid) << text;
      EXPECT_EQ(text.find("[Warning]"), std::string::npos) << text;
    }
  }
}

// Memory::Exception from any allocation of a build as the server runs it (ordering, copies,
// analysis by fronts, factorization, solve) leaves it, and nothing stays allocated.
TEST(DirectSolvers, AllocationFailuresOfTheSymmetricBuildPropagateWithoutLeaks)
{
  LogCapture quiet(0);
  CSRMatrix<double> A;
  PoissonGrid(A, 7, 3);
  const int n = A.Rows();
  for (Type type : {Cholesky, LDLT})
    for (int threads : {1, 2})
    {
      const int failures = SweepAllocationFailures([&](long successes) {
        Vector<double> x(n), b(n);
        Vector<bool> fixed(n);
        for (int i = 1; i <= n; ++i)
        {
          x[i] = 0.0;
          b[i] = 1.0;
          fixed[i] = i % 50 == 3;
        }
        DirectAnalysis analysis;
        Memory::FailAfter(successes);
        analysis.Resize(n);
        analysis.Prepare(A, x, fixed, true, threads);
        std::unique_ptr<Solver<double>> solver;
        if (type == Cholesky)
        {
          auto* direct = new CholeskySolver(analysis.Matrix(), analysis.Solution(),
                                            analysis.RightHandSide(), analysis.FixedEquations(),
                                            threads, &analysis.Factors());
          if (direct == nullptr) // the solvers' operator new answers an exhausted heap so
            throw Memory::Exception();
          solver.reset(direct);
          ASSERT_TRUE(direct->Analyse());
          direct->Factorize();
        }
        else
        {
          auto* direct = new LDLTSolver(analysis.Matrix(), analysis.Solution(),
                                        analysis.RightHandSide(), analysis.FixedEquations(),
                                        threads, &analysis.Factors());
          if (direct == nullptr)
            throw Memory::Exception();
          solver.reset(direct);
          ASSERT_TRUE(direct->Analyse());
          direct->Factorize();
        }
        analysis.PermuteRightHandSide(b, x, threads);
        solver->PrepareRightHandSide();
        EXPECT_TRUE(solver->Calculate());
      });
      EXPECT_GT(failures, 20) << "type " << type << " threads " << threads;
    }
}

// Cholesky and LDLᵀ factor the order they are given: the arrowhead of order 65536 with its dense
// row first has a dense factor of 2^31 + 2^15 entries. Under a memory limit the factorization
// ends with Memory::Exception, and the log names the factors' true size in the analysis and in
// the refused request (8 bytes an entry), with the few bytes held beside it.
TEST(DirectSolvers, FactorsPastTwoToThe31AreNamedAtTheirTrueSize)
{
  const int n = 65536;
  const long long entries = 1ll * n * (n + 1) / 2;
  for (Type type : {Cholesky, LDLT})
  {
    SCOPED_TRACE(type == Cholesky ? "Cholesky" : "LDLT");
    EntryRows rows(n);
    for (int j = 1; j <= n; ++j)
      rows[0].push_back({j, j == 1 ? n : 1.0});
    for (int i = 2; i <= n; ++i)
      rows[i - 1] = {{1, 1.0}, {i, 2.0}};
    CSRMatrix<double> A(n, n);
    FillRows(A, rows);
    Vector<double> x(n), b(n);
    Vector<bool> fixed(n);
    for (int i = 1; i <= n; ++i)
    {
      x[i] = 0.0;
      b[i] = 1.0;
      fixed[i] = false;
    }
    LogCapture log(1);
    std::unique_ptr<Solver<double>> solver;
    const uint64_t limit = Memory::allocated.load() + (256 << 20);
    {
      struct Limit
      {
        explicit Limit(uint64_t bytes) { Memory::SetLimit(bytes); }
        ~Limit() { Memory::SetLimit(0); }
      } under(limit);
      if (type == Cholesky)
      {
        auto* direct = new CholeskySolver(A, x, b, fixed, 2);
        solver.reset(direct);
        ASSERT_TRUE(direct->Analyse());
        EXPECT_THROW(direct->Factorize(), Memory::Exception);
      }
      else
      {
        auto* direct = new LDLTSolver(A, x, b, fixed, 2);
        solver.reset(direct);
        ASSERT_TRUE(direct->Analyse());
        EXPECT_THROW(direct->Factorize(), Memory::Exception);
      }
    }
    const std::string text = log.Text();
    EXPECT_TRUE(Contains(text, "-nnz(L):  " + std::to_string(entries) + "\n")) << text;
    EXPECT_TRUE(Contains(text, "-Fronts:  1 supernodes, largest front 65536, " +
                                 std::to_string(entries) + " factor entries, "))
      << text;
    const std::string request =
      "-Out of memory: a block of " + std::to_string(8 * entries) + " bytes was asked for with ";
    ASSERT_TRUE(Contains(text, request)) << text;
    const long long held = atoll(text.c_str() + text.find(request) + request.size());
    EXPECT_GT(held, 0);
    EXPECT_LT(held, static_cast<long long>(limit));
  }
}
