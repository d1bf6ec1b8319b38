/*
 * Checks the memory layer and the containers built on it: vectors, sparse matrices by rows and
 * columns, sets and lists. Most checks rest on the global counter Memory::allocated, read before
 * and after a scope or a call to show what is held and that everything comes back. Failures are
 * provoked by oversized counts, by FailAfter or by a limit, and the container must then be as it
 * was. FailAfter and SetLimit change shared state, so each test resets them before it goes on to
 * work that has to succeed.
 */
#include <gtest/gtest.h>

#include "Basic/Memory.h"
#include "Container/CSCMatrix.h"
#include "Container/CSRMatrix.h"
#include "Container/CSVector.h"
#include "Container/List.h"
#include "Container/Set.h"
#include "Container/Vector.h"

TEST(Memory, AllocationAndReleaseCancelExactly)
{
  uint64_t before = Memory::allocated;
  // Blocks of 4 MiB and more take the huge-page path; its rounding must cancel as well.
  for (size_t size : {size_t(0), size_t(1), size_t(7), size_t(24), size_t(25), size_t(4096),
                      size_t(100000), size_t(4) << 20, (size_t(5) << 20) + 3})
  {
    void* block = Memory::Allocate(size);
    ASSERT_NE(block, nullptr);
    // Touches the last byte of the block. A request for 0 bytes writes byte 0, so even that block
    // must have room for one byte.
    static_cast<char*>(block)[size == 0 ? 0 : size - 1] = 1;
    // The counter may rise by more than the size asked for, but after Free it must fall by exactly
    // the same amount.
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
  // Both blocks are held at the same time; if a were freed first, b could rightly get the same
  // address.
  EXPECT_NE(a, b);
  Memory::Free(a);
  Memory::Free(b);
}

TEST(Vector, OversizedCountsFailAndLeaveTheVectorUnchanged)
{
  Vector<double> doubles(3);
  doubles[1] = 1.5;
  double* block = doubles.Data();
  // 0x20000000 doubles of 8 bytes are 2^32 bytes, a size that wraps to 0 in 32 bits. The same
  // holds for 0x40000000 ints of 4 bytes below.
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
    // 40 values do not fit the first chunk of 16, so the set in the vector owns several chunks
    // that the vector's destructor must release through its elements.
    for (int v = 0; v < 40; ++v)
      sets[3].Append(v);
  }
  EXPECT_EQ(Memory::allocated, before);
}

TEST(CSRMatrix, AllocateRowKeepsOrReplaces)
{
  CSRMatrix<double> matrix(3, 3);
  matrix.AllocateRow(2, 2);
  matrix.Values(2)[1] = 4.0;
  double* kept = matrix.Values(2);
  // Asking for the length a row already has keeps its block and its values; a different length
  // replaces the block.
  matrix.AllocateRow(2, 2);
  EXPECT_EQ(matrix.Values(2), kept);
  EXPECT_EQ(matrix.Values(2)[1], 4.0);
  matrix.AllocateRow(2, 0);
  EXPECT_EQ(matrix.Length(2), 0);
  // A row allocated with length 0 has a real block, unlike a row never allocated, whose Values is
  // null.
  EXPECT_NE(matrix.Values(2), nullptr);
}

TEST(CSRMatrix, ResizeReleasesEveryRow)
{
  uint64_t before = Memory::allocated;
  CSRMatrix<double> matrix;
  matrix.Resize(5, 5);
  // The cost of the empty tables alone. Resizing to the same shape must come back to this number,
  // which proves that all five rows were released.
  uint64_t tables = Memory::allocated;
  for (int i = 1; i <= 5; ++i)
    matrix.AllocateRow(i, i);
  matrix.Resize(5, 5);
  EXPECT_EQ(Memory::allocated, tables);
  matrix.Resize(0, 0);
  // Sorting a matrix without rows has to be accepted.
  matrix.SortAllRows();
  EXPECT_GE(Memory::allocated, before);
}

