#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Solver/Kernels/Kernels.h"
#include "Solver/Kernels/ParallelWork.h"

using namespace kestrolin;

namespace
{
// Every operand a kernel can take, filled from a seed: the same seed gives the same bits.
struct Work
{
  // The values come from one generator in a fixed order, so two objects with the same n and seed
  // give the kernel and its reference the same start. n may be 0: no loop then runs a pass, and
  // random() % n is not evaluated.
  explicit Work(int n, unsigned seed = 7)
    : n(n), A(n, n), At(n, n), M(n, n), Mc(n, n), x(n), b(n), d(n), r(n), rt(n), p(n), pt(n),
      q(n), qt(n), z(n), zt(n), w(n)
  {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    FillRows(A, random);
    FillRows(At, random);
    FillRows(M, random);
    FillRows(Mc, random);
    // Pure outputs such as q and z get random values too, so a kernel that leaves an entry
    // unwritten or adds to an old value differs from the reference.
    for (Vector<double>* v : Vectors())
      for (int i = 1; i <= n; ++i)
        (*v)[i] = value(random);
    // d serves as divisor, so this second filling keeps it away from zero: 0.5 + |value| lies
    // between 0.5 and 1.5.
    for (int i = 1; i <= n; ++i)
      d[i] = 0.5 + fabs(value(random));
  }

  // Rows of 0..6 entries with ascending columns; row 3 stays empty.
  template <class Lines>
  void FillRows(Lines& lines, std::mt19937& random)
  {
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    for (int i = 1; i <= n; ++i)
    {
      std::vector<int> columns;
      const int wanted = i == 3 ? 0 : static_cast<int>(random() % 7);
      for (int k = 0; k < wanted; ++k)
        columns.push_back(1 + static_cast<int>(random() % n));
      // std::unique drops only equal neighbours, so the sort must come first. Draws of 5, 2, 5, 9
      // become 2, 5, 9, and the row gets three entries instead of the four wanted.
      std::sort(columns.begin(), columns.end());
      columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
      if (columns.empty())
        continue;
      // The length is known only now that duplicates are gone, and the line must have its storage
      // before its entries are written.
      lines.AllocateLine(i, static_cast<int>(columns.size()));
      for (size_t k = 0; k < columns.size(); ++k)
      {
        // Positions within a line count from 1, those in the std::vector from 0, hence k + 1.
        lines.Indices(i)[k + 1] = columns[k];
        lines.Values(i)[k + 1] = value(random);
      }
    }
  }

  // The position in this list is the vector number in a failure message: 0 is x, 3 is r, 11 is w.
  // A vector left out here would be neither filled nor compared.
  std::vector<Vector<double>*> Vectors()
  {
    return {&x, &b, &d, &r, &rt, &p, &pt, &q, &qt, &z, &zt, &w};
  }

