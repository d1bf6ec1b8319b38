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

namespace
{
// Every operand a kernel can take, filled from a seed: the same seed gives the same bits.
struct Work
{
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
    for (Vector<double>* v : Vectors())
      for (int i = 1; i <= n; ++i)
        (*v)[i] = value(random);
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
      std::sort(columns.begin(), columns.end());
      columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
      if (columns.empty())
        continue;
      lines.AllocateLine(i, static_cast<int>(columns.size()));
      for (size_t k = 0; k < columns.size(); ++k)
      {
        lines.Indices(i)[k + 1] = columns[k];
        lines.Values(i)[k + 1] = value(random);
      }
    }
  }

  std::vector<Vector<double>*> Vectors()
  {
    return {&x, &b, &d, &r, &rt, &p, &pt, &q, &qt, &z, &zt, &w};
  }

  int n;
  CSRMatrix<double> A, At, M;
  CSCMatrix<double> Mc;
  Vector<double> x, b, d, r, rt, p, pt, q, qt, z, zt, w;
  double sums[2] = {0.0, 0.0};
  const double alpha = 0.37, beta = -1.25;
};

// The row product written out: s ← 0, s ← s + v[column]·value in stored order.
template <class Lines>
double RowProduct(const Lines& m, int i, const Vector<double>& v)
{
  double s = 0.0;
  for (int k = 1; k <= m.Length(i); ++k)
    s += v[m.Indices(i)[k]] * m.Values(i)[k];
  return s;
}

bool SameBits(double a, double b)
{
  return memcmp(&a, &b, sizeof a) == 0;
}

struct KernelCase
{
  std::string name;
  std::function<void(Work&, int threads)> kernel;
  // The sequential loop in index order, written independently of the kernel.
  std::function<void(Work&)> sequential;
};

// Test listings name the case instead of dumping its bytes.
void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

