/*
 * Exercises both forms of SparseApproximateInverse on small matrices whose results can be worked
 * out by hand or checked with dense products. The symmetric form builds a lower triangular factor
 * G and its transpose Gt; the other builds an approximate inverse M by columns and the same values
 * by rows in Q. Two small fixtures own the matrices, fill A on construction and run the build on
 * request, so a test can set up log capture or allocation failures between the two steps. Matrix
 * rows, columns and entry positions count from 1, while the dense tables count from 0.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "Basic/Memory.h"
#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "Solver/Preconditioners/SparseApproximateInverse.h"
#include "Solver/Preconditioners/SymmetricInverseRow.h"

using namespace kestrolin;

namespace
{
using Pattern = std::vector<int>;

// A symmetric positive-definite dense matrix with every entry non-zero.
Dense FullSpd(int n)
{
  // Positive definite because the diagonal dominates: for n = 7 it is at least 9, while the
  // off-diagonal entries of a row add up to at most 1/2 + 1/3 + ... + 1/7, about 1.6.
  Dense a(n, std::vector<double>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      a[i][j] = i == j ? n + 2.0 + i : 1.0 / (1.0 + i + j);
  return a;
}

// Holds A with the two outputs of the symmetric build. Construction only sizes the three matrices
// and fills A; G and Gt have no result until Build has run.
struct SymmetricInverse
{
  explicit SymmetricInverse(const Dense& dense) : A(dense.size(), dense.size()),
    G(dense.size(), dense.size()), Gt(dense.size(), dense.size())
  {
    FillDense(A, dense);
  }
  void Build(double threshold, int level, int threads = 2)
  {
    SparseApproximateInverse(A, G, Gt, threshold, level, threads);
  }
  CSRMatrix<double> A, G, Gt;
};
}

TEST(PowerPreconditionerPattern, DiagonalMatrixGivesTheIdentityPatternAtEveryLevel)
{
  for (int level : {0, 1, 3})
  {
    // The capture must be alive before Build, since the whole log text is compared at the end of
    // the pass.
    LogCapture log;
    SymmetricInverse s({{4, 0, 0}, {0, 9, 0}, {0, 0, 0.25}});
    s.Build(0.0, level);
    for (int i = 1; i <= 3; ++i)
    {
      ASSERT_EQ(PatternOf(s.G, i), Pattern{i});
      ASSERT_EQ(PatternOf(s.Gt, i), Pattern{i});
      // Exact equality is meant: the transpose copies values and does not compute them again.
      EXPECT_EQ(s.G.Values(i)[1], s.Gt.Values(i)[1]);
    }
    // For a diagonal matrix G holds 1/sqrt(a_ii): 4 gives 1/2, 9 gives 1/3 and 0.25 gives 2.
    EXPECT_DOUBLE_EQ(s.G.Values(1)[1], 0.5);
    EXPECT_DOUBLE_EQ(s.G.Values(2)[1], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(s.G.Values(3)[1], 2.0);
    char expected[512];
    // The thresholded matrix counts 0 entries although A stores three, as the diagonal is left out
    // of that count; the pattern still gets its 3 diagonal entries.
    snprintf(expected, sizeof expected,
             "SparseApproximateInverse, threshold = 0.000000e+00, level = %i\n"
             "PowerPreconditionerPattern, threshold = 0.000000e+00, level = %i, factorized = 1\n"
             "Matrix threshoding, nnz(thrA) = 0\n"
             "Pattern calculated, nnz(M) = 3\n"
             "G filled\n"
             "G' filled\n",
             level, level);
    EXPECT_EQ(log.Text(), expected);
  }
}

TEST(SparseApproximateInverse, TwoByTwoExampleHasUnitDiagonalInGAGt)
{
  LogCapture log;
  SymmetricInverse s({{4, 1}, {1, 3}});
  s.Build(0.0, 1);
  ASSERT_EQ(PatternOf(s.G, 2), (Pattern{1, 2}));
  EXPECT_DOUBLE_EQ(s.G.Values(1)[1], 0.5);
  // Row 2 solves A·g = e_2, giving g = (-1/11, 4/11), and divides by the root of its last entry,
  // sqrt(4/11) = 2/sqrt(11). That leaves -1/(2·sqrt(11)) = -1/sqrt(44) and 2/sqrt(11).
  EXPECT_DOUBLE_EQ(s.G.Values(2)[1], -1.0 / sqrt(44.0));
  EXPECT_DOUBLE_EQ(s.G.Values(2)[2], 2.0 / sqrt(11.0));
  const Dense g = ToDense(s.G);
  const Dense product = Multiply(Multiply(g, ToDense(s.A)), TransposeOf(g));
  EXPECT_NEAR(product[0][0], 1.0, 1e-15);
  EXPECT_NEAR(product[1][1], 1.0, 1e-15);
  EXPECT_EQ(ToDense(s.Gt), TransposeOf(g));
}

TEST(SparseApproximateInverse, ClosedFormAgreesWithTheDensePathOnThreeEntries)
{
  CSRMatrix<double> A(4, 4);
  FillDense(A, {{5, 1, 0, 2}, {1, 6, 0, -1}, {0, 0, 1, 0}, {2, -1, 0, 7}});
  // Slot 0 is unused. Equation 3 is skipped, so the solvers must pick the 3 × 3 submatrix by these
  // indices and not take the leading block of A.
  const int s[] = {0, 1, 2, 4};
  // With slot 0 unused, vectors of 3 need 4 places and a triangle of 3 rows, 6 entries, needs 7.
  double closed[4], dense[4], packed[7], factor[7], y[4], x[4];
  SolveInverseRowClosed(A, s, 3, closed);
  SolveInverseRowDense(A, s, 3, dense, packed, factor, y, x);
  for (int k = 1; k <= 3; ++k)
    EXPECT_NEAR(closed[k], dense[k], 1e-15 * fabs(closed[k])) << k;
  // Both solve Â·g = e_3.
  EXPECT_NEAR(5 * closed[1] + 1 * closed[2] + 2 * closed[3], 0.0, 1e-15);
  EXPECT_NEAR(2 * closed[1] - 1 * closed[2] + 7 * closed[3], 1.0, 1e-15);
}

TEST(SparseApproximateInverse, FullPatternIsTheExactInverseFactor)
{
  // With every entry kept and enough levels, G is the inverse Cholesky factor: G·A·Gᵀ = I. Rows
  // 4..7 go through the dense path and make the per-thread scratch grow.
  for (int threads : {1, 2})
  {
    LogCapture log;
    SymmetricInverse s(FullSpd(7));
    s.Build(-1.0, 6, threads);
    const Dense g = ToDense(s.G);
    const Dense product = Multiply(Multiply(g, ToDense(s.A)), TransposeOf(g));
    for (int i = 0; i < 7; ++i)
    {
      // Row i + 1 of a full lower triangle has i + 1 entries, so a dropped column shows here
      // before the product is judged.
      EXPECT_EQ(s.G.Length(i + 1), i + 1);
      for (int j = 0; j < 7; ++j)
        EXPECT_NEAR(product[i][j], i == j ? 1.0 : 0.0, 1e-13) << i << "," << j;
    }
    EXPECT_EQ(ToDense(s.Gt), TransposeOf(g));
  }
}

TEST(SparseApproximateInverse, ResultDoesNotDependOnTheThreadCount)
{
  LogCapture log;
  SymmetricInverse one(Tridiagonal(40, 4.0, -1.0)), two(Tridiagonal(40, 4.0, -1.0));
  one.Build(0.01, 4, 1);
  two.Build(0.01, 4, 2);
  // Compared without a tolerance: sharing rows among threads must not change the arithmetic within
  // a row.
  EXPECT_EQ(ToDense(one.G), ToDense(two.G));
}

TEST(SparseApproximateInverse, AllocationFailuresPropagateWithoutLeaks)
{
  // Taken before any matrix exists. Each pass destroys its fixture, so the counter has to return
  // to this value whether the build threw or finished.
  const uint64_t before = Memory::allocated;
  for (long successes = 0; successes < 120; successes += 3)
  {
    LogCapture log;
    SymmetricInverse s(FullSpd(8));
    // Armed only after the fixture is constructed, so the failure falls inside Build. Raising the
    // count from pass to pass moves the failing allocation further into the build.
    Memory::FailAfter(successes);
    bool failed = false;
    try
    {
      s.Build(-1.0, 3, 2);
    }
    catch (Memory::Exception&)
    {
      failed = true;
    }
    // Failures are switched off before anything else allocates, such as the fixture of the next
    // pass.
    Memory::FailNever();
    // The first build that gets through has no failure points left to try, which ends the loop
    // before its limit.
    if (!failed)
      break;
  }
  EXPECT_EQ(Memory::allocated, before);
}

namespace
{
// Holds A and the two outputs of the nonsymmetric build: M by columns and Q with the same entries
// by rows.
struct NonsymmetricInverse
{
  explicit NonsymmetricInverse(const Dense& dense)
    : A(dense.size(), dense.size()), M(dense.size(), dense.size()), Q(dense.size(), dense.size())
  {
    FillDense(A, dense);
  }
  void Build(int level, int threads = 2) { SparseApproximateInverse(M, A, Q, level, threads); }
  // Σ over A's pattern of (I − A·M)_ij², the quantity the steps reduce column by column.
  double RestrictedResidual()
  {
    // Q stands in for M in the product, so the result is meaningful only after Build has filled
    // both.
    const Dense product = Multiply(ToDense(A), ToDense(Q));
    double sum = 0.0;
    for (int j = 1; j <= M.Columns(); ++j)
      for (int k = 1; k <= M.Length(j); ++k)
      {
        // The sum runs over the entries M stores: j is the column and i the row, and positions
        // outside that pattern do not count.
        const int i = M.Indices(j)[k];
        const double residual = (i == j ? 1.0 : 0.0) - product[i - 1][j - 1];
        sum += residual * residual;
      }
    return sum;
  }
  CSRMatrix<double> A;
  CSCMatrix<double> M;
  CSRMatrix<double> Q;
};

const Dense unsymmetric = {{4, -1, 0, 0, 2},
                           {0.5, 5, -2, 0, 0},
                           {0, 1, 6, -1, 0},
                           {1, 0, 0.25, 3, -1},
                           {0, 0, 0, 2, 4}};
}

TEST(SparseApproximateInverse, NonsymmetricLevelZeroIsScaledTranspose)
{
  NonsymmetricInverse s(unsymmetric);
  s.Build(0);
  const Dense a = unsymmetric;
  const Dense aat = Multiply(a, TransposeOf(a));
  double sumA = 0.0, sumB = 0.0;
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a.size(); ++j)
      if (a[i][j] != 0.0)
      {
        sumA += a[i][j] * a[i][j];
        sumB += aat[i][j] * aat[i][j];
      }
  // This alpha minimizes the sum of (I - alpha·A·Aᵀ)_ij² over the pattern. Setting the derivative
  // to zero gives the trace of A·Aᵀ, which is the sum of a_ij², over the sum of squares of A·Aᵀ on
  // the pattern. It relies on the whole diagonal being in the pattern.
  const double alpha = sumA / sumB;
  const Dense q = ToDense(s.Q);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < a.size(); ++j)
      EXPECT_NEAR(q[i][j], alpha * a[j][i], 1e-15 * alpha * fabs(a[j][i])) << i << "," << j;
  for (int j = 1; j <= 5; ++j)
    for (int k = 1; k <= s.M.Length(j); ++k)
      EXPECT_EQ(s.M.Values(j)[k], alpha * s.A.Values(j)[k]);
}

TEST(SparseApproximateInverse, MinimalResidualStepsReduceTheRestrictedResidual)
{
  // Larger than the residual of level 0, so the first comparison passes and the strict decrease is
  // tested from level 1 on.
  double previous = 1e300;
  for (int level : {0, 1, 2, 5, 20})
  {
    NonsymmetricInverse s(unsymmetric);
    s.Build(level);
    const double residual = s.RestrictedResidual();
    EXPECT_LT(residual, previous) << "level " << level;
    previous = residual;
    // Q is M by rows.
    for (int j = 1; j <= 5; ++j)
      for (int k = 1; k <= s.M.Length(j); ++k)
      {
        const int i = s.M.Indices(j)[k];
        // Column j of M is looked up in row i of Q, and the values must be identical, not merely
        // close.
        EXPECT_EQ(s.Q.Values(i)[s.Q.FindInRow(i, j)], s.M.Values(j)[k]);
      }
  }
}

TEST(SparseApproximateInverse, ExactStartIsKeptWhenTheResidualVanishes)
{
  for (int level : {1, 4})
  {
    // The start is already exact: alpha = 12/48 = 0.25, and 0.25·2 = 0.5 is the inverse of 2. The
    // steps then meet a zero residual, and a NaN from dividing zero by zero would fail the
    // comparisons below.
    NonsymmetricInverse s({{2, 0, 0}, {0, 2, 0}, {0, 0, 2}});
    s.Build(level);
    for (int j = 1; j <= 3; ++j)
    {
      ASSERT_EQ(s.M.Length(j), 1);
      EXPECT_EQ(s.M.Values(j)[1], 0.5);
      EXPECT_EQ(s.Q.Values(j)[1], 0.5);
    }
  }
}

TEST(SparseApproximateInverse, NonsymmetricAllocationFailuresPropagateWithoutLeaks)
{
  const uint64_t before = Memory::allocated;
  for (long successes = 0; successes < 200; successes += 2)
  {
    NonsymmetricInverse s(unsymmetric);
    // As in the symmetric case, the fixture is built first so that only allocations made by Build
    // can fail.
    Memory::FailAfter(successes);
    bool failed = false;
    try
    {
      s.Build(2);
    }
    catch (Memory::Exception&)
    {
      failed = true;
    }
    Memory::FailNever();
    if (!failed)
      break;
  }
  EXPECT_EQ(Memory::allocated, before);
}