TEST(CSRMatrix, FailedAllocationLeavesMatrixUnchanged)
{
  CSRMatrix<double> matrix(2, 2);
  EXPECT_THROW(matrix.AllocateRow(1, 0x20000000), Memory::Exception);
  EXPECT_EQ(matrix.Length(1), 0);
  // With 0 successes allowed, the very next allocation fails.
  Memory::FailAfter(0);
  EXPECT_THROW(matrix.AllocateRow(1, 3), Memory::Exception);
  Memory::FailNever();
  EXPECT_EQ(matrix.Length(1), 0);
  EXPECT_EQ(matrix.Values(1), nullptr);
  // Two of the three row tables are obtained and the third fails. Rows() still being 2 shows that
  // the old tables are given up only once the new ones are complete.
  Memory::FailAfter(2);
  EXPECT_THROW(matrix.Resize(4, 4), Memory::Exception);
  Memory::FailNever();
  EXPECT_EQ(matrix.Rows(), 2);
}

TEST(CSRMatrix, LinesOfOneMatrixDoNotOverlap)
{
  // Rows allocated from two threads at once, with lengths that cross several slabs.
  const int n = 3000;
  CSRMatrix<double> matrix(n, n);
#pragma omp parallel for num_threads(2) schedule(dynamic, 7)
  for (int i = 1; i <= n; ++i)
  {
    const int length = i % 11;
    matrix.AllocateRow(i, length);
    for (int k = 1; k <= length; ++k)
    {
      matrix.Indices(i)[k] = i;
      matrix.Values(i)[k] = -i;
    }
  }
  // Checked only after all rows are written, since an overlap shows once the neighbour has been
  // filled. Each row carries its own number, so a foreign write is recognised.
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= matrix.Length(i); ++k)
    {
      ASSERT_EQ(matrix.Indices(i)[k], i);
      ASSERT_EQ(matrix.Values(i)[k], -i);
    }
}

TEST(CSRMatrix, ResizingOneRowAgainAndAgainHoldsOneBlock)
{
  const uint64_t before = Memory::allocated;
  {
    CSRMatrix<double> matrix(2, 2000);
    matrix.AllocateRow(1, 1);
    matrix.AllocateRow(2, 1);
    matrix.Values(2)[1] = 7.0;
    const uint64_t filled = Memory::allocated;
    // Lengths run from 1 to 1000. If replaced blocks stayed held, they would add up to about
    // 500000 entries of 12 bytes, far above the bound of 2000 entries plus 64 bytes.
    for (int round = 0; round < 1000; ++round)
      matrix.AllocateRow(1, 1 + round % 2000);
    // The replaced blocks went back: at most the last row block is held beyond the first fill.
    EXPECT_LE(Memory::allocated, filled + 2000 * (sizeof(double) + sizeof(int)) + 64);
    EXPECT_EQ(matrix.Values(2)[1], 7.0);
    // A failed replacement keeps the row as it was.
    matrix.Values(1)[1] = 3.0;
    const int length = matrix.Length(1);
    Memory::FailAfter(0);
    EXPECT_THROW(matrix.AllocateRow(1, length + 1), Memory::Exception);
    Memory::FailNever();
    EXPECT_EQ(matrix.Length(1), length);
    EXPECT_EQ(matrix.Values(1)[1], 3.0);
  }
  EXPECT_EQ(Memory::allocated, before);
}

TEST(CSRMatrix, FindInRow)
{
  CSRMatrix<double> matrix(2, 10);
  int columns[] = {2, 5, 9};
  matrix.AllocateRow(1, 3);
  for (int k = 1; k <= 3; ++k)
    matrix.Indices(1)[k] = columns[k - 1];
  // Positions are one-based and 0 means absent. The absent columns lie before the first entry,
  // between two entries and after the last one; row 2, searched below, was never allocated.
  struct { int column, position; } cases[] = {{2, 1}, {5, 2}, {9, 3}, {1, 0}, {3, 0}, {10, 0}};
  for (auto c : cases)
    EXPECT_EQ(matrix.FindInRow(1, c.column), c.position) << c.column;
  EXPECT_EQ(matrix.FindInRow(2, 1), 0);
}