  int n;
  // At gets its own random rows and is not the transpose of A; the comparisons need no relation
  // between the two.
  CSRMatrix<double> A, At, M;
  // The lines of a CSCMatrix are columns, so RowProducts on Mc gives Mcᵀ·v.
  CSCMatrix<double> Mc;
  Vector<double> x, b, d, r, rt, p, pt, q, qt, z, zt, w;
  // The references add their dot products to these, so both have to start at zero.
  double sums[2] = {0.0, 0.0};
  // Neither factor is 0, 1 or −1, so one that is dropped or has the wrong sign shows in the
  // results.
  const double alpha = 0.37, beta = -1.25;
};

// The reference primitives, plain loops in index order; each fused kernel must equal a
// composition of them.

// y ← M·v, entry i the row product: s ← 0, s ← s + v[column]·value in stored order (for a
// CSCMatrix, over its column i).
template <class Lines>
void RowProducts(const Lines& M, const Vector<double>& v, Vector<double>& y)
{
  // y must not be the same vector as v, because later rows still read entries of v after y[i] is
  // written.
  for (int i = 1; i <= y.Count(); ++i)
  {
    // A row without entries leaves s at +0.0. The order of the additions matters too:
    // floating-point sums depend on it, and the tests compare bits.
    double s = 0.0;
    for (int k = 1; k <= M.Length(i); ++k)
      s += v[M.Indices(i)[k]] * M.Values(i)[k];
    y[i] = s;
  }
}

// y ← y + α·x.
void Axpy(double alpha, const Vector<double>& x, Vector<double>& y)
{
  // With α = 1 or −1 the product is exact, so the line rounds once, just like a plain y + x or y −
  // x in a fused loop.
  for (int i = 1; i <= y.Count(); ++i)
    y[i] = y[i] + alpha * x[i];
}

// y ← α·x.
void ScaledCopy(double alpha, const Vector<double>& x, Vector<double>& y)
{
  // x and y may be the same vector, since entry i depends on entry i alone; ReversedResidual and
  // Direction scale in place this way.
  for (int i = 1; i <= y.Count(); ++i)
    y[i] = alpha * x[i];
}

// Σ x_i·y_i, added in index order.
double DotOf(const Vector<double>& x, const Vector<double>& y)
{
  double s = 0.0;
  for (int i = 1; i <= x.Count(); ++i)
    s += x[i] * y[i];
  return s;
}

// y ← x ⊘ d.
void Divide(const Vector<double>& x, const Vector<double>& d, Vector<double>& y)
{
  // d is not tested for zero; Work keeps its entries at 0.5 or more.
  for (int i = 1; i <= y.Count(); ++i)
    y[i] = x[i] / d[i];
}

// Compositions shared by several kernels.

// r ← b − A·x.
void ReversedResidual(const CSRMatrix<double>& A, const Vector<double>& x,
                      const Vector<double>& b, Vector<double>& r)
{
  // Negating A·x before adding b gives the bits of b − A·x. Negating a finished A·x − b would not:
  // where the two are equal it yields −0 instead of +0.
  RowProducts(A, x, r);
  ScaledCopy(-1.0, r, r);
  Axpy(1.0, b, r);
}

// p ← β·p + σ·v.
void Direction(double beta, Vector<double>& p, double sigma, const Vector<double>& v)
{
  // Scaling has to come first, or β would multiply v as well. v must not be p.
  ScaledCopy(beta, p, p);
  Axpy(sigma, v, p);
}

// x ← x + α·p; r ← r − α·q; r̃ ← r̃ − α·q̃.
void BicgSteps(Work& w)
{
  // The three updates write different vectors and read none of each other's results, so their
  // order does not matter.
  Axpy(w.alpha, w.p, w.x);
  Axpy(-w.alpha, w.q, w.r);
  Axpy(-w.alpha, w.qt, w.rt);
}

// Compares the stored bytes: unlike ==, this tells +0 from −0 and lets a NaN equal a NaN with the
// same bits.
bool SameBits(double a, double b)
{
  return memcmp(&a, &b, sizeof a) == 0;
}

struct KernelCase
{
  // Becomes part of the test name, so it must be unique and hold only letters, digits and
  // underscores.
  std::string name;
  std::function<void(Work&, int threads)> kernel;
  // The kernel's formula as a composition of the reference primitives.
  std::function<void(Work&)> reference;
};

// Test listings name the case instead of dumping its bytes.
void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

std::vector<KernelCase> Cases()
{
  using W = Work;
  return {
    {"ResidualStartReversed",
     [](W& w, int t) { ResidualStartReversed(t, w.n, w.A, w.r, w.b, w.x, w.sums[0]); },
     [](W& w) {
       ReversedResidual(w.A, w.x, w.b, w.r);
       w.sums[0] += DotOf(w.r, w.r);
     }},
    {"Product", [](W& w, int t) { Product(t, w.n, w.M, w.w, w.r); },
     [](W& w) { RowProducts(w.M, w.r, w.w); }},
    {"ProductDot", [](W& w, int t) { ProductDot(t, w.n, w.A, w.q, w.p, w.sums[0]); },
     [](W& w) {
       RowProducts(w.A, w.p, w.q);
       w.sums[0] += DotOf(w.p, w.q);
     }},
    {"ProductDotStatic",
     [](W& w, int t) { ProductDotStatic(t, w.n, w.M, w.z, w.w, w.r, w.sums[0]); },
     [](W& w) {
       RowProducts(w.M, w.w, w.z);
       w.sums[0] += DotOf(w.z, w.r);
     }},
    {"UpdateSolutionReversedJacobi",
     [](W& w, int t) {
       UpdateSolutionReversedJacobi(t, w.n, w.alpha, w.x, w.p, w.r, w.q, w.z, w.d, w.sums[0],
                                    w.sums[1]);
     },
     [](W& w) {
       Axpy(w.alpha, w.p, w.x);
       Axpy(-w.alpha, w.q, w.r);
       Divide(w.r, w.d, w.z);
       w.sums[0] += DotOf(w.r, w.r);
       w.sums[1] += DotOf(w.z, w.r);
     }},
    {"UpdateSolutionReversed",
     [](W& w, int t) { UpdateSolutionReversed(t, w.n, w.alpha, w.x, w.p, w.r, w.q, w.sums[0]); },
     [](W& w) {
       Axpy(w.alpha, w.p, w.x);
       Axpy(-w.alpha, w.q, w.r);
       w.sums[0] += DotOf(w.r, w.r);
     }},
    {"Divide", [](W& w, int t) { Divide(t, w.n, w.z, w.r, w.d); },
     [](W& w) { Divide(w.r, w.d, w.z); }},
    {"DivideDot", [](W& w, int t) { DivideDot(t, w.n, w.z, w.r, w.d, w.sums[0]); },
     [](W& w) {
       Divide(w.r, w.d, w.z);
       w.sums[0] += DotOf(w.z, w.r);
     }},
    {"ColumnProduct", [](W& w, int t) { ColumnProduct(t, w.n, w.Mc, w.zt, w.rt); },
     [](W& w) { RowProducts(w.Mc, w.rt, w.zt); }},
    {"Dot", [](W& w, int t) { Dot(t, w.n, w.z, w.r, w.sums[0]); },
     [](W& w) { w.sums[0] += DotOf(w.z, w.r); }},
    {"UpdateDirectionPlus", [](W& w, int t) { UpdateDirectionPlus(t, w.n, w.beta, w.p, w.z); },
     [](W& w) { Direction(w.beta, w.p, 1.0, w.z); }},
    {"BicgResidualStart", [](W& w, int t) { BicgResidualStart(t, w.n, w.A, w.r, w.b, w.x, w.rt); },
     [](W& w) {
       ReversedResidual(w.A, w.x, w.b, w.r);
       ScaledCopy(1.0, w.r, w.rt);
     }},
    {"ProductPairDot",
     [](W& w, int t) { ProductPairDot(t, w.n, w.A, w.At, w.q, w.p, w.qt, w.pt, w.sums[0]); },
     [](W& w) {
       RowProducts(w.A, w.p, w.q);
       RowProducts(w.At, w.pt, w.qt);
       w.sums[0] += DotOf(w.pt, w.q);
     }},
    {"BicgUpdate",
     [](W& w, int t) {
       BicgUpdate(t, w.n, w.alpha, w.x, w.p, w.r, w.q, w.rt, w.qt, w.sums[0], w.sums[1]);
     },
     [](W& w) {
       BicgSteps(w);
       w.sums[0] += DotOf(w.rt, w.r);
       w.sums[1] += DotOf(w.r, w.r);
     }},
    {"BicgUpdateJacobi",
     [](W& w, int t) {
       BicgUpdateJacobi(t, w.n, w.alpha, w.x, w.p, w.r, w.q, w.rt, w.qt, w.z, w.d, w.zt,
                        w.sums[0], w.sums[1]);
     },
     [](W& w) {
       BicgSteps(w);
       Divide(w.r, w.d, w.z);
       Divide(w.rt, w.d, w.zt);
       w.sums[0] += DotOf(w.rt, w.z);
       w.sums[1] += DotOf(w.r, w.r);
     }},
    {"BicgUpdateNorm",
     [](W& w, int t) {
       BicgUpdateNorm(t, w.n, w.alpha, w.x, w.p, w.r, w.q, w.rt, w.qt, w.sums[0]);
     },
     [](W& w) {
       BicgSteps(w);
       w.sums[0] += DotOf(w.r, w.r);
     }},
    {"BicgDirection", [](W& w, int t) { BicgDirection(t, w.n, w.beta, w.p, w.z, w.pt, w.zt); },
     [](W& w) {
       Direction(w.beta, w.p, 1.0, w.z);
       Direction(w.beta, w.pt, 1.0, w.zt);
     }},
  };
}

// The parameterised tests run as suite All/Kernel; the plain TEST(Kernel, …) cases below form a
// separate suite and do not use this fixture.
class Kernel : public ::testing::TestWithParam<KernelCase>
{
};

std::string CaseName(const ::testing::TestParamInfo<KernelCase>& info)
{
  return info.param.name;
}

// Every entry of every vector of computed has the bits of the same entry of expected.
void ExpectSameVectorBits(Work& computed, Work& expected)
{
  // A failed ASSERT_TRUE leaves only this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop before they compare the sums.
  std::vector<Vector<double>*> got = computed.Vectors(), want = expected.Vectors();
  for (size_t v = 0; v < got.size(); ++v)
    for (int i = 1; i <= computed.n; ++i)
      ASSERT_TRUE(SameBits((*got[v])[i], (*want[v])[i])) << "vector " << v << " entry " << i;
}
}

