/*
 * Checks the numeric Cholesky, LDLᵀ and LU fills against factors worked out by hand, against
 * products that must give the matrix back, and against plain reference fills compared bit for bit.
 * The usual path is to fill a matrix, reorder the larger ones by nested dissection, let
 * SymbolicFactorization lay out the patterns of L and of the second factor, and only then run a
 * numeric fill that writes the values. Comparing bits instead of using a tolerance makes a changed
 * order of operations visible. One test switches the global supernodalWideVectors, so it has to
 * put the old value back.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <map>
#include <random>
#include <vector>

#include "Basic/Memory.h"
#include "DirectSolverTypes.h"
#include "LogCapture.h"
#include "MatrixFixtures.h"
#include "ServerProcess.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Factorization/NumericCholesky.h"
#include "Solver/Factorization/NumericLU.h"
#include "Solver/Factorization/SupernodalFactorization.h"
#include "Solver/Factorization/SymbolicFactorization.h"
#include "Solver/Ordering/Reordering.h"

using namespace kestrolin;

namespace
{
// Complete factors of a dense matrix, through the symbolic step and one of the fills.
struct Factors
{
  // Rows and positions within a row count from 1 here, while Dense counts from 0.
  CSRMatrix<double> A, L, second; // second: Lt or U
  // Sized and filled for LDLT only; D[k] is the pivot of column k.
  Vector<double> D;

  Factors(const Dense& dense, Type type, int threads = 2)
  {
    FillFromDense(A, dense);
    Compute(type, threads);
  }
  Factors(const SparseSystem& system, Type type, int threads)
  {
    FillFromSystem(A, system);
    Compute(type, threads);
  }

  // Expects A to be filled already. The symbolic step must come between sizing the factors and the
  // numeric fill, because it lays out the entries that the fill writes to.
  void Compute(Type type, int threads)
  {
    const int n = A.Rows();
    L.Resize(n, n);
    second.Resize(n, n);
    // Level -1 asks for the complete pattern, with all fill-in; levels from 0 up, used further
    // down, give incomplete ones.
    SymbolicFactorization(A, -1, L, second);
    if (type == Cholesky)
      NumericCholeskyFactorization(A, L, second, threads);
    else if (type == LDLT)
    {
      D.Resize(n);
      NumericLDLTFactorization(A, L, D, second, threads);
    }
    else
      NumericLUFactorization(A, L, second, threads);
  }
};

// Exact bits of a value; every NaN counts as one, since the sign and payload a NaN gets are up to
// the compiler's choice of instructions, not to the order of the operations.
uint64_t Bits(double value)
{
  // Only a NaN differs from itself, so this needs no library call.
  if (value != value)
    return 0x7FF8000000000000ull;
  uint64_t b;
  // Copying the bytes reads the representation without breaking the aliasing rules. It also keeps
  // 0.0 and -0.0 apart, which == would call equal.
  memcpy(&b, &value, sizeof b);
  return b;
}

// Exact bits of every value of a matrix, row by row.
std::vector<uint64_t> Bits(const CSRMatrix<double>& m)
{
  // Holds values and no indices, so a comparison means something only between matrices whose
  // patterns come from the same symbolic step.
  std::vector<uint64_t> bits;
  for (int i = 1; i <= m.Rows(); ++i)
    for (int k = 1; k <= m.Length(i); ++k)
      bits.push_back(Bits(m.Values(i)[k]));
  return bits;
}
}

TEST(NumericCholesky, TwoByTwoInBothForms)
{
  const Dense a = {{4, 2}, {2, 5}};
  Factors cholesky(a, Cholesky);
  // L(1, 1) = √4 = 2, L(2, 1) = 2 / 2 = 1 and L(2, 2) = √(5 − 1²) = 2. Each step is exact in
  // binary, which is why the test can ask for equality.
  EXPECT_EQ(ToDense(cholesky.L), (Dense{{2, 0}, {1, 2}}));
  EXPECT_EQ(ToDense(cholesky.second), (Dense{{2, 1}, {0, 2}}));

  Factors ldlt(a, LDLT);
  // Here D(1) = 4, L(2, 1) = 2 / 4 = 0.5 and D(2) = 5 − 0.5² · 4 = 4; no root is taken.
  EXPECT_EQ(ToDense(ldlt.L), (Dense{{1, 0}, {0.5, 1}}));
  EXPECT_EQ(ToDense(ldlt.second), (Dense{{1, 0.5}, {0, 1}}));
  EXPECT_EQ(Values(ldlt.D), (std::vector<double>{4, 4}));
}

TEST(NumericCholesky, OneByOne)
{
  Factors cholesky({{9}}, Cholesky);
  EXPECT_EQ(ToDense(cholesky.L), (Dense{{3}}));
  Factors ldlt({{9}}, LDLT);
  EXPECT_EQ(ToDense(ldlt.L), (Dense{{1}}));
  EXPECT_EQ(Values(ldlt.D), (std::vector<double>{9}));
}

TEST(NumericCholesky, NegativeLeadingPivotGivesNaNInCholeskyButFiniteLDLT)
{
  const Dense a = {{-4, 2, 0}, {2, 5, 1}, {0, 1, 3}};
  Factors cholesky(a, Cholesky);
  const Dense l = ToDense(cholesky.L);
  // √−4 is NaN, and it travels: L(2, 1) = 2 / NaN, the second pivot subtracts the square of that,
  // and L(3, 2) carries it on to the third.
  EXPECT_TRUE(isnan(l[0][0]));
  EXPECT_TRUE(isnan(l[1][0]));
  EXPECT_TRUE(isnan(l[1][1]));
  EXPECT_TRUE(isnan(l[2][2]));
  Factors ldlt(a, LDLT);
  // Without roots the same matrix stays finite: D(1) = −4, L(2, 1) = 2 / −4 = −0.5, D(2) = 5 −
  // 0.25 · (−4) = 6 and D(3) = 3 − 1 / 6.
  EXPECT_EQ(Values(ldlt.D)[0], -4);
  EXPECT_EQ(ToDense(ldlt.L)[1][0], -0.5);
  for (double d : Values(ldlt.D))
    EXPECT_TRUE(isfinite(d));
}

TEST(NumericCholesky, UpperEntryWithoutLowerMirrorStartsFromZero)
{
  // (1, 2) is stored, (2, 1) is not: L(2, 1) exists and starts from A(2, 1) = 0.
  Factors cholesky({{4, 2}, {0, 5}}, Cholesky);
  // L(2, 1) = 0 / 2 = 0, so nothing is taken from the second pivot and it stays √5. The 2 above
  // the diagonal does not reach the factor.
  EXPECT_EQ(ToDense(cholesky.L), (Dense{{2, 0}, {0, sqrt(5.0)}}));
}

TEST(NumericCholesky, ProductReproducesTheMatrix)
{
  // The pattern causes fill-in: eliminating column 1 links rows 2 and 4, so L(4, 2) is nonzero
  // although A(4, 2) is 0. Column 3 does the same to rows 4 and 5.
  const Dense a = {{10, 1, 0, 2, 0}, {1, 8, 3, 0, 0}, {0, 3, 9, 1, 1}, {2, 0, 1, 7, 0}, {0, 0, 1, 0, 6}};
  Factors cholesky(a, Cholesky);
  Factors ldlt(a, LDLT);
  const Dense l = ToDense(cholesky.L), u = ToDense(ldlt.L);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
    {
      double llt = 0, ldl = 0;
      for (int k = 0; k < 5; ++k)
      {
        llt += l[i][k] * l[j][k];
        // D counts from 1 and the dense copies from 0, hence k + 1.
        ldl += u[i][k] * ldlt.D[k + 1] * u[j][k];
      }
      EXPECT_NEAR(llt, a[i][j], 1e-13);
      EXPECT_NEAR(ldl, a[i][j], 1e-13);
    }
  // Compared exactly, unlike the products: Lt has to hold the very values of L, not a second
  // computation of them.
  EXPECT_EQ(ToDense(cholesky.second), TransposeOf(l));
}

TEST(NumericLU, TwoByTwoExamples)
{
  Factors plain({{2, 1}, {4, 5}}, LU);
  // L(2, 1) = 4 / 2 = 2 and U(2, 2) = 5 − 2 · 1 = 3. The unit diagonal belongs to L, so U keeps
  // the pivots.
  EXPECT_EQ(ToDense(plain.L), (Dense{{1, 0}, {2, 1}}));
  EXPECT_EQ(ToDense(plain.second), (Dense{{2, 1}, {0, 3}}));

  // The lower entry without a mirror belongs to the symmetrised pattern and takes part.
  Factors lowerOnly({{2, 0}, {4, 5}}, LU);
  EXPECT_EQ(ToDense(lowerOnly.L), (Dense{{1, 0}, {2, 1}}));
  EXPECT_EQ(ToDense(lowerOnly.second), (Dense{{2, 0}, {0, 5}}));

  // Zero first pivot: infinities, no exception.
  Factors zero({{0, 1}, {1, 0}}, LU);
  // L(2, 1) = 1 / 0 = ∞, then U(2, 2) = 0 − ∞ · 1 = −∞.
  EXPECT_EQ(ToDense(zero.L)[1][0], INFINITY);
  EXPECT_EQ(ToDense(zero.second)[1][1], -INFINITY);
}

TEST(NumericLU, ProductReproducesAnUnsymmetricMatrix)
{
  // Only (1, 5) and (5, 1) are stored as a pair; the other entries off the diagonal lack a mirror,
  // some above it and some below, so both triangles of the symmetrised pattern are put to use.
  const Dense a = {{10, 1, 0, 0, 3}, {0, 8, 3, 0, 0}, {2, 0, 9, 1, 0}, {0, 4, 0, 7, 0}, {1, 0, 0, 2, 6}};
  // Has to exist before the factors are computed, since the log lines checked below are written
  // during that work.
  LogCapture log;
  Factors lu(a, LU);
  const Dense l = ToDense(lu.L), u = ToDense(lu.second);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
    {
      double sum = 0;
      for (int k = 0; k < 5; ++k)
        sum += l[i][k] * u[k][j];
      EXPECT_NEAR(sum, a[i][j], 1e-13) << i << "," << j;
    }
  const std::string text = log.Raw();
  // The search starts at the closing bracket, so whatever stands before it on the line is not
  // compared.
  for (const char* line : {"] FillLUDecomposition:\n", "] -U' structure created\n", "] -L, U and U' filled\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(NumericFactorizations, LogLines)
{
  LogCapture log;
  Factors cholesky({{4, 2}, {2, 5}}, Cholesky);
  Factors ldlt({{4, 2}, {2, 5}}, LDLT);
  const std::string text = log.Raw();
  for (const char* line : {"] FillCholeskyDecomposition:\n", "] -L and L' filled\n",
                           "] FillCholesky2Decomposition\n", "] -L, D and L' filled\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(NumericFactorizations, BitIdenticalForAnyThreadCount)
{
  struct Case
  {
    const char* matrix;
    Type type;
  };
  for (Case c : {Case{"bcsstk13.mtx", Cholesky}, Case{"bcsstk13.mtx", LDLT},
                 Case{"bcsstk13.mtx", LU}, Case{"cryg2500.mtx", LU}})
  {
    // Factorise the reordered matrix, as the server does.
    SparseSystem system = ReadMatrixMarket(SharedMatrix(c.matrix));
    CSRMatrix<double> A, reordered(system.n, system.n);
    FillFromSystem(A, system);
    Vector<int> permutation, inverse;
    FindNestedDissectionOrdering(A, permutation, inverse);
    Reorder(permutation, inverse, A, reordered, 2);
    LogCapture quiet(0);
    // Filled by the run on one thread, which therefore has to stay first in the list of thread
    // counts.
    std::vector<uint64_t> reference, referenceSecond, referenceD;
    for (int threads : {1, 2, 8})
    {
      const int n = system.n;
      // Fresh factors for each thread count, so that values left by an earlier run cannot hide an
      // entry that was never written.
      CSRMatrix<double> L(n, n), second(n, n);
      Vector<double> D(n);
      SymbolicFactorization(reordered, -1, L, second);
      if (c.type == Cholesky)
        NumericCholeskyFactorization(reordered, L, second, threads);
      else if (c.type == LDLT)
        NumericLDLTFactorization(reordered, L, D, second, threads);
      else
        NumericLUFactorization(reordered, L, second, threads);
      CSRMatrix<double> diagonal(1, n);
      // Stays empty for the kinds without D, and the last comparison is then one of two empty
      // vectors.
      std::vector<uint64_t> d;
      if (c.type == LDLT)
        for (int i = 1; i <= n; ++i)
        {
          uint64_t b;
          memcpy(&b, &D[i], sizeof b);
          d.push_back(b);
        }
      if (threads == 1)
      {
        reference = Bits(L);
        referenceSecond = Bits(second);
        referenceD = d;
        continue;
      }
      EXPECT_EQ(Bits(L), reference) << c.matrix << " " << c.type << " threads " << threads;
      EXPECT_EQ(Bits(second), referenceSecond) << c.matrix << " " << c.type << " threads " << threads;
      EXPECT_EQ(d, referenceD);
    }
  }
}

TEST(DirectSolvers, CholeskyIntermediateAndLDLTPivots)
{
  // Cholesky: y = (4, 2.5); LDLᵀ of the indefinite matrix: D = (1, −3).
  CSRMatrix<double> L, Lt;
  Factors cholesky({{4, 2}, {2, 5}}, Cholesky);
  Vector<double> b, y(2);
  FillVector(b, {8, 9});
  ForwardSubstitution(cholesky.L, b, y);
  // y(1) = 8 / 2 = 4 and y(2) = (9 − 1 · 4) / 2 = 2.5, with L = (2, 0; 1, 2).
  EXPECT_EQ(Values(y), (std::vector<double>{4, 2.5}));
  Factors ldlt({{1, 2}, {2, 1}}, LDLT);
  // L(2, 1) = 2 / 1 = 2, so D(2) = 1 − 2² · 1 = −3. A negative pivot is an ordinary result for
  // LDLᵀ.
  EXPECT_EQ(Values(ldlt.D), (std::vector<double>{1, -3}));
}

namespace
{
// The fills in their plainest form — a merge walk over rows i and j of L for every entry — as the
// oracle for the order of operations: the fast fills must give the same bits.
double At(const CSRMatrix<double>& A, int i, int j)
{
  // Positions count from 1, which leaves 0 free to mean that the entry is not stored; such an
  // entry counts as the value 0.
  const int at = A.FindInRow(i, j);
  return at != 0 ? A.Values(i)[at] : 0.0;
}

// Computes LDLᵀ when D is given and Cholesky when it is null; D is indexed from 1 to n. Works
// column by column: column j reads only entries of columns before j, so these must be final. Both
// patterns must be laid out already, with ascending indices, the diagonal last in a row of L and
// first in a row of Lt.
void ReferenceCholesky(const CSRMatrix<double>& A, CSRMatrix<double>& L, double* D, CSRMatrix<double>& Lt)
{
  for (int j = 1; j <= L.Rows(); ++j)
  {
    const int m = L.Length(j);
    double d = At(A, j, j);
    // The products are subtracted one at a time in ascending column order, and with D grouped as
    // (L · L) · D. Another grouping or a summed-up update could change the last bits.
    for (int p = 1; p < m; ++p)
      d -= D ? L.Values(j)[p] * L.Values(j)[p] * D[L.Indices(j)[p]] : L.Values(j)[p] * L.Values(j)[p];
    const double pivot = D ? d : sqrt(d);
    if (D)
      D[j] = d;
    L.Values(j)[m] = Lt.Values(j)[1] = D ? 1.0 : pivot;
    for (int t = 2; t <= Lt.Length(j); ++t)
    {
      const int i = Lt.Indices(j)[t];
      double v = At(A, i, j);
      int p = 1, q = 1;
      // Needs no check for the end of a row: row j ends with its diagonal j, and row i contains j
      // because Lt lists i in row j. When the loop stops, p stands on L(i, j), the entry to be
      // written.
      while (L.Indices(i)[p] < j || L.Indices(j)[q] < j)
        if (L.Indices(i)[p] < L.Indices(j)[q])
          ++p;
        else if (L.Indices(j)[q] < L.Indices(i)[p])
          ++q;
        else
        {
          const int k = L.Indices(i)[p];
          // Only columns present in both rows contribute. In the 5 × 5 matrix of
          // ProductReproducesTheMatrix, i = 4 and j = 2 share column 1 alone, so v = 0 − (2 / √10)
          // · (1 / √10) = −0.2 before the division by the pivot.
          v -= D ? L.Values(i)[p] * L.Values(j)[q] * D[k] : L.Values(i)[p] * L.Values(j)[q];
          ++p, ++q;
        }
      L.Values(i)[p] = Lt.Values(j)[t] = v / pivot;
    }
  }
}

// Step k computes the pivot, then column k of L and row k of U together, from entries of earlier
// steps only. The pattern of U has to mirror that of L, as the symbolic step lays it out for the
// symmetrised matrix.
void ReferenceLU(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& U)
{
  const int n = L.Rows();
  // U stored by columns: row i of Ut holds column i of U. With the pattern of L copied into it,
  // one position p addresses both L(i, k) and U(k, i), and a single walk serves both updates.
  CSRMatrix<double> Ut(n, n);
  for (int i = 1; i <= n; ++i)
  {
    Ut.AllocateRow(i, L.Length(i));
    for (int p = 1; p <= L.Length(i); ++p)
      Ut.Indices(i)[p] = L.Indices(i)[p];
  }
  for (int k = 1; k <= n; ++k)
  {
    const int m = L.Length(k);
    double u = At(A, k, k);
    for (int p = 1; p < m; ++p)
      u -= Ut.Values(k)[p] * L.Values(k)[p];
    // The diagonal is first in a row of U but last in a row of Ut.
    U.Values(k)[1] = Ut.Values(k)[m] = u;
    L.Values(k)[m] = 1.0;
    for (int t = 2; t <= U.Length(k); ++t)
    {
      const int i = U.Indices(k)[t];
      double l = At(A, i, k), w = At(A, k, i);
      int p = 1, q = 1;
      while (L.Indices(i)[p] < k || L.Indices(k)[q] < k)
        if (L.Indices(i)[p] < L.Indices(k)[q])
          ++p;
        else if (L.Indices(k)[q] < L.Indices(i)[p])
          ++q;
        else
        {
          // For a shared column c this subtracts L(i, c) · U(c, k) from the lower entry, and the
          // next line U(c, i) · L(k, c) from the upper one.
          l -= L.Values(i)[p] * Ut.Values(k)[q];
          w -= Ut.Values(i)[p] * L.Values(k)[q];
          ++p, ++q;
        }
      // Only the lower entry is divided by the pivot, as L has the unit diagonal.
      L.Values(i)[p] = l / u;
      U.Values(k)[t] = Ut.Values(i)[p] = w;
    }
  }
}

std::vector<uint64_t> Bits(const Vector<double>& v)
{
  std::vector<uint64_t> bits;
  for (int i = 1; i <= v.Count(); ++i)
    bits.push_back(Bits(v[i]));
  return bits;
}
}

TEST(NumericFactorizations, SameBitsAsThePlainMergeWalkOnCompleteAndIncompletePatterns)
{
  LogCapture quiet(0);
  for (const char* name : {"bcsstk13.mtx", "cryg2500.mtx", "west0067.mtx", "fs_183_1.mtx"})
  {
    SparseSystem system = ReadMatrixMarket(SharedMatrix(name));
    const int n = system.n;
    CSRMatrix<double> original, A(n, n);
    FillFromSystem(original, system);
    Vector<int> permutation, inverse;
    FindNestedDissectionOrdering(original, permutation, inverse);
    Reorder(permutation, inverse, original, A, 2);
    // On the incomplete levels an update to an entry outside the pattern is dropped, and both
    // fills must drop the same ones.
    for (int level : {-1, 0, 3})
      for (Type type : {Cholesky, LDLT, LU})
      {
        CSRMatrix<double> L(n, n), second(n, n), refL(n, n), refSecond(n, n);
        Vector<double> D(n), refD(n);
        SymbolicFactorization(A, level, L, second);
        // The reference gets its own run of the symbolic step: the same pattern, but separate
        // storage.
        SymbolicFactorization(A, level, refL, refSecond);
        if (type == LU)
        {
          NumericLUFactorization(A, L, second, 2);
          ReferenceLU(A, refL, refSecond);
        }
        else if (type == Cholesky)
        {
          NumericCholeskyFactorization(A, L, second, 2);
          ReferenceCholesky(A, refL, nullptr, refSecond);
        }
        else
        {
          NumericLDLTFactorization(A, L, D, second, 2);
          ReferenceCholesky(A, refL, refD.View(), refSecond);
          EXPECT_EQ(Bits(D), Bits(refD)) << name << " level " << level;
        }
        EXPECT_EQ(Bits(L), Bits(refL)) << name << " type " << type << " level " << level;
        EXPECT_EQ(Bits(second), Bits(refSecond)) << name << " type " << type << " level " << level;
      }
  }
}

namespace
{
// A k^dimensions grid with the 5- or 7-point pattern and random values: symmetric and diagonally
// dominant, or (nonsymmetric) with independent values above and below the diagonal and, every
// 17th row, a lower entry whose mirror is absent. `negative` makes one diagonal entry negative.
void RandomGrid(CSRMatrix<double>& A, int k, int dimensions, bool symmetric, int negative, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> off(-1.0, -0.1);
  // The distance between neighbours along each axis: k = 11 in three dimensions gives strides 1,
  // 11 and 121 and n = 1331.
  int n = 1, stride[3] = {1, 1, 1};
  for (int d = 0; d < dimensions; ++d)
  {
    stride[d] = n;
    n *= k;
  }
  // Index 0 stays unused, so rows count from 1 as in the matrix.
  std::vector<std::map<int, double>> rows(n + 1);
  for (int i = 1; i <= n; ++i)
  {
    // A row has at most 2 · dimensions grid neighbours, each of magnitude at most 1, so this
    // diagonal outweighs them by at least 1.
    rows[i][i] = 2.0 * dimensions + 1.0;
    // The expression below is the coordinate of point i along axis d. The last point of a line has
    // no neighbour ahead: with k = 11, point 11 has coordinate 10 and is not linked to 12. Each
    // link is thus made once, from its lower end, and written in both directions.
    for (int d = 0; d < dimensions; ++d)
      if ((i - 1) / stride[d] % k < k - 1)
      {
        const int j = i + stride[d];
        const double value = off(random);
        rows[i][j] = value;
        rows[j][i] = symmetric ? value : off(random);
      }
    if (!symmetric && i % 17 == 0 && i > 40 && rows[i].count(i - 40) == 0)
      rows[i][i - 40] = off(random);
  }
  // Zero means no negative entry. The number refers to the grid's natural order, before any
  // reordering.
  if (negative > 0)
    rows[negative][negative] = -1.0;
  A.Resize(n, n);
  for (int i = 1; i <= n; ++i)
  {
    A.AllocateRow(i, static_cast<int>(rows[i].size()));
    int p = 0;
    // The map hands out its keys in ascending order, so the columns of each row come out sorted.
    for (auto [j, v] : rows[i])
    {
      A.Indices(i)[++p] = j;
      A.Values(i)[p] = v;
    }
  }
}
}

TEST(NumericFactorizations, NestedDissectionGridsGiveTheMergeWalkBitsOnAnyThreadCount)
{
  // Wide supernodes and trees deep enough for several threads; the negative pivot checks that
  // NaN spreads to the same entries with the same bits.
  LogCapture quiet(0);
  struct Case
  {
    int k, dimensions;
    bool symmetric;
    int negative;
  };
  for (const Case& grid : {Case{11, 3, true, 0}, Case{40, 2, true, 0}, Case{9, 3, true, 500},
                           Case{40, 2, false, 0}})
  {
    CSRMatrix<double> original, A;
    RandomGrid(original, grid.k, grid.dimensions, grid.symmetric, grid.negative, 7u + grid.k);
    const int n = original.Rows();
    A.Resize(n, n);
    Vector<int> permutation, inverse;
    FindNestedDissectionOrdering(original, permutation, inverse);
    Reorder(permutation, inverse, original, A, 2);
    for (Type type : {Cholesky, LDLT, LU})
    {
      // One reference per kind is enough, since the plain fill uses neither threads nor the vector
      // switch.
      CSRMatrix<double> refL(n, n), refSecond(n, n);
      Vector<double> refD(n);
      SymbolicFactorization(A, -1, refL, refSecond);
      if (type == LU)
        ReferenceLU(A, refL, refSecond);
      else
        ReferenceCholesky(A, refL, type == LDLT ? refD.View() : nullptr, refSecond);
      // Both vector widths the processor offers, on 1, 2 and 8 threads.
      const bool wide = supernodalWideVectors;
      // Runs 0 to 2 use the narrow vectors and 3 to 5 the wide ones, each on 1, 2 and 8 threads;
      // run 4, for example, is wide on 2. Without wide vectors only the first three take place.
      for (int run = 0; run < (wide ? 6 : 3); ++run)
      {
        const int threads = run % 3 == 0 ? 1 : run % 3 == 1 ? 2 : 8;
        supernodalWideVectors = wide && run >= 3;
        CSRMatrix<double> L(n, n), second(n, n);
        Vector<double> D(n);
        SymbolicFactorization(A, -1, L, second);
        if (type == LU)
          NumericLUFactorization(A, L, second, threads);
        else if (type == Cholesky)
          NumericCholeskyFactorization(A, L, second, threads);
        else
        {
          NumericLDLTFactorization(A, L, D, second, threads);
          EXPECT_EQ(Bits(D), Bits(refD)) << n << " threads " << threads;
        }
        // Restored before the checks, so that neither the next kind nor a later test starts with
        // the switch changed.
        supernodalWideVectors = wide;
        EXPECT_EQ(Bits(L), Bits(refL)) << n << " type " << type << " threads " << threads << " run " << run;
        EXPECT_EQ(Bits(second), Bits(refSecond)) << n << " type " << type << " threads " << threads << " run " << run;
      }
    }
  }
}

// The supernodal fill is taken on complete patterns only, and on one thread only where their
// supernodes are wide: a grid in nested dissection order has them; in natural order its band
// gives one-column supernodes; an incomplete pattern is not closed under elimination.
TEST(NumericFactorizations, SupernodesPayOnlyOnCompletePatterns)
{
  LogCapture quiet(0);
  CSRMatrix<double> natural, dissected;
  RandomGrid(natural, 30, 2, true, 0, 3u);
  const int n = natural.Rows();
  dissected.Resize(n, n);
  Vector<int> permutation, inverse;
  FindNestedDissectionOrdering(natural, permutation, inverse);
  Reorder(permutation, inverse, natural, dissected, 2);
  struct Case
  {
    const CSRMatrix<double>* A;
    int level, threads;
    bool pays;
  };
  // The two natural cases differ in the thread count alone, and so show that the answer depends on
  // it; the last two show that a second thread does not make an incomplete pattern pay.
  for (const Case& c : {Case{&dissected, -1, 1, true}, Case{&dissected, -1, 2, true},
                        Case{&natural, -1, 1, false}, Case{&natural, -1, 2, true},
                        Case{&dissected, 0, 1, false}, Case{&dissected, 2, 2, false}})
  {
    CSRMatrix<double> L(n, n), Lt(n, n);
    // Only the pattern is needed for the decision, so no numeric fill follows.
    SymbolicFactorization(*c.A, c.level, L, Lt);
    EXPECT_EQ(SupernodesPay(Lt, c.threads), c.pays)
      << (c.A == &natural ? "natural" : "dissected") << " level " << c.level << " threads "
      << c.threads;
  }
}

TEST(NumericFactorizations, ColumnProgressIsLoggedOncePerThousandInOrder)
{
  // 8000 independent 2 × 2 blocks: nearly every column can run in parallel.
  const int n = 16000;
  CSRMatrix<double> A(n, n);
  for (int i = 1; i <= n; ++i)
  {
    // Pairs 1 with 2, 3 with 4 and so on; n is even, so the last row has a partner too.
    const int partner = i % 2 == 1 ? i + 1 : i - 1;
    A.AllocateRow(i, 2);
    // The smaller column goes first, and the values below follow it, so that each block is (4, 1;
    // 1, 4) in both of its rows.
    A.Indices(i)[1] = i < partner ? i : partner;
    A.Indices(i)[2] = i < partner ? partner : i;
    A.Values(i)[1] = i < partner ? 4.0 : 1.0;
    A.Values(i)[2] = i < partner ? 1.0 : 4.0;
  }
  for (Type type : {Cholesky, LU})
    for (int threads : {1, 2})
    {
      CSRMatrix<double> L(n, n), second(n, n);
      LogCapture log;
      SymbolicFactorization(A, -1, L, second);
      // Cuts off what the symbolic step logged, so that only lines of the numeric fill are
      // searched.
      const size_t fillStart = log.Raw().size();
      if (type == Cholesky)
        NumericCholeskyFactorization(A, L, second, threads);
      else
        NumericLUFactorization(A, L, second, threads);
      const std::string text = log.Raw().substr(fillStart);
      size_t at = 0;
      for (int mark = 1000; mark <= n; mark += 1000)
      {
        char line[32];
        snprintf(line, sizeof line, "]  -Column: %7i\n", mark);
        const size_t found = text.find(line);
        // Has to end the test on a miss: with npos, found + 1 below would wrap round to 0.
        ASSERT_NE(found, std::string::npos) << line << " threads " << threads;
        // Each mark must stand after the one before it, even when the threads finish their columns
        // in another order.
        EXPECT_GT(found, at);
        EXPECT_EQ(text.find(line, found + 1), std::string::npos) << line;
        at = found;
      }
      // L(n, n − 1): 1 / √4 for Cholesky, 1 / 4 for LU.
      EXPECT_EQ(L.Values(n)[1], type == Cholesky ? 0.5 : 0.25);
    }
}

// The rows of L rebuilt from Lt are those the symbolic factorization builds with it.
TEST(SymbolicFactorizationRows, TransposedPatternMatchesTheSymbolicRows)
{
  for (int level : {-1, 0, 3})
  {
    CSRMatrix<double> A;
    RandomGrid(A, 8, 3, true, 0, 5u);
    const int n = A.Rows();
    CSRMatrix<double> L(n, n), Lt(n, n), rows(n, n);
    LogCapture quiet(0);
    SymbolicFactorization(A, level, L, Lt);
    // Row j of Lt lists the rows i that have an entry in column j, and turning this round gives
    // the columns of each row i. Only patterns are compared; no values have been computed.
    TransposedPattern(Lt, rows);
    EXPECT_EQ(PatternOf(rows), PatternOf(L)) << "level " << level;
  }
}