std::vector<KernelCase> Cases()
{
  using W = Work;
  return {
    {"CgStart", [](W& w, int t) { CgStart(t, w.n, w.A, w.r, w.x, w.b, w.p, w.sums[0]); },
     [](W& w) {
       double s = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.r[i] = RowProduct(w.A, i, w.x) - w.b[i];
         w.p[i] = -0.0 - w.r[i];
         s += w.r[i] * w.r[i];
       }
       w.sums[0] += s;
     }},
    {"CgJacobiStart",
     [](W& w, int t) {
       CgJacobiStart(t, w.n, w.A, w.r, w.x, w.b, w.z, w.d, w.p, w.sums[0], w.sums[1]);
     },
     [](W& w) {
       double s0 = 0, s1 = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.r[i] = RowProduct(w.A, i, w.x) - w.b[i];
         w.z[i] = w.r[i] / w.d[i];
         w.p[i] = -0.0 - w.z[i];
         s0 += w.r[i] * w.r[i];
         s1 += w.r[i] * w.z[i];
       }
       w.sums[0] += s0;
       w.sums[1] += s1;
     }},
    {"ResidualStart", [](W& w, int t) { ResidualStart(t, w.n, w.A, w.r, w.x, w.b, w.sums[0]); },
     [](W& w) {
       double s = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.r[i] = RowProduct(w.A, i, w.x) - w.b[i];
         s += w.r[i] * w.r[i];
       }
       w.sums[0] += s;
     }},
    {"NegateDot", [](W& w, int t) { NegateDot(t, w.n, w.p, w.z, w.r, w.sums[0]); },
     [](W& w) {
       double s = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.p[i] = -0.0 - w.z[i];
         s += w.z[i] * w.r[i];
       }
       w.sums[0] += s;
     }},
    {"ResidualStartReversed",
     [](W& w, int t) { ResidualStartReversed(t, w.n, w.A, w.r, w.b, w.x, w.sums[0]); },
     [](W& w) {
       double s = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.r[i] = w.b[i] - RowProduct(w.A, i, w.x);
         s += w.r[i] * w.r[i];
       }
       w.sums[0] += s;
     }},
    {"Product", [](W& w, int t) { Product(t, w.n, w.M, w.w, w.r); },
     [](W& w) {
       for (int i = 1; i <= w.n; ++i)
         w.w[i] = RowProduct(w.M, i, w.r);
     }},
    {"ProductCopyDot",
     [](W& w, int t) { ProductCopyDot(t, w.n, w.M, w.w, w.z, w.p, w.r, w.sums[0]); },
     [](W& w) {
       double s = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         double v = RowProduct(w.M, i, w.w);
         w.z[i] = v;
         w.p[i] = v;
         s += w.r[i] * w.z[i];
       }
       w.sums[0] += s;
     }},
    {"ProductDot", [](W& w, int t) { ProductDot(t, w.n, w.A, w.q, w.p, w.sums[0]); },
     [](W& w) {
       double s = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.q[i] = RowProduct(w.A, i, w.p);
         s += w.p[i] * w.q[i];
       }
       w.sums[0] += s;
     }},
    {"ProductDotStatic",
     [](W& w, int t) { ProductDotStatic(t, w.n, w.M, w.z, w.w, w.r, w.sums[0]); },
     [](W& w) {
       double s = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.z[i] = RowProduct(w.M, i, w.w);
         s += w.z[i] * w.r[i];
       }
       w.sums[0] += s;
     }},
    {"UpdateSolution",
     [](W& w, int t) { UpdateSolution(t, w.n, w.alpha, w.x, w.p, w.r, w.q, w.sums[0]); },
     [](W& w) {
       double s = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.x[i] = w.x[i] + w.alpha * w.p[i];
         w.r[i] = w.r[i] + w.alpha * w.q[i];
         s += w.r[i] * w.r[i];
       }
       w.sums[0] += s;
     }},
    {"UpdateSolutionJacobi",
     [](W& w, int t) {
       UpdateSolutionJacobi(t, w.n, w.alpha, w.x, w.p, w.r, w.q, w.z, w.d, w.sums[0], w.sums[1]);
     },
     [](W& w) {
       double s0 = 0, s1 = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.x[i] = w.x[i] + w.alpha * w.p[i];
         w.r[i] = w.r[i] + w.alpha * w.q[i];
         w.z[i] = w.r[i] / w.d[i];
         s0 += w.r[i] * w.r[i];
         s1 += w.r[i] * w.z[i];
       }
       w.sums[0] += s0;
       w.sums[1] += s1;
     }},
    {"UpdateSolutionReversed",
     [](W& w, int t) { UpdateSolutionReversed(t, w.n, w.alpha, w.x, w.p, w.r, w.q, w.sums[0]); },
     [](W& w) {
       double s = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.x[i] = w.x[i] + w.alpha * w.p[i];
         w.r[i] = w.r[i] - w.alpha * w.q[i];
         s += w.r[i] * w.r[i];
       }
       w.sums[0] += s;
     }},
    {"Dot", [](W& w, int t) { Dot(t, w.n, w.z, w.r, w.sums[0]); },
     [](W& w) {
       double s = 0;
       for (int i = 1; i <= w.n; ++i)
         s += w.z[i] * w.r[i];
       w.sums[0] += s;
     }},
    {"UpdateDirectionMinus", [](W& w, int t) { UpdateDirectionMinus(t, w.n, w.beta, w.p, w.z); },
     [](W& w) {
       for (int i = 1; i <= w.n; ++i)
         w.p[i] = w.beta * w.p[i] - w.z[i];
     }},
    {"UpdateDirectionPlus", [](W& w, int t) { UpdateDirectionPlus(t, w.n, w.beta, w.p, w.z); },
     [](W& w) {
       for (int i = 1; i <= w.n; ++i)
         w.p[i] = w.beta * w.p[i] + w.z[i];
     }},
    {"BicgStart",
     [](W& w, int t) {
       BicgStart(t, w.n, w.A, w.r, w.b, w.x, w.rt, w.p, w.pt, w.sums[0], w.sums[1]);
     },
     [](W& w) {
       double s0 = 0, s1 = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.r[i] = w.b[i] - RowProduct(w.A, i, w.x);
         w.rt[i] = w.r[i];
         w.p[i] = w.r[i];
         w.pt[i] = w.r[i];
         s0 += w.r[i] * w.rt[i];
         s1 += w.r[i] * w.r[i];
       }
       w.sums[0] += s0;
       w.sums[1] += s1;
     }},
    {"BicgJacobiStart",
     [](W& w, int t) {
       BicgJacobiStart(t, w.n, w.A, w.r, w.b, w.x, w.rt, w.z, w.d, w.zt, w.p, w.pt, w.sums[0],
                       w.sums[1]);
     },
     [](W& w) {
       double s0 = 0, s1 = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.r[i] = w.b[i] - RowProduct(w.A, i, w.x);
         w.rt[i] = w.r[i];
         w.z[i] = w.r[i] / w.d[i];
         w.zt[i] = w.rt[i] / w.d[i];
         w.p[i] = w.z[i];
         w.pt[i] = w.zt[i];
         s0 += w.z[i] * w.rt[i];
         s1 += w.r[i] * w.r[i];
       }
       w.sums[0] += s0;
       w.sums[1] += s1;
     }},
    {"BicgResidualStart", [](W& w, int t) { BicgResidualStart(t, w.n, w.A, w.r, w.b, w.x, w.rt); },
     [](W& w) {
       for (int i = 1; i <= w.n; ++i)
       {
         w.r[i] = w.b[i] - RowProduct(w.A, i, w.x);
         w.rt[i] = w.r[i];
       }
     }},
    {"BicgCopyDot",
     [](W& w, int t) {
       BicgCopyDot(t, w.n, w.p, w.z, w.pt, w.zt, w.rt, w.r, w.sums[0], w.sums[1]);
     },
     [](W& w) {
       double s0 = 0, s1 = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.p[i] = w.z[i];
         w.pt[i] = w.zt[i];
         s0 += w.rt[i] * w.z[i];
         s1 += w.r[i] * w.r[i];
       }
       w.sums[0] += s0;
       w.sums[1] += s1;
     }},
    {"BicgSaiStart",
     [](W& w, int t) {
       BicgSaiStart(t, w.n, w.M, w.Mc, w.z, w.r, w.zt, w.rt, w.p, w.pt, w.sums[0], w.sums[1]);
     },
     [](W& w) {
       double s0 = 0, s1 = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.z[i] = RowProduct(w.M, i, w.r);
         w.zt[i] = RowProduct(w.Mc, i, w.rt);
         w.p[i] = w.z[i];
         w.pt[i] = w.zt[i];
         s0 += w.rt[i] * w.z[i];
         s1 += w.r[i] * w.r[i];
       }
       w.sums[0] += s0;
       w.sums[1] += s1;
     }},
    {"ProductPairDot",
     [](W& w, int t) { ProductPairDot(t, w.n, w.A, w.At, w.q, w.p, w.qt, w.pt, w.sums[0]); },
     [](W& w) {
       double s = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.q[i] = RowProduct(w.A, i, w.p);
         w.qt[i] = RowProduct(w.At, i, w.pt);
         s += w.pt[i] * w.q[i];
       }
       w.sums[0] += s;
     }},
    {"BicgUpdate",
     [](W& w, int t) {
       BicgUpdate(t, w.n, w.alpha, w.x, w.p, w.r, w.q, w.rt, w.qt, w.sums[0], w.sums[1]);
     },
     [](W& w) {
       double s0 = 0, s1 = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.x[i] = w.x[i] + w.alpha * w.p[i];
         w.r[i] = w.r[i] - w.alpha * w.q[i];
         w.rt[i] = w.rt[i] - w.alpha * w.qt[i];
         s0 += w.rt[i] * w.r[i];
         s1 += w.r[i] * w.r[i];
       }
       w.sums[0] += s0;
       w.sums[1] += s1;
     }},
    {"BicgUpdateJacobi",
     [](W& w, int t) {
       BicgUpdateJacobi(t, w.n, w.alpha, w.x, w.p, w.r, w.q, w.rt, w.qt, w.z, w.d, w.zt,
                        w.sums[0], w.sums[1]);
     },
     [](W& w) {
       double s0 = 0, s1 = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.x[i] = w.x[i] + w.alpha * w.p[i];
         w.r[i] = w.r[i] - w.alpha * w.q[i];
         w.rt[i] = w.rt[i] - w.alpha * w.qt[i];
         w.z[i] = w.r[i] / w.d[i];
         w.zt[i] = w.rt[i] / w.d[i];
         s0 += w.rt[i] * w.z[i];
         s1 += w.r[i] * w.r[i];
       }
       w.sums[0] += s0;
       w.sums[1] += s1;
     }},
    {"BicgUpdateNoDot",
     [](W& w, int t) { BicgUpdateNoDot(t, w.n, w.alpha, w.x, w.p, w.r, w.q, w.rt, w.qt); },
     [](W& w) {
       for (int i = 1; i <= w.n; ++i)
       {
         w.x[i] = w.x[i] + w.alpha * w.p[i];
         w.r[i] = w.r[i] - w.alpha * w.q[i];
         w.rt[i] = w.rt[i] - w.alpha * w.qt[i];
       }
     }},
    {"BicgUpdateNorm",
     [](W& w, int t) {
       BicgUpdateNorm(t, w.n, w.alpha, w.x, w.p, w.r, w.q, w.rt, w.qt, w.sums[0]);
     },
     [](W& w) {
       double s = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.x[i] = w.x[i] + w.alpha * w.p[i];
         w.r[i] = w.r[i] - w.alpha * w.q[i];
         w.rt[i] = w.rt[i] - w.alpha * w.qt[i];
         s += w.r[i] * w.r[i];
       }
       w.sums[0] += s;
     }},
    {"DotAndNorm", [](W& w, int t) { DotAndNorm(t, w.n, w.z, w.rt, w.r, w.sums[0], w.sums[1]); },
     [](W& w) {
       double s0 = 0, s1 = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         s0 += w.z[i] * w.rt[i];
         s1 += w.r[i] * w.r[i];
       }
       w.sums[0] += s0;
       w.sums[1] += s1;
     }},
    {"ProductPairDotStatic",
     [](W& w, int t) {
       ProductPairDotStatic(t, w.n, w.M, w.Mc, w.z, w.r, w.zt, w.rt, w.sums[0]);
     },
     [](W& w) {
       double s = 0;
       for (int i = 1; i <= w.n; ++i)
       {
         w.z[i] = RowProduct(w.M, i, w.r);
         w.zt[i] = RowProduct(w.Mc, i, w.rt);
         s += w.rt[i] * w.z[i];
       }
       w.sums[0] += s;
     }},
    {"BicgDirectionResidual",
     [](W& w, int t) { BicgDirectionResidual(t, w.n, w.beta, w.p, w.r, w.pt, w.rt); },
     [](W& w) {
       for (int i = 1; i <= w.n; ++i)
       {
         w.p[i] = w.beta * w.p[i] + w.r[i];
         w.pt[i] = w.beta * w.pt[i] + w.rt[i];
       }
     }},
    {"BicgDirection", [](W& w, int t) { BicgDirection(t, w.n, w.beta, w.p, w.z, w.pt, w.zt); },
     [](W& w) {
       for (int i = 1; i <= w.n; ++i)
       {
         w.p[i] = w.beta * w.p[i] + w.z[i];
         w.pt[i] = w.beta * w.pt[i] + w.zt[i];
       }
     }},
  };
}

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
  std::vector<Vector<double>*> got = computed.Vectors(), want = expected.Vectors();
  for (size_t v = 0; v < got.size(); ++v)
    for (int i = 1; i <= computed.n; ++i)
      ASSERT_TRUE(SameBits((*got[v])[i], (*want[v])[i])) << "vector " << v << " entry " << i;
}
}

