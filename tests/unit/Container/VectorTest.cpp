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

// Byte counts at 2^28, 2^29, 2^31 and 2^32 elements: a Vector's 32-bit counts stop below 2^32
// bytes, a LongVector's are exact up to what size_t holds.
TEST(Vector, LongBlockBytesAreExactPastTwoToThe32)
{
  size_t bytes = 0;
  for (long long count : {1ll << 28, (1ll << 29) + 1, (1ll << 31) + 1, (1ll << 32) + 1})
  {
    ASSERT_TRUE(LongBlockBytes<double>(count, bytes)) << count;
    EXPECT_EQ(bytes, static_cast<size_t>(count) * 8) << count;
    ASSERT_TRUE(LongBlockBytes<int>(count, bytes)) << count;
    EXPECT_EQ(bytes, static_cast<size_t>(count) * 4) << count;
  }
  EXPECT_TRUE(BlockBytes<double>(1 << 28, bytes));
  EXPECT_FALSE(BlockBytes<double>(1 << 29, bytes));
  EXPECT_FALSE(BlockBytes<int>(1 << 30, bytes));
  EXPECT_FALSE(LongBlockBytes<double>(-1, bytes));
  EXPECT_FALSE(LongBlockBytes<double>(1ll << 61, bytes)); // 2^64 bytes
  EXPECT_TRUE(LongBlockBytes<char>(0, bytes));
  EXPECT_EQ(bytes, 0u);
}

// A LongVector asks the heap for its true size past 2^31 elements: under a memory limit the
// request is refused as such and the vector stays as it was; within the limit it holds its 64-bit
// count and reads and writes at the far end.
TEST(Vector, LongVectorAsksForItsTrueSize)
{
  LongVector<double> v(3);
  v[3] = 2.5;
  const uint64_t held = Memory::allocated;
  Memory::SetLimit(held + (1 << 20));
  for (long long count : {(1ll << 29) + 1, (1ll << 31) + 1, (1ll << 32) + 1})
  {
    Memory::ForgetRefusal();
    EXPECT_THROW(v.Resize(count), Memory::Exception);
    EXPECT_EQ(Memory::LastRefusal().bytes, static_cast<uint64_t>(count) * 8);
    EXPECT_EQ(v.Count(), 3);
    EXPECT_EQ(v[3], 2.5);
  }
  Memory::ForgetRefusal();
  EXPECT_THROW(LongVector<int>(-1), Memory::Exception);
  EXPECT_EQ(Memory::LastRefusal().bytes, 0u); // impossible: not asked for
  Memory::SetLimit(0);
  // 2^31 + 1 bytes: the index of the last one does not fit an int.
  LongVector<char> bytes((1ll << 31) + 1);
  EXPECT_EQ(bytes.Count(), (1ll << 31) + 1);
  bytes[(1ll << 31) + 1] = 7;
  bytes[1] = 1;
  EXPECT_EQ(bytes.Data()[1ll << 31], 7);
  bytes.Truncate(10);
  EXPECT_EQ(bytes.Count(), 10);
  EXPECT_EQ(bytes[1], 1);
}
