#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Solver/Multifrontal/FrontKernels.h"

using namespace kestrolin;

namespace
{
// Plain unblocked factorizations written apart from the kernels: the results the fast kernels
// must match to rounding.
inline double& At(double* F, int m, int i, int j) { return F[i + static_cast<long>(j) * m]; }
// Fronts are stored by columns: entry (i, j) lies at i + j·m, and the product is formed in long.
inline double At(const double* F, int m, int i, int j) { return F[i + static_cast<long>(j) * m]; }

// Keeps the sign of a pivot that is too small: -1e-12 becomes -1e-10. Zero and NaN both fail the
// comparison and become the positive value.
double Perturbed(double pivot, double smallPivot) { return pivot < 0 ? -smallPivot : smallPivot; }

// Textbook Gaussian elimination of the front over its first k columns, in long double on a
// row-major copy: at step j the pivot is the first largest magnitude among the fully summed rows
// j .. k − 1 (with `search`; else the diagonal), whole rows are exchanged, a pivot below
// smallPivot is replaced by ±smallPivot (with `search`), the multipliers go below the diagonal
// and every trailing entry takes a_ic − l_ij·a_jc. F := the result, rowOrder the rows' origins.
void ReferenceLU(double* F, int m, int k, double smallPivot, int* rowOrder, FrontPivots& counts,
                 bool search = true)
{
  std::vector<std::vector<long double>> a(m, std::vector<long double>(m));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      a[i][j] = At(F, m, i, j);
  std::vector<int> origin(m);
  for (int i = 0; i < m; ++i)
    origin[i] = i;
  for (int j = 0; j < k; ++j)
  {
    int p = j;
    for (int i = j + 1; i < k && search; ++i)
      if (fabsl(a[i][j]) > fabsl(a[p][j]))
        p = i;
    std::swap(a[j], a[p]);
    std::swap(origin[j], origin[p]);
    if (search && !(fabsl(a[j][j]) >= smallPivot))
    {
      a[j][j] = a[j][j] < 0 ? -smallPivot : smallPivot;
      ++counts.perturbed;
    }
    for (int i = j + 1; i < m; ++i)
    {
      a[i][j] /= a[j][j];
      for (int c = j + 1; c < m; ++c)
        a[i][c] -= a[i][j] * a[j][c];
    }
  }
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      At(F, m, i, j) = static_cast<double>(a[i][j]);
  for (int i = 0; i < k; ++i)
    rowOrder[i] = origin[i];
}

// Works on the full symmetric front (it mirrors the lower triangle into the upper one).
void ReferenceLDLT(double* F, int m, int k, double smallPivot, int* order, int* pivotSize,
                   FrontPivots& counts)
{
  // The Bunch-Kaufman threshold, about 0.6404, which balances the growth of one 1×1 pivot step
  // against that of a 2×2 step.
  const double alpha = (1.0 + sqrt(17.0)) / 8.0;
  for (int j = 0; j < m; ++j)
    for (int i = j + 1; i < m; ++i)
      At(F, m, j, i) = At(F, m, i, j);
  for (int i = 0; i < k; ++i)
    order[i] = i;
  // Swaps both the rows and the columns p and q, which keeps the matrix symmetric; order records
  // the move.
  auto swapIndices = [&](int p, int q) {
    if (p == q)
      return;
    for (int c = 0; c < m; ++c)
      std::swap(At(F, m, p, c), At(F, m, q, c));
    for (int r = 0; r < m; ++r)
      std::swap(At(F, m, r, p), At(F, m, r, q));
    std::swap(order[p], order[q]);
  };
  int j = 0;
  while (j < k)
  {
    // lambda is the largest entry below the diagonal in column j and r its row, again searched
    // only among the fully summed indices.
    double lambda = 0.0;
    int r = j;
    for (int i = j + 1; i < k; ++i)
      if (fabs(At(F, m, i, j)) > lambda)
      {
        lambda = fabs(At(F, m, i, j));
        r = i;
      }
    int size = 1;
    const double ajj = fabs(At(F, m, j, j));
    // A diagonal entry that is large enough is taken as it stands. So is one in a column of zeros
    // (lambda = 0), where the size check below may still perturb it.
    if (lambda > 0.0 && ajj < alpha * lambda)
    {
      // The largest off-diagonal entry of column r in the remaining fully summed block. It is at
      // least lambda, because row j is included.
      double sigma = 0.0;
      for (int i = j; i < k; ++i)
        if (i != r)
          sigma = std::max(sigma, fabs(At(F, m, i, r)));
      // Three outcomes: keep j, bring r to the front as a 1×1 pivot, or pair j with r. For the
      // block [0 1; 1 0], lambda = sigma = 1 and both diagonals are 0, so neither test holds and a
      // 2×2 pivot is used.
      if (ajj * sigma >= alpha * lambda * lambda)
        size = 1;
      else if (fabs(At(F, m, r, r)) >= alpha * sigma)
        swapIndices(j, r);
      else
      {
        // Makes the pair adjacent. As j < r < k, position j + 1 is still inside the fully summed
        // block.
        swapIndices(j + 1, r);
        size = 2;
      }
    }
    if (size == 1)
    {
      double d = At(F, m, j, j);
      if (!(fabs(d) >= smallPivot))
      {
        d = Perturbed(d, smallPivot);
        At(F, m, j, j) = d;
        ++counts.perturbed;
      }
      // Column j still holds the undivided values here, so the update is w·wᵀ/d. Dividing by d
      // first would lose a factor, hence the separate loop afterwards.
      for (int c = j + 1; c < m; ++c)
      {
        const double wc = At(F, m, c, j);
        for (int i = j + 1; i < m; ++i)
          At(F, m, i, c) -= At(F, m, i, j) * wc / d;
      }
      for (int i = j + 1; i < m; ++i)
      {
        At(F, m, i, j) /= d;
        // The row to the right of the pivot keeps the undivided values. The test compares only the
        // lower triangle, so this half is for the reference's own use.
        At(F, m, j, i) = At(F, m, i, j) * d;
      }
      pivotSize[j] = 1;
      j += 1;
      continue;
    }
    const double a = At(F, m, j, j), b = At(F, m, j + 1, j), c = At(F, m, j + 1, j + 1);
    // Nonzero by the choice of the pivot: |a·c| is below alpha²·b², about 0.41·b², so det is at
    // most about -0.59·b².
    const double det = a * c - b * b;
    for (int q = j + 2; q < m; ++q)
    {
      const double wq0 = At(F, m, q, j), wq1 = At(F, m, q, j + 1);
      for (int i = j + 2; i < m; ++i)
      {
        // l0 and l1 are row i of L, obtained with the inverse of [a b; b c], which is [c -b; -b a]
        // / det.
        const double l0 = (At(F, m, i, j) * c - At(F, m, i, j + 1) * b) / det;
        const double l1 = (At(F, m, i, j + 1) * a - At(F, m, i, j) * b) / det;
        At(F, m, i, q) -= l0 * wq0 + l1 * wq1;
      }
    }
    for (int i = j + 2; i < m; ++i)
    {
      // Both old values are needed for both results, so they are saved before either is
      // overwritten.
      const double w0 = At(F, m, i, j), w1 = At(F, m, i, j + 1);
      At(F, m, i, j) = (w0 * c - w1 * b) / det;
      At(F, m, i, j + 1) = (w1 * a - w0 * b) / det;
      At(F, m, j, i) = w0;
      At(F, m, j + 1, i) = w1;
    }
    // A pair is marked 2 at its first column and 0 at its second; a single pivot is marked 1.
    pivotSize[j] = 2;
    pivotSize[j + 1] = 0;
    ++counts.twoByTwo;
    j += 2;
  }
}

// What the fronts hold: uniform entries in [−1, 1] (no near ties, so the kernels must choose the
// reference's pivots); the same with a zero diagonal in the fully summed block (every pivot needs
// a row swap, resp. 2×2 pivots); the same with one fully summed index whose row and column are
// zero (a singular block: one pivot is perturbed); the same with all fully summed rows and columns
// zero (every pivot is perturbed).
enum class Kind
{
  // The order of the values counts: Name() uses them as indices into its texts, and MakeFront
  // mixes them into the seed.
  Random,
  ZeroDiagonal,
  ZeroIndex,
  ZeroBlock
};

// A front of order m whose first k indices are fully summed, with 0 ≤ k ≤ m.
struct Case
{
  int m, k;
  Kind kind;
};

// Becomes part of the test name, which GoogleTest restricts to letters, digits and underscores, as
// in "ZeroIndex_m9_k9".
std::string Name(const Case& c)
{
  const char* kinds[] = {"Random", "ZeroDiagonal", "ZeroIndex", "ZeroBlock"};
  return std::string(kinds[static_cast<int>(c.kind)]) + "_m" + std::to_string(c.m) + "_k" +
         std::to_string(c.k);
}

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << Name(c); }