TEST_P(Kernel, OneThreadEqualsTheSequentialLoopBitForBit)
{
  Work computed(203), expected(203);
  GetParam().kernel(computed, 1);
  GetParam().sequential(expected);
  ASSERT_NO_FATAL_FAILURE(ExpectSameVectorBits(computed, expected));
  for (int s = 0; s < 2; ++s)
    EXPECT_TRUE(SameBits(computed.sums[s], expected.sums[s]))
      << "sum " << s << ": " << computed.sums[s] << " against " << expected.sums[s];
}

// A loop too small to pay for a second thread runs on the calling thread: on two threads it is
// still the sequential loop, reductions included, bit for bit.
TEST_P(Kernel, SmallLoopOnTwoThreadsEqualsTheSequentialLoopBitForBit)
{
  Work computed(1001), expected(1001);
  GetParam().kernel(computed, 2);
  GetParam().sequential(expected);
  ASSERT_NO_FATAL_FAILURE(ExpectSameVectorBits(computed, expected));
  for (int s = 0; s < 2; ++s)
    EXPECT_TRUE(SameBits(computed.sums[s], expected.sums[s])) << "sum " << s;
}

// With two threads each entry is still computed by one thread alone, so the vectors keep their
// bits; only the order in which the reductions' partial sums combine may change. The size is
// above the work threshold of every kernel, so two threads really run.
TEST_P(Kernel, TwoThreadsChangeOnlyTheReductionsRounding)
{
  const int n = static_cast<int>(kParallelWork / 2 + 1); // every kernel reads two vectors or more
  Work computed(n), expected(n);
  GetParam().kernel(computed, 2);
  GetParam().sequential(expected);
  ASSERT_NO_FATAL_FAILURE(ExpectSameVectorBits(computed, expected));
  for (int s = 0; s < 2; ++s)
    EXPECT_NEAR(computed.sums[s], expected.sums[s], 1e-12 * (1 + fabs(expected.sums[s])));
}

