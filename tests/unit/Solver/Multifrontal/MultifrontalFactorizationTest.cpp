#include <gtest/gtest.h>

#include <math.h>
#include <metis.h>
#include <string.h>

#include <functional>
#include <ostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "AllocationSweep.h"
#include "Basic/Memory.h"
#include "SparseSystem.h"
#include "Solver/Multifrontal/MultifrontalFactorization.h"

using namespace kestrolin;

namespace
{
using Rows = std::vector<std::map<int, double>>; // per row: column → value, 0-based

// A matrix in compressed rows, 0-based, owning what SparseRows views.
struct Matrix
{
  int n = 0;
  std::vector<int> start{0}, column;
  std::vector<double> value;
  std::vector<int> partner; // empty: none

  explicit Matrix(const Rows& rows = Rows()) : n(static_cast<int>(rows.size()))
  {
    for (const auto& row : rows)
    {
      for (const auto& entry : row)
      {
        column.push_back(entry.first);
        value.push_back(entry.second);
      }
      start.push_back(static_cast<int>(column.size()));
    }
  }

  SparseRows View() const
  {
    SparseRows view;
    view.n = n;
    view.start = start.data();
    view.column = column.data();
    view.value = value.data();
    return view;
  }

  Rows ToRows() const
  {
    Rows rows(n);
    for (int i = 0; i < n; ++i)
      for (int p = start[i]; p < start[i + 1]; ++p)
        rows[i][column[p]] = value[p];
    return rows;
  }

  std::vector<double> Multiply(const std::vector<double>& x) const
  {
    std::vector<double> y(n, 0.0);
    for (int i = 0; i < n; ++i)
      for (int p = start[i]; p < start[i + 1]; ++p)
        y[i] += value[p] * x[column[p]];
    return y;
  }

  double RelativeResidual(const std::vector<double>& x, const std::vector<double>& b) const
  {
    const std::vector<double> Ax = Multiply(x);
    double r = 0.0, s = 0.0;
    for (int i = 0; i < n; ++i)
    {
      r += (b[i] - Ax[i]) * (b[i] - Ax[i]);
      s += b[i] * b[i];
    }
    return s > 0 ? sqrt(r / s) : sqrt(r);
  }
};

// Grid operator on k^dimensions points: diagonal `centre`, per direction d the weight minus[d]
// towards the lower neighbour and plus[d] towards the higher one.
Rows Stencil(int k, int dimensions, double centre, const double* minus, const double* plus)
{
  int n = 1, stride[3] = {1, 1, 1};
  for (int d = 0; d < dimensions; ++d)
  {
    stride[d] = n;
    n *= k;
  }
  Rows rows(n);
  for (int i = 0; i < n; ++i)
  {
    rows[i][i] = centre;
    for (int d = 0; d < dimensions; ++d)
    {
      const int position = (i / stride[d]) % k;
      if (position > 0)
        rows[i][i - stride[d]] = minus[d];
      if (position < k - 1)
        rows[i][i + stride[d]] = plus[d];
    }
  }
  return rows;
}

Rows Poisson(int k, int dimensions)
{
  const double off[3] = {-1.0, -1.0, -1.0};
  return Stencil(k, dimensions, 2.0 * dimensions, off, off);
}

// Upwinded convection–diffusion on a k×k grid: nonsymmetric values, symmetric pattern.
Rows ConvectionDiffusion(int k)
{
  const double minus[2] = {-1.0 - 30.0 / k, -1.0 - 10.0 / k}, plus[2] = {-1.0, -1.0};
  return Stencil(k, 2, 4.0 + 40.0 / k, minus, plus);
}

// Symmetric permutation: row and column i of the result are row and column order[i] of rows.
Rows Permuted(const Rows& rows, const std::vector<int>& order)
{
  const int n = static_cast<int>(rows.size());
  std::vector<int> inverse(n);
  for (int i = 0; i < n; ++i)
    inverse[order[i]] = i;
  Rows result(n);
  for (int i = 0; i < n; ++i)
    for (const auto& entry : rows[order[i]])
      result[i][inverse[entry.first]] = entry.second;
  return result;
}

// Nested-dissection order of the pattern of A + Aᵀ (METIS).
std::vector<int> NestedDissection(const Rows& rows)
{
  idx_t n = static_cast<idx_t>(rows.size());
  std::vector<std::map<int, int>> graph(n);
  for (int i = 0; i < n; ++i)
    for (const auto& entry : rows[i])
      if (entry.first != i)
      {
        graph[i][entry.first] = 1;
        graph[entry.first][i] = 1;
      }
  std::vector<idx_t> start{0}, adjacency;
  for (const auto& row : graph)
  {
    for (const auto& entry : row)
      adjacency.push_back(entry.first);
    start.push_back(static_cast<idx_t>(adjacency.size()));
  }
  std::vector<idx_t> order(n), inverse(n);
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  EXPECT_EQ(METIS_NodeND(&n, start.data(), adjacency.data(), nullptr, options, order.data(),
                         inverse.data()),
            METIS_OK);
  return std::vector<int>(order.begin(), order.end());
}

Matrix Ordered(const Rows& rows) { return Matrix(Permuted(rows, NestedDissection(rows))); }

// Random nonsymmetric pattern, diagonally dominant: a fill pattern A + Aᵀ ≠ pattern of A.
Matrix RandomUnsymmetric(int n, int perRow, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, n - 1);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  Rows rows(n);
  for (int i = 0; i < n; ++i)
  {
    rows[i][i] = perRow + 1.0;
    for (int e = 0; e < perRow; ++e)
      rows[i][pick(random)] += value(random);
  }
  return Matrix(rows);
}

