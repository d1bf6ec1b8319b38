#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "Basic/Memory.h"
#include "Container/CSRMatrix.h"
#include "MultigridFixtures.h"
#include "PreconditionedCG.h"
#include "Solver/Multigrid/Hierarchy.h"

using namespace kestrolin;
using namespace kestrolin::multigrid;
using namespace kestrolin::multigrid::test;

namespace
{
// The 1-based copy of the given rows, as the solvers hold a matrix.
void ToCSR(const Rows& rows, CSRMatrix<double>& A)
{
  const int n = static_cast<int>(rows.size());
  A.Resize(n, n);
  for (int i = 1; i <= n; ++i)
  {
    A.AllocateRow(i, static_cast<int>(rows[i - 1].size()));
    int p = 0;
    for (const auto& entry : rows[i - 1])
    {
      A.Indices(i)[++p] = entry.first + 1;
      A.Values(i)[p] = entry.second;
    }
  }
}

// The V-cycle as a stationary iteration x ← x + M⁻¹·(b − A·x) on 2D Poisson 64² with three or
// more levels contracts the A-norm of the error by a fixed factor well below 1 for both smoothers;
// plain aggregation, whose V-cycle weakens with every level, still contracts.
TEST(VCycle, ConvergesAsStationaryIterationOnTwoDimensionalPoisson)
{
  RowMatrix A;
  FromRows(Poisson2D(64, 64), 64 * 64, A);
  struct Case
  {
    const char* name;
    SmootherKind smoother;
    int degree;
    bool smooth;
    double bound;
  };
  const Case cases[] = {{"Chebyshev 2", SmootherKind::chebyshev, 2, true, 0.3},
                        {"Chebyshev 3", SmootherKind::chebyshev, 3, true, 0.3},
                        {"Jacobi 2", SmootherKind::jacobi, 2, true, 0.4},
                        {"plain, Chebyshev 3", SmootherKind::chebyshev, 3, false, 0.9}};
  for (const Case& c : cases)
  {
    HierarchyOptions options;
    options.coarseRows = 40;
    options.smoother = c.smoother;
    options.degree = c.degree;
    options.coarsening.smooth = c.smooth;
    Hierarchy hierarchy;
    hierarchy.Build(1, A, options);
    ASSERT_GE(hierarchy.Levels(), 3) << c.name;
    EXPECT_TRUE(hierarchy.CoarseExact()) << c.name;
    VCycle cycle;
    cycle.Setup(hierarchy);
    const int n = A.rows;
    std::vector<double> x = RandomVector(n, 7), z(n);
    double previous = sqrt(Dot(x, Times(A, x))), rate = 0.0;
    for (int k = 0; k < 10; ++k)
    {
      std::vector<double> r = Times(A, x);
      for (double& v : r)
        v = -v;
      cycle.Apply(r.data(), z.data());
      for (int i = 0; i < n; ++i)
        x[i] += z[i];
      const double energy = sqrt(Dot(x, Times(A, x)));
      rate = energy / previous;
      previous = energy;
    }
    EXPECT_LT(rate, c.bound) << c.name << " on " << hierarchy.Levels() << " levels";
  }
}

// x·M⁻¹y = y·M⁻¹x and y·M⁻¹y > 0 on random vectors, for each smoother, plain aggregation, and a
// coarsest level left to the smoother; on a matrix with a varying diagonal.
TEST(VCycle, IsSymmetricPositive)
{
  Rows rows = Poisson2D(40, 30);
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i][static_cast<int>(i)] += 0.25 * static_cast<double>(i % 5);
  RowMatrix A;
  FromRows(rows, static_cast<int>(rows.size()), A);
  const int n = A.rows;
  for (int variant = 0; variant < 4; ++variant)
  {
    HierarchyOptions options;
    options.coarseRows = 30;
    options.smoother = variant == 1 ? SmootherKind::jacobi : SmootherKind::chebyshev;
    options.coarsening.smooth = variant != 2;
    if (variant == 3)
      options.denseRows = 0;
    Hierarchy hierarchy;
    hierarchy.Build(1, A, options);
    EXPECT_GE(hierarchy.Levels(), 3) << "variant " << variant;
    EXPECT_EQ(variant != 3, hierarchy.CoarseExact()) << "variant " << variant;
    VCycle cycle;
    cycle.Setup(hierarchy);
    const std::vector<double> x = RandomVector(n, 1), y = RandomVector(n, 2);
    std::vector<double> Mx(n), My(n);
    cycle.Apply(x.data(), Mx.data());
    cycle.Apply(y.data(), My.data());
    EXPECT_NEAR(Dot(x, My), Dot(y, Mx), 1e-12 * fabs(Dot(x, My))) << "variant " << variant;
    EXPECT_GT(Dot(x, Mx), 0.0) << "variant " << variant;
    EXPECT_GT(Dot(y, My), 0.0) << "variant " << variant;
  }
}