TEST_P(Kernel, OneThreadEqualsTheReferenceBitForBit)
{
  // On one thread the reductions add in index order as DotOf does, so even the sums must agree to
  // the last bit.
  Work computed(203), expected(203);
  GetParam().kernel(computed, 1);
  GetParam().reference(expected);
  ASSERT_NO_FATAL_FAILURE(ExpectSameVectorBits(computed, expected));
  for (int s = 0; s < 2; ++s)
    EXPECT_TRUE(SameBits(computed.sums[s], expected.sums[s]))
      << "sum " << s << ": " << computed.sums[s] << " against " << expected.sums[s];
}

// A loop too small to pay for a second thread runs on the calling thread: on two threads it still
// equals the reference, reductions included, bit for bit.
TEST_P(Kernel, SmallLoopOnTwoThreadsEqualsTheReferenceBitForBit)
{
  Work computed(1001), expected(1001);
  GetParam().kernel(computed, 2);
  GetParam().reference(expected);
  ASSERT_NO_FATAL_FAILURE(ExpectSameVectorBits(computed, expected));
  for (int s = 0; s < 2; ++s)
    EXPECT_TRUE(SameBits(computed.sums[s], expected.sums[s])) << "sum " << s;
}

// With two threads each entry is still computed by one thread alone, so the vectors keep their
// bits; only the order in which the reductions' partial sums combine may change. The size is
// above the work threshold of every kernel, so two threads really run.
TEST_P(Kernel, TwoThreadsChangeOnlyTheReductionsRounding)
{
  // Two vectors of this length together exceed the threshold: for a kParallelWork of 100, n is 51
  // and they hold 102 entries.
  const int n = static_cast<int>(kParallelWork / 2 + 1); // every kernel reads two vectors or more
  Work computed(n), expected(n);
  GetParam().kernel(computed, 2);
  GetParam().reference(expected);
  ASSERT_NO_FATAL_FAILURE(ExpectSameVectorBits(computed, expected));
  // The tolerance is relative for large sums and absolute near zero: about 1e-9 for a sum of 1000,
  // 1e-12 for a sum of 0.
  for (int s = 0; s < 2; ++s)
    EXPECT_NEAR(computed.sums[s], expected.sums[s], 1e-12 * (1 + fabs(expected.sums[s])));
}