// Pairs (2p, 2p + 1) coupled by large entries off the diagonal and zero diagonal entries, the
// pairs linked by a weak 2D Laplacian: solvable only by pivoting inside the pairs.
Matrix ZeroDiagonalPairs(int k, bool symmetric)
{
  const Rows grid = Poisson(k, 2);
  const int pairs = static_cast<int>(grid.size());
  Rows rows(2 * pairs);
  for (int p = 0; p < pairs; ++p)
    for (const auto& entry : grid[p])
      if (entry.first != p)
      {
        rows[2 * p][2 * entry.first] = 0.1 * entry.second;
        rows[2 * p + 1][2 * entry.first + 1] = 0.1 * entry.second;
      }
  for (int p = 0; p < pairs; ++p)
  {
    rows[2 * p][2 * p] = 0.0;
    rows[2 * p + 1][2 * p + 1] = 0.0;
    rows[2 * p][2 * p + 1] = 4.0 + (p % 3);
    rows[2 * p + 1][2 * p] = symmetric ? 4.0 + (p % 3) : -3.0 - (p % 5);
  }
  // Keep the pairs adjacent under a nested-dissection order of the pairs.
  const std::vector<int> pairOrder = NestedDissection(grid);
  std::vector<int> order(2 * pairs);
  for (int p = 0; p < pairs; ++p)
  {
    order[2 * p] = 2 * pairOrder[p];
    order[2 * p + 1] = 2 * pairOrder[p] + 1;
  }
  Matrix matrix(Permuted(rows, order));
  matrix.partner.resize(2 * pairs);
  for (int p = 0; p < pairs; ++p)
  {
    matrix.partner[2 * p] = 2 * p + 1;
    matrix.partner[2 * p + 1] = 2 * p;
  }
  return matrix;
}