// CG preconditioned by one V-cycle reaches 1e-8 in at most 15 steps on 2D Poisson 128² and 3D
// Poisson 24³, the latter built from the 1-based matrix; the figures describe the levels.
TEST(VCycle, PreconditionsConjugateGradients)
{
  struct Case
  {
    const char* name;
    Rows rows;
  };
  const Case cases[] = {{"2D 128^2", Poisson2D(128, 128)}, {"3D 24^3", Poisson3D(24)}};
  for (int c = 0; c < 2; ++c)
  {
    const Rows& rows = cases[c].rows;
    const int n = static_cast<int>(rows.size());
    RowMatrix A;
    FromRows(rows, n, A);
    Hierarchy hierarchy;
    CSRMatrix<double> csr;
    if (c == 0)
    {
      hierarchy.Build(1, A);
    }
    else
    {
      ToCSR(rows, csr);
      hierarchy.Build(1, csr);
      EXPECT_TRUE(Identical(A, hierarchy.Operator(0))) << cases[c].name;
    }
    ASSERT_GE(hierarchy.Levels(), 2) << cases[c].name;
    EXPECT_EQ(n, hierarchy.Rows(0));
    EXPECT_EQ(A.Entries(), hierarchy.Entries(0));
    double complexity = 0.0;
    for (int l = 0; l < hierarchy.Levels(); ++l)
    {
      complexity += static_cast<double>(hierarchy.Entries(l)) / A.Entries();
      if (l > 0)
      {
        EXPECT_LE(hierarchy.Rows(l), 0.8 * hierarchy.Rows(l - 1)) << cases[c].name;
      }
    }
    EXPECT_LE(hierarchy.Rows(hierarchy.Levels() - 1), 1000) << cases[c].name;
    EXPECT_DOUBLE_EQ(complexity, hierarchy.OperatorComplexity()) << cases[c].name;
    EXPECT_GT(hierarchy.SetupSeconds(), 0.0);
    EXPECT_EQ(DenseSolver::cholesky, hierarchy.CoarseSolver().Method()) << cases[c].name;
    // The memory figure holds the coarse operators (and the copy of a 1-based fine matrix), every
    // P and R, the dense factor, and at most four vectors' worth of smoother work per level.
    long long operators = 0, allRows = 0;
    for (int l = 0; l < hierarchy.Levels(); ++l)
    {
      allRows += hierarchy.Rows(l);
      if (l > 0 || c == 1)
        operators += hierarchy.Operator(l).Bytes();
      if (l + 1 < hierarchy.Levels())
        operators += hierarchy.Prolongator(l).Bytes() + hierarchy.Restrictor(l).Bytes();
    }
    const long long word = static_cast<long long>(sizeof(double));
    const long long coarsest = hierarchy.Rows(hierarchy.Levels() - 1);
    const long long fixed = operators + coarsest * coarsest * word;
    EXPECT_GE(hierarchy.Bytes(), fixed + allRows * word) << cases[c].name;
    EXPECT_LE(hierarchy.Bytes(), fixed + 4 * (allRows + 4 * hierarchy.Levels()) * word)
      << cases[c].name;
    VCycle cycle;
    cycle.Setup(hierarchy);
    const std::vector<double> b = RandomVector(n, 3);
    std::vector<double> x;
    const int steps = PreconditionedCG(A, cycle, b, 1e-8, 40, x);
    EXPECT_LE(steps, 15) << cases[c].name;
    std::vector<double> r = Times(A, x);
    for (int i = 0; i < n; ++i)
      r[i] = b[i] - r[i];
    EXPECT_LE(sqrt(Dot(r, r)), 1e-8 * sqrt(Dot(b, b))) << cases[c].name;
  }
}