TEST_P(Kernel, NoEquationsLeaveTheReductionsAtZero)
{
  Work empty(0);
  GetParam().kernel(empty, 2);
  EXPECT_TRUE(SameBits(empty.sums[0], 0.0));
  EXPECT_TRUE(SameBits(empty.sums[1], 0.0));
}

INSTANTIATE_TEST_SUITE_P(All, Kernel, ::testing::ValuesIn(Cases()), CaseName);

TEST(Kernel, RowWithoutEntriesGivesZeroProduct)
{
  Work w(10);
  ASSERT_EQ(w.A.Length(3), 0);
  w.sums[0] = 0;
  ResidualStart(1, w.n, w.A, w.r, w.x, w.b, w.sums[0]);
  EXPECT_TRUE(SameBits(w.r[3], 0.0 - w.b[3]));
}

TEST(Kernel, ZeroDivisorGivesInfinityWithoutATest)
{
  Work w(10);
  w.d[5] = 0.0;
  w.sums[0] = w.sums[1] = 0;
  CgJacobiStart(1, w.n, w.A, w.r, w.x, w.b, w.z, w.d, w.p, w.sums[0], w.sums[1]);
  EXPECT_TRUE(isinf(w.z[5]) || isnan(w.z[5]));
  EXPECT_FALSE(std::isfinite(w.sums[1]));
}