// [[K, Cᵀ], [C, 0]] with K the 2D Laplacian on k×k and one constraint per `every` unknowns of K,
// each tying two neighbouring unknowns with weights `weight` and −weight/2; each constraint
// stands just before its first unknown.
Matrix SaddlePoint(int k, int every, double weight = 1.0)
{
  const Rows K = Permuted(Poisson(k, 2), NestedDissection(Poisson(k, 2)));
  const int nK = static_cast<int>(K.size());
  std::vector<int> place(nK); // of K's unknowns in the system
  std::vector<int> constraintOf(nK, -1);
  int n = 0;
  for (int i = 0; i < nK; ++i)
  {
    if (i % every == 0 && i + 1 < nK)
      constraintOf[i] = n++;
    place[i] = n++;
  }
  Rows rows(n);
  Matrix matrix;
  std::vector<int> partner(n, -1);
  for (int i = 0; i < nK; ++i)
    for (const auto& entry : K[i])
      rows[place[i]][place[entry.first]] = entry.second;
  for (int i = 0; i < nK; ++i)
    if (constraintOf[i] >= 0)
    {
      const int c = constraintOf[i];
      // The second unknown: a neighbour of i in K, else the next one.
      int other = i + 1;
      for (const auto& entry : K[i])
        if (entry.first != i)
          other = entry.first;
      rows[c][place[i]] = rows[place[i]][c] = weight;
      rows[c][place[other]] = rows[place[other]][c] = -0.5 * weight;
      rows[c][c] = 0.0;
      partner[c] = place[i];
      partner[place[i]] = c;
    }
  matrix = Matrix(rows);
  matrix.partner = partner;
  return matrix;
}

// The 2D Laplacian without Dirichlet boundary (rows sum to zero): singular.
Matrix Neumann(int k)
{
  Rows rows = Poisson(k, 2);
  for (int i = 0; i < static_cast<int>(rows.size()); ++i)
  {
    double sum = 0.0;
    for (const auto& entry : rows[i])
      if (entry.first != i)
        sum += entry.second;
    rows[i][i] = -sum;
  }
  return Matrix(rows);
}

std::vector<double> TrueSolution(int n)
{
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i)
    x[i] = 1.0 + 0.5 * sin(0.37 * i) + 0.01 * (i % 7);
  return x;
}

struct Case
{
  std::string name;
  std::function<Matrix()> make;
  FrontalKind kind;
};