// A level small enough, or one that does not coarsen (a diagonal matrix: every node isolated),
// is the only level: the cycle is the exact solve. The 1-based matrix may hold its rows in any
// order.
TEST(VCycle, IsTheExactSolveOnASingleLevel)
{
  Rows diagonal(400);
  for (int i = 0; i < 400; ++i)
    diagonal[i][i] = 1.0 + i % 7;
  struct Case
  {
    const char* name;
    Rows rows;
    int coarseRows;
  };
  const Case cases[] = {{"small Poisson", Poisson2D(20, 20), 1000},
                        {"diagonal", diagonal, 100}};
  for (const Case& c : cases)
  {
    const int n = static_cast<int>(c.rows.size());
    RowMatrix A;
    FromRows(c.rows, n, A);
    CSRMatrix<double> csr;
    ToCSR(c.rows, csr);
    for (int i = 1; i <= n; ++i)  // each row descending
      for (int p = 1, q = csr.Length(i); p < q; ++p, --q)
      {
        std::swap(csr.Indices(i)[p], csr.Indices(i)[q]);
        std::swap(csr.Values(i)[p], csr.Values(i)[q]);
      }
    HierarchyOptions options;
    options.coarseRows = c.coarseRows;
    Hierarchy hierarchy;
    hierarchy.Build(1, csr, options);
    EXPECT_TRUE(Identical(A, hierarchy.Operator(0))) << c.name;
    EXPECT_EQ(1, hierarchy.Levels()) << c.name;
    EXPECT_TRUE(hierarchy.CoarseExact()) << c.name;
    EXPECT_DOUBLE_EQ(1.0, hierarchy.OperatorComplexity()) << c.name;
    VCycle cycle;
    cycle.Setup(hierarchy);
    const std::vector<double> r = RandomVector(n, 8);
    std::vector<double> z(n);
    cycle.Apply(r.data(), z.data());
    const std::vector<double> Az = Times(A, z);
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(r[i], Az[i], 1e-12) << c.name << ", row " << i;
  }
}

// One and two threads build the same levels and the same coarse factor, and their V-cycles give
// the same bits, on 2D Poisson with either smoother and on 3D Poisson (grown aggregates);
// applying a cycle allocates nothing.
TEST(VCycle, IsBitIdenticalForOneAndTwoThreads)
{
  RowMatrix plane, cube;
  FromRows(Poisson2D(300, 200), 300 * 200, plane);
  FromRows(Poisson3D(40), 40 * 40 * 40, cube);
  struct Case
  {
    const RowMatrix* A;
    SmootherKind kind;
  };
  for (const Case& c : {Case{&plane, SmootherKind::chebyshev}, Case{&plane, SmootherKind::jacobi},
                        Case{&cube, SmootherKind::chebyshev}})
  {
    const RowMatrix& A = *c.A;
    const int n = A.rows;
    HierarchyOptions options;
    options.smoother = c.kind;
    Hierarchy one, two;
    one.Build(1, A, options);
    two.Build(2, A, options);
    ASSERT_EQ(one.Levels(), two.Levels());
    ASSERT_GE(one.Levels(), 3);
    for (int l = 0; l < one.Levels(); ++l)
    {
      EXPECT_TRUE(Identical(one.Operator(l), two.Operator(l))) << "level " << l;
      if (l + 1 < one.Levels())
      {
        EXPECT_TRUE(Identical(one.Prolongator(l), two.Prolongator(l))) << "level " << l;
        EXPECT_TRUE(Identical(one.Restrictor(l), two.Restrictor(l))) << "level " << l;
      }
    }
    VCycle cycleOne, cycleTwo;
    cycleOne.Setup(one);
    cycleTwo.Setup(two);
    const std::vector<double> r = RandomVector(n, 9);
    std::vector<double> z1(n), z2(n);
    Memory::FailAfter(0);  // an application that allocated would raise Memory::Exception
    for (int k = 0; k < 2; ++k)
    {
      cycleOne.Apply(r.data(), z1.data());
      cycleTwo.Apply(r.data(), z2.data());
    }
    Memory::FailNever();
    EXPECT_EQ(0, memcmp(z1.data(), z2.data(), sizeof(double) * n));
  }
}