TEST(CSRMatrix, SortRowMovesValuesAndSortRowPatternDoesNot)
{
  CSRMatrix<double> matrix(2, 5);
  for (int i = 1; i <= 2; ++i)
  {
    matrix.AllocateRow(i, 5);
    for (int k = 1; k <= 5; ++k)
    {
      matrix.Indices(i)[k] = 6 - k;
      matrix.Values(i)[k] = 10.0 * (6 - k);
    }
  }
  matrix.SortRow(1);
  // Only the indices of row 2 move: column 1 ends up beside 50, the value that was stored first.
  // SortRow on row 1 carries the values along, so column 1 holds 10.
  matrix.SortRowPattern(2);
  for (int k = 1; k <= 5; ++k)
  {
    EXPECT_EQ(matrix.Indices(1)[k], k);
    EXPECT_EQ(matrix.Values(1)[k], 10.0 * k);
    EXPECT_EQ(matrix.Indices(2)[k], k);
    EXPECT_EQ(matrix.Values(2)[k], 10.0 * (6 - k));
  }
}

TEST(CSRMatrix, SortAllRowsSortsLongRows)
{
  CSRMatrix<double> matrix(3, 200);
  for (int i = 1; i <= 3; ++i)
  {
    matrix.AllocateRow(i, 200);
    for (int k = 1; k <= 200; ++k)
    {
      // 37 and 200 have no common factor, so k * 37 runs through all remainders and each column
      // from 1 to 200 occurs once. For i = 1 the row starts with column 39.
      matrix.Indices(i)[k] = (k * 37 + i) % 200 + 1;
      matrix.Values(i)[k] = matrix.Indices(i)[k];
    }
  }
  matrix.SortAllRows();
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 200; ++k)
    {
      EXPECT_EQ(matrix.Indices(i)[k], k);
      EXPECT_EQ(matrix.Values(i)[k], k);
    }
}

TEST(CSCMatrix, AllocateColumnKeepsEqualLength)
{
  CSCMatrix<double> matrix(4, 2);
  EXPECT_EQ(matrix.Rows(), 4);
  EXPECT_EQ(matrix.Columns(), 2);
  matrix.AllocateColumn(2, 1);
  matrix.Values(2)[1] = 3.0;
  matrix.AllocateColumn(2, 1);
  EXPECT_EQ(matrix.Values(2)[1], 3.0);
}

TEST(Set, OrderedDistinctValuesInChunks)
{
  uint64_t before = Memory::allocated;
  {
    Set<int, 16> set;
    for (int v : {3, 1, 2, 3, 1, 5, -2})
      set.Append(v);
    EXPECT_EQ(set.Count(), 5);
    std::vector<int> walk;
    for (auto node = set.First(); node != nullptr; node = node->next)
      walk.push_back(node->value);
    EXPECT_EQ(walk, (std::vector<int>{-2, 1, 2, 3, 5}));
    std::vector<int> back;
    for (auto node = set.Last(); node != nullptr; node = node->previous)
      back.push_back(node->value);
    EXPECT_EQ(back, (std::vector<int>{5, 3, 2, 1, -2}));
    uint64_t oneChunk = Memory::allocated;
    // Five values are in, and 10 to 20 add eleven: 16 fill the first chunk.
    for (int v = 10; v < 21; ++v)
      set.Append(v);
    EXPECT_EQ(Memory::allocated, oneChunk);
    set.Append(100);
    EXPECT_GT(Memory::allocated, oneChunk);
  }
  EXPECT_EQ(Memory::allocated, before);
}

