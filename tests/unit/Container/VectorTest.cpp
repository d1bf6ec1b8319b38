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
