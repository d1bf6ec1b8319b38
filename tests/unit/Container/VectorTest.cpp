#include <gtest/gtest.h>

#include "Basic/Memory.h"
#include "Container/CSRMatrix.h"
#include "Container/Set.h"
#include "Container/Vector.h"

using namespace kestrolin;

TEST(Vector, OversizedCountsFailAndLeaveTheVectorUnchanged)
{
  Vector<double> doubles(3);
  doubles[1] = 1.5;
  double* block = doubles.Data();
  EXPECT_THROW(doubles.Resize(0x20000000), Memory::Exception);
  EXPECT_EQ(doubles.Data(), block);
  EXPECT_EQ(doubles.Count(), 3);
  EXPECT_EQ(doubles[1], 1.5);
  EXPECT_THROW(Vector<double>(0x20000000), Memory::Exception);
  EXPECT_THROW(Vector<int>(0x40000000), Memory::Exception);
  EXPECT_THROW(Vector<int>(-1), Memory::Exception);
}

TEST(Vector, EmptyVectorIsARealBlock)
{
  uint64_t before = Memory::allocated;
  {
    Vector<double> empty(0);
    EXPECT_NE(empty.Data(), nullptr);
    EXPECT_GT(Memory::allocated, before);
    empty.Resize(0);
  }
  EXPECT_EQ(Memory::allocated, before);
}

// Truncate keeps the first elements and gives the rest back, small and large blocks alike (a
// large one lies on a 2 MiB boundary); Swap exchanges blocks; the count held returns to where it
// started.
TEST(Vector, TruncateKeepsTheFirstElementsAndReturnsTheRest)
{
  const uint64_t before = Memory::allocated;
  for (int n : {1000, 1 << 20})
  {
    Vector<double> v(n), other(3);
    for (int i = 1; i <= n; ++i)
      v[i] = i;
    const uint64_t held = Memory::allocated;
    v.Truncate(n / 10);
    EXPECT_EQ(v.Count(), n / 10);
    EXPECT_LT(Memory::allocated, held);
    v.Swap(other);
    EXPECT_EQ(v.Count(), 3);
    ASSERT_EQ(other.Count(), n / 10);
    for (int i = 1; i <= n / 10; ++i)
      ASSERT_EQ(other[i], i);
    other.Truncate(n); // not longer: unchanged
    EXPECT_EQ(other.Count(), n / 10);
  }
  EXPECT_EQ(Memory::allocated, before);
}

TEST(Vector, VectorOfContainersConstructsAndDestroysElements)
{
  uint64_t before = Memory::allocated;
  {
    Vector<Vector<int>> inner(4);
    inner[2].Resize(10);
    Vector<Set<int, 16>> sets(3);
    for (int v = 0; v < 40; ++v)
      sets[3].Append(v);
  }
  EXPECT_EQ(Memory::allocated, before);
}