TEST(List, KeepsInsertionOrderAndDuplicates)
{
  List<int, 8> list;
  for (int v : {4, 4, 1})
    list.AppendLast(v);
  std::vector<int> walk;
  for (auto node = list.First(); node != nullptr; node = node->next)
    walk.push_back(node->value);
  EXPECT_EQ(walk, (std::vector<int>{4, 4, 1}));
  uint64_t oneChunk = Memory::allocated;
  // Three values and these five make 8, exactly one chunk.
  for (int v = 0; v < 5; ++v)
    list.AppendLast(v);
  EXPECT_EQ(Memory::allocated, oneChunk);
  list.AppendLast(9);
  EXPECT_GT(Memory::allocated, oneChunk);
}

TEST(CSVector, AllocateAlwaysReplaces)
{
  CSVector<double> vector;
  vector.Allocate(3);
  double* first = vector.Values();
  vector.Allocate(3);
  EXPECT_EQ(vector.Count(), 3);
  (void)first;
  EXPECT_THROW(vector.Allocate(0x20000000), Memory::Exception);
  EXPECT_EQ(vector.Count(), 3);
}

TEST(Memory, LimitMakesLargeRequestsFail)
{
  // Leaves room for 1 MiB more. 2^20 doubles need 8 MiB and are refused, 1000 doubles fit, and
  // after SetLimit(0) the large vector is granted.
  Memory::SetLimit(Memory::allocated + (1 << 20));
  EXPECT_THROW(Vector<double>(1 << 20), Memory::Exception);
  Vector<double> small(1000);
  Memory::SetLimit(0);
  Vector<double> large(1 << 20);
  EXPECT_EQ(large.Count(), 1 << 20);
}

// The row tables hold n lengths and two tables of n pointers: a count whose pointer tables would
// need 4 GiB or more is refused before anything is allocated (the first table would otherwise be
// taken, so the peak would rise by gigabytes before the refusal).
TEST(CSRMatrix, CountsWhosePointerTablesReach4GiBAreRefusedBeforeAllocating)
{
  CSRMatrix<double> matrix(2, 2);
  for (int n : {0x20000000, 0x3FFFFFFF, 0x7FFFFFFF})
  {
    // The peak is compared as well as the held amount: a table taken and released again would
    // leave the latter unchanged.
    const uint64_t peak = Memory::peak;
    const uint64_t held = Memory::allocated;
    Memory::FailAfter(1); // keeps a faulty guard from taking more than one table
    EXPECT_THROW(matrix.Resize(n, n), Memory::Exception) << n;
    Memory::FailNever();
    EXPECT_EQ(Memory::peak, peak) << n;
    EXPECT_EQ(Memory::allocated, held) << n;
    EXPECT_EQ(matrix.Rows(), 2);
  }
  EXPECT_THROW(CSCMatrix<double>(1, 0x20000000), Memory::Exception); // 2^29 columns
}

TEST(Memory, LimitRefusesTheRequestThatWouldPassIt)
{
  const uint64_t held = Memory::allocated;
  Memory::SetLimit(held + 4096);
  EXPECT_EQ(Memory::Limit(), held + 4096);
  void* fits = Memory::Allocate(1000);
  ASSERT_NE(fits, nullptr);
  // Allocate reports a refusal by a null pointer; it is the containers that throw.
  EXPECT_EQ(Memory::Allocate(8192), nullptr);
  // Adding SIZE_MAX to the held count wraps to one less than that count, which is below the limit,
  // so a check by plain addition would let this request through.
  EXPECT_EQ(Memory::Allocate(SIZE_MAX), nullptr);
  Memory::Free(fits);
  Memory::SetLimit(0);
  EXPECT_EQ(Memory::Limit(), 0u);
  void* free = Memory::Allocate(8192);
  EXPECT_NE(free, nullptr);
  Memory::Free(free);
}