TEST_P(Kernel, NoEquationsLeaveTheReductionsAtZero)
{
  // With n = 0 no reference is needed: the sums must keep the +0 they started with.
  Work empty(0);
  GetParam().kernel(empty, 2);
  EXPECT_TRUE(SameBits(empty.sums[0], 0.0));
  EXPECT_TRUE(SameBits(empty.sums[1], 0.0));
}

// An entry added to Cases() is picked up here and runs through all four parameterised tests.
INSTANTIATE_TEST_SUITE_P(All, Kernel, ::testing::ValuesIn(Cases()), CaseName);

TEST(Kernel, RowWithoutEntriesGivesZeroProduct)
{
  Work w(10);
  ASSERT_EQ(w.A.Length(3), 0);
  w.sums[0] = 0;
  ResidualStartReversed(1, w.n, w.A, w.r, w.b, w.x, w.sums[0]);
  EXPECT_TRUE(SameBits(w.r[3], w.b[3] - 0.0));
}

TEST(Kernel, ZeroDivisorGivesInfinityWithoutATest)
{
  Work w(10);
  w.d[5] = 0.0;
  w.sums[0] = w.sums[1] = 0;
  DivideDot(1, w.n, w.z, w.r, w.d, w.sums[0]);
  EXPECT_TRUE(isinf(w.z[5]) || isnan(w.z[5]));
  EXPECT_FALSE(std::isfinite(w.sums[0]));
}