// The front of a case, full (symmetric when `symmetric`).
std::vector<double> MakeFront(const Case& c, bool symmetric)
{
  const int m = c.m;
  // The seed depends only on the case, so every path and thread count factors the same matrix: m =
  // 13, k = 7, Random gives 13007.
  std::mt19937 random(1000 * m + c.k + 7 * static_cast<int>(c.kind));
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> F(static_cast<size_t>(m) * m);
  // In the symmetric case only the lower triangle is drawn and then mirrored, so both halves are
  // exactly equal.
  for (int j = 0; j < m; ++j)
    for (int i = symmetric ? j : 0; i < m; ++i)
    {
      At(F.data(), m, i, j) = uniform(random);
      if (symmetric)
        At(F.data(), m, j, i) = At(F.data(), m, i, j);
    }
  if (c.kind == Kind::ZeroDiagonal)
    for (int j = 0; j < c.k; ++j)
      At(F.data(), m, j, j) = 0.0;
  if (c.kind == Kind::ZeroIndex && c.k > 0)
  {
    // The zero index sits in the middle of the pivots: k = 9 gives 4, and k = 1 gives 0.
    const int z = c.k / 2;
    for (int i = 0; i < m; ++i)
      At(F.data(), m, i, z) = At(F.data(), m, z, i) = 0.0;
  }
  if (c.kind == Kind::ZeroBlock)
    for (int z = 0; z < c.k; ++z)
      for (int i = 0; i < m; ++i)
        At(F.data(), m, i, z) = At(F.data(), m, z, i) = 0.0;
  return F;
}