// The dense coarse solve on its own: Cholesky for a symmetric positive definite matrix, LU with
// row exchanges for an unsymmetric one and for one with zeros on the diagonal, a zero pivot (a
// singular Laplacian) leaving a finite answer that still solves a consistent system; the factor
// and the solution the same on one and two threads.
TEST(DenseSolver, SolvesSmallSystems)
{
  const int n = 900;
  std::mt19937 random(4);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  // SPD: a 1D Laplacian plus random symmetric couplings, diagonally dominant.
  Rows spd(n), unsymmetric(n), zeroDiagonal(n), neumann(n);
  for (int i = 0; i < n; ++i)
  {
    for (int k = 0; k < 4; ++k)
    {
      const int j = static_cast<int>(random() % n);
      if (j == i)
        continue;
      const double v = value(random);
      spd[i][j] = spd[j][i] = v;
      unsymmetric[i][j] = v;
      unsymmetric[j][i] = value(random);
    }
  }
  for (int i = 0; i < n; ++i)
  {
    spd[i][i] = 12.0;
    unsymmetric[i][i] = 12.0 + value(random);
    // Pairs (2m, 2m+1) coupled only off the diagonal: pivoting must exchange rows.
    const int partner = i ^ 1;
    zeroDiagonal[i][partner] = 1.0 + 0.001 * i;
    if (i + 2 < n)
      zeroDiagonal[i][i + 2] = 0.1 * value(random);
    // 1D Laplacian with free ends: singular, constants in its null space.
    neumann[i][i] = (i == 0 || i == n - 1) ? 1.0 : 2.0;
    if (i > 0)
      neumann[i][i - 1] = -1.0;
    if (i + 1 < n)
      neumann[i][i + 1] = -1.0;
  }
  struct Case
  {
    const char* name;
    const Rows* rows;
    DenseSolver::Kind kind;
    int zeroPivots;
  };
  const Case cases[] = {{"SPD", &spd, DenseSolver::cholesky, 0},
                        {"unsymmetric", &unsymmetric, DenseSolver::lu, 0},
                        {"zero diagonal", &zeroDiagonal, DenseSolver::lu, 0},
                        {"singular Laplacian", &neumann, DenseSolver::cholesky, 1}};
  for (const Case& c : cases)
  {
    RowMatrix A;
    FromRows(*c.rows, n, A);
    // A consistent right-hand side: b = A·x for a random x.
    const std::vector<double> exact = RandomVector(n, 5), b = Times(A, exact);
    DenseSolver one, two;
    one.Factor(1, A);
    two.Factor(2, A);
    EXPECT_EQ(c.kind, one.Method()) << c.name;
    EXPECT_EQ(c.zeroPivots, one.ZeroPivots()) << c.name;
    std::vector<double> x1(n), x2 = b;
    one.Solve(b.data(), x1.data());
    two.Solve(x2.data(), x2.data());  // in place
    EXPECT_EQ(0, memcmp(x1.data(), x2.data(), sizeof(double) * n)) << c.name;
    std::vector<double> r = Times(A, x1);
    double worst = 0.0;
    for (int i = 0; i < n; ++i)
    {
      ASSERT_TRUE(std::isfinite(x1[i])) << c.name << ", row " << i;
      worst = std::max(worst, fabs(r[i] - b[i]));
    }
    EXPECT_LT(worst, 1e-9) << c.name;
  }
}
}
