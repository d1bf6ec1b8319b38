// The sizes of the multifrontal factorization past 2^31 entries: the size arithmetic at the
// boundaries, and the analysis and the requests of the factorization on a system whose one front
// is dense, cheap to analyse at any size.

#include <gtest/gtest.h>

#include <vector>

#include "Basic/Memory.h"
#include "Solver/Multifrontal/FrontSizes.h"
#include "Solver/Multifrontal/MultifrontalFactorization.h"

using namespace kestrolin;

namespace
{
const long long twoTo29 = 1ll << 29, twoTo31 = 1ll << 31, twoTo32 = 1ll << 32;

// The stored entries of k columns of a front of order m counted column by column: LU the whole
// columns of L and U11, then the k rows of U12; LDLT each column from its diagonal down.
long long CountedFactorEntries(bool lu, long long m, long long k)
{
  long long entries = 0;
  for (long long j = 0; j < k; ++j)
    entries += lu ? m + (m - k) : m - j;
  return entries;
}

// The arrowhead of order n whose dense row and column come first: eliminating equation 0 first
// fills everything, so its factor is dense, n(n + 1)/2 entries, in one front of order n.
struct Arrowhead
{
  std::vector<int> start{0}, column;
  std::vector<double> value;
  SparseRows rows;

  explicit Arrowhead(int n)
  {
    for (int c = 0; c < n; ++c)
      Add(c, c == 0 ? n : 1.0);
    start.push_back(static_cast<int>(column.size()));
    for (int i = 1; i < n; ++i)
    {
      Add(0, 1.0);
      Add(i, 2.0);
      start.push_back(static_cast<int>(column.size()));
    }
    rows.n = n;
    rows.start = start.data();
    rows.column = column.data();
    rows.value = value.data();
  }

  void Add(int c, double v)
  {
    column.push_back(c);
    value.push_back(v);
  }
};

// Sets a memory limit of `bytes` above what is held for its life and forgets the last refusal.
class LimitAbove
{
public:
  explicit LimitAbove(unsigned long long bytes)
  {
    Memory::ForgetRefusal();
    Memory::SetLimit(Memory::allocated.load() + bytes);
  }
  ~LimitAbove() { Memory::SetLimit(0); }
  LimitAbove(const LimitAbove&) = delete;
  LimitAbove& operator=(const LimitAbove&) = delete;
};
}

// Fronts, blocks, factors and column offsets at orders where the figures pass 2^28, 2^29, 2^31
// and 2^32: equal to the entries counted one column at a time.
TEST(FactorSizes, FiguresPastTwoToThe31AreExact)
{
  for (long long m : {16384ll, 23171ll, 32768ll, 46341ll, 65536ll, 92682ll})
  {
    SCOPED_TRACE(m);
    // LU with every column fully summed stores the whole front.
    EXPECT_EQ(frontal::FrontEntries(m), CountedFactorEntries(true, m, m));
    EXPECT_EQ(frontal::BlockEntries(true, m), frontal::FrontEntries(m));
    EXPECT_EQ(frontal::BlockEntries(false, m), CountedFactorEntries(false, m, m));
    for (long long k : {1ll, m / 2, m})
    {
      EXPECT_EQ(frontal::FactorEntries(true, m, k), CountedFactorEntries(true, m, k)) << k;
      EXPECT_EQ(frontal::FactorEntries(false, m, k), CountedFactorEntries(false, m, k)) << k;
    }
    // Column j starts after the j columns before it, less j: the last column of the front.
    EXPECT_EQ(frontal::LowerColumnOffset(m, m - 1) + (m - 1),
              CountedFactorEntries(false, m, m - 1));
  }
  EXPECT_GT(frontal::FrontEntries(46341), twoTo31);
  EXPECT_GT(frontal::BlockEntries(false, 92682), twoTo32);
}

// The analysis counts the dense factor exactly; the factorization asks the heap for all of it at
// once, 8 bytes an entry, and then for the front, m² entries: under a limit both requests are
// refused at their true size, where a count held in 32 bits would have been refused before
// asking (or wrapped). Nothing is touched, so the test needs none of that memory.
TEST(FactorSizes, DenseFrontPastTwoToThe31IsAskedForAtItsTrueSize)
{
  struct Case
  {
    FrontalKind kind;
    int n;
    bool frontToo; // also let the factors be granted, for the front's request to be refused
  } cases[] = {
    {FrontalKind::LDLT, 23171, true},  // factors past 2^28, front past 2^29 entries
    {FrontalKind::LDLT, 32768, false}, // factors past 2^29 entries (2^32 bytes)
    {FrontalKind::LDLT, 65536, false}, // past 2^31
    {FrontalKind::LDLT, 92682, false}, // past 2^32
    {FrontalKind::LU, 46341, false},   // n² past 2^31
  };
  for (const Case& c : cases)
  {
    const bool lu = c.kind == FrontalKind::LU;
    SCOPED_TRACE(::testing::Message() << (lu ? "LU " : "LDLT ") << c.n);
    const Arrowhead A(c.n);
    MultifrontalFactorization fronts(c.kind);
    fronts.Analyse(A.rows, nullptr, 2);
    const FrontalStatistics& figures = fronts.Statistics();
    const long long n = c.n, entries = frontal::FactorEntries(lu, n, n);
    EXPECT_EQ(figures.columnEntries, n * (n + 1) / 2);
    EXPECT_EQ(figures.factorEntries, entries);
    EXPECT_EQ(figures.largestFront, c.n);
    EXPECT_EQ(figures.supernodes, 1);
    EXPECT_GT(entries, twoTo29 / 2);
    {
      LimitAbove limit(64 << 20);
      EXPECT_THROW(fronts.Factorize(A.rows, 1e-10, 2), Memory::Exception);
      EXPECT_EQ(Memory::LastRefusal().bytes, 8ull * entries);
    }
    if (c.frontToo)
    {
      LimitAbove limit(8ull * entries + (64 << 20));
      EXPECT_THROW(fronts.Factorize(A.rows, 1e-10, 2), Memory::Exception);
      EXPECT_EQ(Memory::LastRefusal().bytes, 8ull * frontal::FrontEntries(n));
      EXPECT_GT(frontal::FrontEntries(n), twoTo29);
    }
  }
}