// Lies far above the rounding error of entries of size one and far below the entries themselves,
// so ordinary pivots pass and those of a zeroed index are caught.
const double smallPivot = 1e-10;

// The kernels' vector instructions: SSE2, AVX2/FMA, AVX-512 tiles (with AVX2/FMA elsewhere).
enum class Path
{
  Plain,
  Fma,
  Avx512
};

// Runs a test with one choice of the kernels' vector instructions, restoring the default after.
class Dispatch
{
public:
  // The old flags are saved before the body changes them, so objects can be nested: the inner one
  // in the AVX-512 checks returns to AVX-512 when its block ends.
  explicit Dispatch(Path path) : savedFma(frontKernelsFma), savedAvx512(frontKernelsAvx512)
  {
    // AVX-512 switches on both flags, since the code outside its tiles uses AVX2/FMA.
    frontKernelsFma = path != Path::Plain;
    frontKernelsAvx512 = path == Path::Avx512;
  }
  ~Dispatch()
  {
    frontKernelsFma = savedFma;
    frontKernelsAvx512 = savedAvx512;
  }

private:
  bool savedFma, savedAvx512;
};

bool FmaAvailable() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }
bool Avx512Available()
{
  // Requires AVX2/FMA too, for the same reason that Dispatch sets both flags.
  return FmaAvailable() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

double MaxAbs(const std::vector<double>& v)
{
  double largest = 0.0;
  for (double x : v)
    largest = std::max(largest, fabs(x));
  return largest;
}

// Each test gets one front and one vector path. A path the processor lacks is skipped in SetUp,
// before the test body could run its instructions.
class FrontKernels : public testing::TestWithParam<std::tuple<Case, Path>>
{
protected:
  void SetUp() override
  {
    if (Vectors() == Path::Fma && !FmaAvailable())
      GTEST_SKIP() << "no AVX2/FMA on this processor";
    if (Vectors() == Path::Avx512 && !Avx512Available())
      GTEST_SKIP() << "no AVX-512 on this processor";
  }
  const Case& Front() const { return std::get<0>(GetParam()); }
  Path Vectors() const { return std::get<1>(GetParam()); }
};

struct LUResult
{
  std::vector<double> F;
  std::vector<int> rowOrder;
  FrontPivots counts;
};

// Takes the front by value, so the caller's original stays available for other runs and for the
// reconstruction.
LUResult RunLU(std::vector<double> F, int m, int k, int threads)
{
  // The extra slot keeps -1 and shows whether the kernel writes past k entries. It also leaves the
  // vector non-empty for k = 0.
  LUResult result{std::move(F), std::vector<int>(k + 1, -1), {}};
  FactorFrontLU(result.F.data(), m, k, smallPivot, result.rowOrder.data(), result.counts, threads);
  return result;
}

// P·F0 against L·U + [0 0; 0 S], each entry against the error bound 4·m·ε·(|L|·|U|)(i, j).
void ExpectLUReconstructs(const std::vector<double>& F0, const LUResult& r, int m, int k)
{
  auto f = [&](int i, int j) { return r.F[i + static_cast<size_t>(j) * m]; };
  int failures = 0;
  for (int i = 0; i < m && failures < 5; ++i)
  {
    // Only the first k rows were permuted; those below are still in their original places.
    const int source = i < k ? r.rowOrder[i] : i;
    for (int j = 0; j < m && failures < 5; ++j)
    {
      // The trailing block contributes the Schur complement before the products of L and U are
      // added.
      double product = i >= k && j >= k ? f(i, j) : 0.0, bound = fabs(product);
      // L ends at its diagonal and U begins at its own, so t runs to the smaller of i and j, and
      // never to k. For i = 3, j = 1, k = 5 the terms are t = 0 and 1.
      for (int t = 0; t < std::min({k, i + 1, j + 1}); ++t)
      {
        const double lu = (t == i ? 1.0 : f(i, t)) * f(t, j);
        product += lu;
        bound += fabs(lu);
      }
      const double original = F0[source + static_cast<size_t>(j) * m];
      if (fabs(original - product) > 4.0 * m * DBL_EPSILON * (bound + fabs(original)))
      {
        ADD_FAILURE() << "P·F ≠ L·U at (" << i << ", " << j << "): " << original << " vs "
                      << product;
        ++failures;
      }
    }
  }
}

// Takes the single-threaded run as the baseline for three comparisons: other thread counts, the
// narrower vector path and the reference kernel.
TEST_P(FrontKernels, LUMatchesTheReferenceAndTheAlgebra)
{
  const Case& c = Front();
  const int m = c.m, k = c.k;
  Dispatch dispatch(Vectors());
  const std::vector<double> F0 = MakeFront(c, false);

  const LUResult one = RunLU(F0, m, k, 1);
  // Compared as bytes: the work may be split between threads, but the order of operations on an
  // entry must not depend on the split.
  for (int threads : {2, 3})
  {
    const LUResult more = RunLU(F0, m, k, threads);
    EXPECT_EQ(memcmp(one.F.data(), more.F.data(), one.F.size() * sizeof(double)), 0)
        << threads << " threads changed the bits";
    EXPECT_EQ(one.rowOrder, more.rowOrder);
  }

  // The AVX-512 tiles take every entry's fused multiply-adds in the AVX2 tiles' order.
  if (Vectors() == Path::Avx512)
  {
    // Lives only in this block, so the path under test is back in force afterwards.
    Dispatch fma(Path::Fma);
    const LUResult narrow = RunLU(F0, m, k, 2);
    EXPECT_EQ(memcmp(one.F.data(), narrow.F.data(), one.F.size() * sizeof(double)), 0)
        << "AVX-512 and AVX2 tiles differ";
  }

  LUResult reference{F0, std::vector<int>(k + 1, -1), {}};
  ReferenceLU(reference.F.data(), m, k, smallPivot, reference.rowOrder.data(), reference.counts);
  EXPECT_EQ(one.rowOrder, reference.rowOrder);
  EXPECT_EQ(one.rowOrder[k], -1) << "rowOrder written beyond k";
  EXPECT_EQ(one.counts.perturbed, reference.counts.perturbed);
  EXPECT_EQ(one.counts.twoByTwo, 0);
  // The allowed difference grows with the largest entry of the reference, but is never based on
  // less than 1.
  const double scale = std::max(1.0, MaxAbs(reference.F));
  double difference = 0.0;
  for (size_t e = 0; e < F0.size(); ++e)
    difference = std::max(difference, fabs(one.F[e] - reference.F[e]));
  EXPECT_LE(difference, 1e-11 * scale);

  // With zeroed rows the pivots are perturbed, and the factors then belong to a slightly different
  // matrix. The reconstruction is therefore made only in the last branch, where no pivot was
  // changed.
  if (c.kind == Kind::ZeroBlock)
    EXPECT_EQ(one.counts.perturbed, k);
  else if (c.kind == Kind::ZeroIndex && k > 0)
    EXPECT_GE(one.counts.perturbed, 1);
  else
  {
    EXPECT_EQ(one.counts.perturbed, 0);
    ExpectLUReconstructs(F0, one, m, k);
  }
}

// In order (FrontPivoting::InOrder) the LU takes the diagonal as it comes: no exchange, no
// perturbation, the textbook elimination without pivoting; a zero pivot is counted unusable.
TEST_P(FrontKernels, LUInOrderMatchesTheTextbookEliminationWithoutPivots)
{
  const Case& c = Front();
  const int m = c.m, k = c.k;
  Dispatch dispatch(Vectors());
  std::vector<double> F0 = MakeFront(c, false);
  if (c.kind == Kind::Random) // diagonally dominant: no pivoting needed
    for (int j = 0; j < m; ++j)
      At(F0.data(), m, j, j) += m;
  auto run = [&](int threads) {
    LUResult result{F0, std::vector<int>(k + 1, -1), {}};
    FactorFrontLU(result.F.data(), m, k, smallPivot, result.rowOrder.data(), result.counts,
                  threads, FrontPivoting::InOrder);
    return result;
  };
  const LUResult one = run(1), two = run(3);
  EXPECT_EQ(memcmp(one.F.data(), two.F.data(), one.F.size() * sizeof(double)), 0)
      << "3 threads changed the bits";
  for (int i = 0; i < k; ++i)
    ASSERT_EQ(one.rowOrder[i], i) << "a row was exchanged";
  EXPECT_EQ(one.counts.perturbed, 0);
  if (c.kind != Kind::Random)
  {
    // A zero pivot gives no finite factor; at least one is met and counted.
    if (k > 0)
    {
      EXPECT_GE(one.counts.unusable, 1);
    }
    return;
  }
  EXPECT_EQ(one.counts.unusable, 0);
  LUResult reference{F0, std::vector<int>(k + 1, -1), {}};
  ReferenceLU(reference.F.data(), m, k, smallPivot, reference.rowOrder.data(), reference.counts,
              false);
  const double scale = std::max(1.0, MaxAbs(reference.F));
  double difference = 0.0;
  for (size_t e = 0; e < F0.size(); ++e)
    difference = std::max(difference, fabs(one.F[e] - reference.F[e]));
  EXPECT_LE(difference, 1e-12 * scale);
  ExpectLUReconstructs(F0, one, m, k);
}

// pivotSize holds 1 for a single pivot, and 2 followed by 0 for a pair; order gives the original
// index at each position.
struct LDLTResult
{
  std::vector<double> F;
  std::vector<int> order, pivotSize;
  FrontPivots counts;
};

// The fast kernel sees NaN in the upper triangle: it must neither read nor write it.
LDLTResult RunLDLT(const std::vector<double>& full, int m, int k, int threads)
{
  LDLTResult result{full, std::vector<int>(k + 1, -1), std::vector<int>(k + 1, -1), {}};
  // Fills the strict upper triangle. A kernel that read it would carry NaN into its results, and
  // one that wrote it would remove the NaN; the test checks for both.
  for (int j = 1; j < m; ++j)
    for (int i = 0; i < j; ++i)
      At(result.F.data(), m, i, j) = NAN;
  FactorFrontLDLT(result.F.data(), m, k, smallPivot, result.order.data(),
                  result.pivotSize.data(), result.counts, threads);
  return result;
}

// Lower triangle of P·F0·Pᵀ against L·D·Lᵀ + [0 0; 0 S], each entry against 4·m·ε·(|L|·|D|·|Lᵀ|).
void ExpectLDLTReconstructs(const std::vector<double>& F0, const LDLTResult& r, int m, int k)
{
  auto f = [&](int i, int j) { return r.F[i + static_cast<size_t>(j) * m]; };
  // L·D and |L|·|D| for the k pivot columns.
  std::vector<double> LD(static_cast<size_t>(m) * std::max(k, 1), 0.0), absLD(LD.size(), 0.0);
  // L(i, t) for t < k: unit diagonal; F(t + 1, t) holds D there for a 2×2 pivot.
  auto l = [&](int i, int t) {
    if (i == t)
      return 1.0;
    // For a pair, the entry just below the first diagonal is part of D, so L counts as zero there.
    return i < t || (i == t + 1 && r.pivotSize[t] == 2) ? 0.0 : f(i, t);
  };
  for (int t = 0; t < k; ++t)
  {
    // Column t of L·D gets its diagonal term and, for a pair, one from the partner column: t + 1
    // for the first of the two, t - 1 for the second.
    const bool first = r.pivotSize[t] == 2, second = r.pivotSize[t] == 0;
    for (int i = 0; i < m; ++i)
    {
      double v = l(i, t) * f(t, t), a = fabs(l(i, t) * f(t, t));
      if (first)
      {
        v += l(i, t + 1) * f(t + 1, t);
        a += fabs(l(i, t + 1) * f(t + 1, t));
      }
      if (second)
      {
        v += l(i, t - 1) * f(t, t - 1);
        a += fabs(l(i, t - 1) * f(t, t - 1));
      }
      LD[i + static_cast<size_t>(t) * m] = v;
      absLD[i + static_cast<size_t>(t) * m] = a;
    }
  }
  int failures = 0;
  for (int j = 0; j < m && failures < 5; ++j)
    for (int i = j; i < m && failures < 5; ++i)
    {
      double product = i >= k && j >= k ? f(i, j) : 0.0, bound = fabs(product);
      for (int t = 0; t < std::min(j + 1, k); ++t)
      {
        product += LD[i + static_cast<size_t>(t) * m] * l(j, t);
        bound += absLD[i + static_cast<size_t>(t) * m] * fabs(l(j, t));
      }
      const int oi = i < k ? r.order[i] : i, oj = j < k ? r.order[j] : j;
      // Picks the lower-triangle entry of the permuted pair. Permuted indices may come in either
      // order, so row and column are sorted first.
      const double original = F0[std::max(oi, oj) + static_cast<size_t>(std::min(oi, oj)) * m];
      if (fabs(original - product) > 4.0 * m * DBL_EPSILON * (bound + fabs(original)))
      {
        ADD_FAILURE() << "P·F·Pᵀ ≠ L·D·Lᵀ at (" << i << ", " << j << "): " << original << " vs "
                      << product;
        ++failures;
      }
    }
}

// The symmetric counterpart of the LU test, with added checks on the untouched upper triangle and
// on the pivot sizes.
TEST_P(FrontKernels, LDLTMatchesTheReferenceAndTheAlgebra)
{
  const Case& c = Front();
  const int m = c.m, k = c.k;
  Dispatch dispatch(Vectors());
  const std::vector<double> F0 = MakeFront(c, true);

  const LDLTResult one = RunLDLT(F0, m, k, 1);
  for (int threads : {2, 3})
  {
    // Comparing bytes also works for the NaN half, where == would report a difference.
    const LDLTResult more = RunLDLT(F0, m, k, threads);
    EXPECT_EQ(memcmp(one.F.data(), more.F.data(), one.F.size() * sizeof(double)), 0)
        << threads << " threads changed the bits";
    EXPECT_EQ(one.order, more.order);
    EXPECT_EQ(one.pivotSize, more.pivotSize);
  }
  for (int j = 0; j < m; ++j)
  {
    for (int i = 0; i < j; ++i)
      ASSERT_TRUE(isnan(At(one.F.data(), m, i, j))) << "upper triangle written: " << i << ", " << j;
    for (int i = j; i < m; ++i)
      ASSERT_FALSE(isnan(At(one.F.data(), m, i, j))) << "upper triangle read: " << i << ", " << j;
  }

  if (Vectors() == Path::Avx512)
  {
    Dispatch fma(Path::Fma);
    const LDLTResult narrow = RunLDLT(F0, m, k, 2);
    EXPECT_EQ(memcmp(one.F.data(), narrow.F.data(), one.F.size() * sizeof(double)), 0)
        << "AVX-512 and AVX2 tiles differ";
  }

  LDLTResult reference{F0, std::vector<int>(k + 1, -1), std::vector<int>(k + 1, -1), {}};
  // The reference receives the full front without NaN, because it builds and uses both triangles.
  ReferenceLDLT(reference.F.data(), m, k, smallPivot, reference.order.data(),
                reference.pivotSize.data(), reference.counts);
  EXPECT_EQ(one.order, reference.order);
  EXPECT_EQ(one.pivotSize, reference.pivotSize);
  EXPECT_EQ(one.counts.perturbed, reference.counts.perturbed);
  EXPECT_EQ(one.counts.twoByTwo, reference.counts.twoByTwo);
  double difference = 0.0, scale = 1.0;
  // Restricted to the lower triangle: the fast result holds NaN above the diagonal.
  for (int j = 0; j < m; ++j)
    for (int i = j; i < m; ++i)
    {
      const double fast = At(one.F.data(), m, i, j), plain = At(reference.F.data(), m, i, j);
      difference = std::max(difference, fabs(fast - plain));
      scale = std::max(scale, fabs(plain));
    }
  EXPECT_LE(difference, 1e-11 * scale);

  // At least one pair is certain: with every diagonal entry zero, the first step can neither keep
  // j nor move another index to the front. With k = 1 there is no partner.
  if (c.kind == Kind::ZeroDiagonal && k >= 2)
  {
    EXPECT_GT(one.counts.twoByTwo, 0);
  }
  if (c.kind == Kind::ZeroBlock)
    EXPECT_EQ(one.counts.perturbed, k);
  else if (c.kind == Kind::ZeroIndex && k > 0)
    EXPECT_GE(one.counts.perturbed, 1);
  else
  {
    EXPECT_EQ(one.counts.perturbed, 0);
    ExpectLDLTReconstructs(F0, one, m, k);
  }
}

std::string PathSuffix(Path path)
{
  // Indexed by the value of Path, so the texts must follow the order of the enumeration.
  const char* suffixes[] = {"_Plain", "_Fma", "_Avx512"};
  return suffixes[static_cast<int>(path)];
}

// Drops the leading underscore, so "_Fma" is printed as "Fma".
void PrintTo(Path path, std::ostream* out) { *out << PathSuffix(path).substr(1); }

// Sizes around the blocking (small fronts factored unblocked, panels of tens of columns, register
// tiles of a few rows and columns), fronts without a contribution block (k = m) and without
// pivots (k = 0).
const Case cases[] = {
    {1, 1, Kind::Random},         {1, 0, Kind::Random},         {2, 2, Kind::Random},
    {3, 1, Kind::Random},         {5, 0, Kind::Random},         {7, 7, Kind::Random},
    {13, 7, Kind::Random},        {15, 8, Kind::Random},        {16, 16, Kind::Random},
    {17, 5, Kind::Random},        {25, 25, Kind::Random},       {32, 12, Kind::Random},
    {33, 33, Kind::Random},       {40, 40, Kind::Random},       {64, 64, Kind::Random},
    {65, 33, Kind::Random},       {100, 1, Kind::Random},       {130, 129, Kind::Random},
    {200, 67, Kind::Random},      {257, 0, Kind::Random},       {300, 150, Kind::Random},
    {301, 300, Kind::Random},     {520, 260, Kind::Random},     {2, 2, Kind::ZeroDiagonal},
    {6, 6, Kind::ZeroDiagonal},   {20, 20, Kind::ZeroDiagonal}, {50, 30, Kind::ZeroDiagonal},
    {150, 150, Kind::ZeroDiagonal}, {250, 97, Kind::ZeroDiagonal}, {1, 1, Kind::ZeroIndex},
    {9, 9, Kind::ZeroIndex},      {40, 24, Kind::ZeroIndex},    {120, 80, Kind::ZeroIndex},
    {200, 200, Kind::ZeroIndex},  {10, 6, Kind::ZeroBlock},     {100, 70, Kind::ZeroBlock},
};

// Every front is run on every vector path. The generator below joins both parts into names such as
// "Random_m13_k7_Fma", which must be unique, so a case may be listed only once.
INSTANTIATE_TEST_SUITE_P(
    Fronts, FrontKernels,
    testing::Combine(testing::ValuesIn(cases),
                     testing::Values(Path::Plain, Path::Fma, Path::Avx512)),
    [](const testing::TestParamInfo<std::tuple<Case, Path>>& info) {
      return Name(std::get<0>(info.param)) + PathSuffix(std::get<1>(info.param));
    });
}
