/*
 * Checks the byte accounting of Memory: what Allocate adds Free takes away, a limit or an injected
 * failure makes a request fail, and the last refusal is kept. The counters, the limit and the
 * refusal record are shared by the process, so the tests compare with the bytes held at their
 * start and lift a limit before they end.
 */
#include <gtest/gtest.h>

#include "Basic/Memory.h"
#include "Container/Vector.h"

using namespace kestrolin;

TEST(Memory, AllocationAndReleaseCancelExactly)
{
  uint64_t before = Memory::allocated;
  // Blocks of 4 MiB and more take the huge-page path; its rounding must cancel as well.
  for (size_t size : {size_t(0), size_t(1), size_t(7), size_t(24), size_t(25), size_t(4096),
                      size_t(100000), size_t(4) << 20, (size_t(5) << 20) + 3})
  {
    void* block = Memory::Allocate(size);
    ASSERT_NE(block, nullptr);
    // Touches the last byte asked for; a block of 0 bytes must still have one byte that can be
    // written.
    static_cast<char*>(block)[size == 0 ? 0 : size - 1] = 1;
    EXPECT_GE(Memory::allocated, before + size);
    EXPECT_GE(Memory::peak, Memory::allocated.load());
    Memory::Free(block);
    EXPECT_EQ(Memory::allocated, before);
  }
  Memory::Free(nullptr);
  EXPECT_EQ(Memory::allocated, before);
}

TEST(Memory, ZeroByteBlocksAreDistinct)
{
  void* a = Memory::Allocate(0);
  void* b = Memory::Allocate(0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  Memory::Free(a);
  Memory::Free(b);
}

TEST(Memory, LimitMakesLargeRequestsFail)
{
  // Leaves room for 1 MiB: 2^20 doubles need 8 MiB and throw, while 1000 doubles take about 8000
  // bytes and fit. A limit of 0 means none.
  Memory::SetLimit(Memory::allocated + (1 << 20));
  EXPECT_THROW(Vector<double>(1 << 20), Memory::Exception);
  Vector<double> small(1000);
  Memory::SetLimit(0);
  Vector<double> large(1 << 20);
  EXPECT_EQ(large.Count(), 1 << 20);
}

TEST(Memory, LimitRefusesTheRequestThatWouldPassIt)
{
  const uint64_t held = Memory::allocated;
  Memory::SetLimit(held + 4096);
  EXPECT_EQ(Memory::Limit(), held + 4096);
  void* fits = Memory::Allocate(1000);
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(Memory::Allocate(8192), nullptr);
  // Adding the bytes held to SIZE_MAX, or rounding it up, would wrap to a small number that seems
  // to fit.
  EXPECT_EQ(Memory::Allocate(SIZE_MAX), nullptr);
  Memory::Free(fits);
  Memory::SetLimit(0);
  EXPECT_EQ(Memory::Limit(), 0u);
  void* free = Memory::Allocate(8192);
  EXPECT_NE(free, nullptr);
  Memory::Free(free);
}

// A refused request is remembered with the bytes held when it came, whatever refused it (the
// limit or an injected failure), until the next refusal or ForgetRefusal; granted requests leave
// the record alone.
TEST(Memory, RefusedRequestIsRememberedWithTheBytesHeld)
{
  Memory::ForgetRefusal();
  EXPECT_EQ(Memory::LastRefusal().bytes, 0u);
  const uint64_t held = Memory::allocated;
  Memory::SetLimit(held + 4096);
  // The size is above 32 bits, so a record cut to 32 bits would show 8.
  EXPECT_EQ(Memory::Allocate((uint64_t(1) << 34) + 8), nullptr);
  EXPECT_EQ(Memory::LastRefusal().bytes, (uint64_t(1) << 34) + 8);
  EXPECT_EQ(Memory::LastRefusal().held, held);
  void* fits = Memory::Allocate(100);
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(Memory::LastRefusal().bytes, (uint64_t(1) << 34) + 8);
  Memory::SetLimit(0);
  // With the limit lifted, the refusal of these 24 bytes comes from the injected failure alone,
  // and the bytes held now include the block `fits`.
  Memory::FailAfter(0);
  EXPECT_EQ(Memory::Allocate(24), nullptr);
  Memory::FailNever();
  EXPECT_EQ(Memory::LastRefusal().bytes, 24u);
  EXPECT_EQ(Memory::LastRefusal().held, Memory::allocated.load());
  Memory::Free(fits);
  Memory::ForgetRefusal();
  EXPECT_EQ(Memory::LastRefusal().bytes, 0u);
  EXPECT_EQ(Memory::LastRefusal().held, 0u);
}