std::string Name(const testing::TestParamInfo<Case>& info) { return info.param.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SolvesSystems : public testing::TestWithParam<Case>
{
};

// b = A·x_true is solved to working accuracy, with no pivot perturbed.
TEST_P(SolvesSystems, ToTheTrueSolution)
{
  const Matrix A = GetParam().make();
  MultifrontalFactorization factorization(GetParam().kind);
  factorization.Analyse(A.View(), A.partner.empty() ? nullptr : A.partner.data(), 2);
  factorization.Factorize(A.View(), 1e-14, 2);
  EXPECT_EQ(factorization.Statistics().perturbedPivots, 0);
  const std::vector<double> xTrue = TrueSolution(A.n);
  const std::vector<double> b = A.Multiply(xTrue);
  std::vector<double> x(A.n);
  factorization.Solve(b.data(), x.data(), 2);
  EXPECT_LT(A.RelativeResidual(x, b), 1e-12);
  double error = 0.0;
  for (int i = 0; i < A.n; ++i)
    error = std::max(error, fabs(x[i] - xTrue[i]));
  EXPECT_LT(error, 1e-8);
  // Solving in place gives the same answer.
  std::vector<double> inPlace = b;
  factorization.Solve(inPlace.data(), inPlace.data(), 1);
  EXPECT_EQ(inPlace, x);
}

INSTANTIATE_TEST_SUITE_P(
    Multifrontal, SolvesSystems,
    testing::Values(
        Case{"Poisson2DLU", [] { return Ordered(Poisson(30, 2)); }, FrontalKind::LU},
        Case{"Poisson2DLDLT", [] { return Ordered(Poisson(30, 2)); }, FrontalKind::LDLT},
        Case{"Poisson2DNaturalOrderLDLT", [] { return Matrix(Poisson(12, 2)); },
             FrontalKind::LDLT},
        Case{"Poisson3DLU", [] { return Ordered(Poisson(9, 3)); }, FrontalKind::LU},
        Case{"Poisson3DLDLT", [] { return Ordered(Poisson(9, 3)); }, FrontalKind::LDLT},
        Case{"ConvectionDiffusionLU", [] { return Ordered(ConvectionDiffusion(30)); },
             FrontalKind::LU},
        Case{"UnsymmetricPatternLU", [] { return RandomUnsymmetric(300, 3, 7); },
             FrontalKind::LU},
        Case{"ZeroDiagonalPairsLU", [] { return ZeroDiagonalPairs(12, false); }, FrontalKind::LU},
        Case{"ZeroDiagonalPairsLDLT", [] { return ZeroDiagonalPairs(12, true); },
             FrontalKind::LDLT},
        Case{"SaddlePointLDLT", [] { return SaddlePoint(15, 4); }, FrontalKind::LDLT},
        Case{"SaddlePointLU", [] { return SaddlePoint(15, 4); }, FrontalKind::LU},
        Case{"One", [] { return Matrix(Rows{{{0, -3.0}}}); }, FrontalKind::LU},
        Case{"OneLDLT", [] { return Matrix(Rows{{{0, -3.0}}}); }, FrontalKind::LDLT},
        Case{"Dense", [] { return RandomUnsymmetric(12, 40, 3); }, FrontalKind::LU}),
    Name);

// Constraints heavier than K's diagonal need 2×2 pivots with their partners.
TEST(MultifrontalFactorization, SaddlePointUsesTwoByTwoPivots)
{
  const Matrix A = SaddlePoint(10, 3, 20.0);
  MultifrontalFactorization factorization(FrontalKind::LDLT);
  factorization.Analyse(A.View(), A.partner.data(), 1);
  factorization.Factorize(A.View(), 1e-14, 1);
  EXPECT_GT(factorization.Statistics().twoByTwoPivots, 0);
  EXPECT_EQ(factorization.Statistics().perturbedPivots, 0);
  const std::vector<double> b = A.Multiply(TrueSolution(A.n));
  std::vector<double> x(A.n);
  factorization.Solve(b.data(), x.data(), 1);
  EXPECT_LT(A.RelativeResidual(x, b), 1e-12);
}

// Two cliques joined by one entry between the last unknown of the first and the first of the
// second: amalgamation keeps them apart (too many explicit zeros) unless they are partners.
TEST(MultifrontalFactorization, PartnersJoinFrontsAmalgamationKeepsApart)
{
  const int first = 60, n = 320;
  Rows rows(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if ((i < first) == (j < first))
        rows[i][j] = i == j ? 300.0 : 1.0;
  rows[first - 1][first] = rows[first][first - 1] = 2.0;
  const Matrix A(rows);
  std::vector<int> partner(n, -1);
  partner[first - 1] = first;
  partner[first] = first - 1;
  for (FrontalKind kind : {FrontalKind::LU, FrontalKind::LDLT})
  {
    MultifrontalFactorization with(kind), without(kind);
    with.Analyse(A.View(), partner.data(), 1);
    without.Analyse(A.View(), nullptr, 1);
    EXPECT_EQ(without.Statistics().supernodes, 2);
    EXPECT_EQ(with.Statistics().supernodes, 1);
    EXPECT_EQ(with.Statistics().largestFront, n);
    with.Factorize(A.View(), 1e-14, 1);
    const std::vector<double> b = A.Multiply(TrueSolution(n));
    std::vector<double> x(n);
    with.Solve(b.data(), x.data(), 1);
    EXPECT_LT(A.RelativeResidual(x, b), 1e-13);
  }
}

// A singular matrix: the zero pivot is perturbed and counted, the solve returns finite values.
TEST(MultifrontalFactorization, SingularMatrixIsPerturbed)
{
  for (FrontalKind kind : {FrontalKind::LU, FrontalKind::LDLT})
  {
    const Matrix A = Neumann(8);
    MultifrontalFactorization factorization(kind);
    factorization.Analyse(A.View(), nullptr, 1);
    factorization.Factorize(A.View(), 1e-8, 1);
    EXPECT_GT(factorization.Statistics().perturbedPivots, 0);
    std::vector<double> b(A.n, 1.0), x(A.n);
    factorization.Solve(b.data(), x.data(), 1);
    for (double v : x)
      EXPECT_TRUE(std::isfinite(v));
  }
  // A whole zero row and column.
  Rows rows = Poisson(5, 2);
  for (auto& row : rows)
    row.erase(7);
  rows[7].clear();
  rows[7][7] = 0.0;
  const Matrix A(rows);
  MultifrontalFactorization factorization(FrontalKind::LU);
  factorization.Analyse(A.View(), nullptr, 1);
  factorization.Factorize(A.View(), 1e-10, 1);
  EXPECT_EQ(factorization.Statistics().perturbedPivots, 1);
}

TEST(MultifrontalFactorization, EmptySystem)
{
  const Matrix A;
  for (FrontalKind kind : {FrontalKind::LU, FrontalKind::LDLT})
  {
    MultifrontalFactorization factorization(kind);
    factorization.Analyse(A.View(), nullptr, 2);
    factorization.Factorize(A.View(), 1e-14, 2);
    factorization.Solve(nullptr, nullptr, 2);
    EXPECT_EQ(factorization.Statistics().supernodes, 0);
    EXPECT_EQ(factorization.Statistics().factorEntries, 0);
  }
}

// The figures of the analysis for a dense matrix: one front holding everything.
TEST(MultifrontalFactorization, DenseMatrixIsOneFront)
{
  const Matrix A = RandomUnsymmetric(10, 100, 5);
  MultifrontalFactorization lu(FrontalKind::LU), ldlt(FrontalKind::LDLT);
  lu.Analyse(A.View(), nullptr, 1);
  ldlt.Analyse(A.View(), nullptr, 1);
  EXPECT_EQ(lu.Statistics().supernodes, 1);
  EXPECT_EQ(lu.Statistics().largestFront, 10);
  EXPECT_EQ(lu.Statistics().factorEntries, 100);
  EXPECT_EQ(ldlt.Statistics().factorEntries, 55);
  EXPECT_GT(lu.Statistics().flops, ldlt.Statistics().flops);
}

// Factors and solutions are bit-identical for 1 and 2 threads, refactorizing with new values.
TEST(MultifrontalFactorization, ThreadCountDoesNotChangeTheBits)
{
  for (FrontalKind kind : {FrontalKind::LU, FrontalKind::LDLT})
  {
    Matrix A = kind == FrontalKind::LU ? Ordered(ConvectionDiffusion(60)) : Ordered(Poisson(60, 2));
    const std::vector<double> b = A.Multiply(TrueSolution(A.n));
    std::vector<std::vector<double>> solutions;
    for (int threads : {1, 2, 2, 1})
    {
      MultifrontalFactorization factorization(kind);
      factorization.Analyse(A.View(), nullptr, threads);
      factorization.Factorize(A.View(), 1e-14, threads);
      std::vector<double> x(A.n);
      factorization.Solve(b.data(), x.data(), threads);
      solutions.push_back(x);
    }
    for (size_t s = 1; s < solutions.size(); ++s)
      EXPECT_EQ(memcmp(solutions[s].data(), solutions[0].data(), A.n * sizeof(double)), 0);
  }
}

// Rows whose values lie apart, given by rowValue, factor to the same bits as one array.
TEST(MultifrontalFactorization, RowsApartFactorAsOneArray)
{
  for (bool natural : {false, true})
  {
    const Matrix A = natural ? Matrix(Poisson(12, 2)) : Ordered(Poisson(8, 3));
    std::vector<std::vector<double>> rows(A.n);
    std::vector<const double*> rowValue(A.n);
    for (int i = 0; i < A.n; ++i)
    {
      rows[i].assign(A.value.begin() + A.start[i], A.value.begin() + A.start[i + 1]);
      rowValue[i] = rows[i].data();
    }
    SparseRows apart = A.View();
    apart.value = nullptr;
    apart.rowValue = rowValue.data();
    const std::vector<double> b = A.Multiply(TrueSolution(A.n));
    std::vector<std::vector<double>> solutions;
    for (const SparseRows& view : {A.View(), apart})
    {
      MultifrontalFactorization factorization(FrontalKind::LDLT);
      factorization.Analyse(A.View(), nullptr, 1);
      factorization.Factorize(view, 1e-14, 1, FrontPivoting::Positive);
      std::vector<double> x(A.n);
      factorization.Solve(b.data(), x.data(), 1);
      EXPECT_LT(A.RelativeResidual(x, b), 1e-12);
      solutions.push_back(x);
    }
    EXPECT_EQ(memcmp(solutions[0].data(), solutions[1].data(), A.n * sizeof(double)), 0);
  }
}

// A pattern declared symmetric serves as A + Aᵀ: the same fronts and the same bits as the
// pattern built from it.
TEST(MultifrontalFactorization, SymmetricPatternServesAsItIs)
{
  const Matrix A = Ordered(Poisson(9, 3));
  const std::vector<double> b = A.Multiply(TrueSolution(A.n));
  std::vector<std::vector<double>> solutions;
  std::vector<long long> entries;
  for (bool mirrored : {false, true})
  {
    MultifrontalFactorization factorization(FrontalKind::LDLT);
    factorization.Analyse(A.View(), nullptr, 1, mirrored);
    factorization.Factorize(A.View(), 1e-14, 1);
    std::vector<double> x(A.n);
    factorization.Solve(b.data(), x.data(), 1);
    solutions.push_back(x);
    entries.push_back(factorization.Statistics().factorEntries);
  }
  EXPECT_EQ(entries[0], entries[1]);
  EXPECT_EQ(memcmp(solutions[0].data(), solutions[1].data(), A.n * sizeof(double)), 0);
}

// A second Factorize with other values on the analysed pattern uses the new values.
TEST(MultifrontalFactorization, RefactorizesNewValues)
{
  Matrix A = Ordered(ConvectionDiffusion(20));
  MultifrontalFactorization factorization(FrontalKind::LU);
  factorization.Analyse(A.View(), nullptr, 2);
  factorization.Factorize(A.View(), 1e-14, 2);
  for (double& v : A.value)
    v *= 1.0 + 1e-3 * (&v - &A.value[0]) / A.value.size();
  factorization.Factorize(A.View(), 1e-14, 2);
  const std::vector<double> b = A.Multiply(TrueSolution(A.n));
  std::vector<double> x(A.n);
  factorization.Solve(b.data(), x.data(), 2);
  EXPECT_LT(A.RelativeResidual(x, b), 1e-12);
}

// A shared matrix with the identity ordering (no matching): LU with pivoting inside fronts.
TEST(MultifrontalFactorization, SharedMatrixInItsOwnOrder)
{
  const SparseSystem system = ReadMatrixMarket(SharedMatrix("bcsstk13.mtx"));
  Rows rows(system.n);
  for (int i = 0; i < system.n; ++i)
    for (size_t e = 0; e < system.columns[i].size(); ++e)
      rows[i][system.columns[i][e] - 1] += system.values[i][e];
  const Matrix A(rows);
  for (FrontalKind kind : {FrontalKind::LU, FrontalKind::LDLT})
  {
    MultifrontalFactorization factorization(kind);
    factorization.Analyse(A.View(), nullptr, 2);
    factorization.Factorize(A.View(), 1e-14, 2);
    const std::vector<double> b = A.Multiply(TrueSolution(A.n));
    std::vector<double> x(A.n);
    factorization.Solve(b.data(), x.data(), 2);
    EXPECT_LT(A.RelativeResidual(x, b), 1e-10);
  }
}

// Memory::Exception from any allocation leaves Analyse or Factorize, and nothing leaks.
TEST(MultifrontalFactorization, AllocationFailuresPropagate)
{
  const Matrix A = Ordered(ConvectionDiffusion(8));
  for (FrontalKind kind : {FrontalKind::LU, FrontalKind::LDLT})
    for (int threads : {1, 2})
    {
      const int failures = SweepAllocationFailures([&](long successes) {
        MultifrontalFactorization factorization(kind);
        Memory::FailAfter(successes);
        factorization.Analyse(A.View(), nullptr, threads);
        factorization.Factorize(A.View(), 1e-14, threads);
      });
      EXPECT_GT(failures, 10);
    }
}
}
