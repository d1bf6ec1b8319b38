// The split of the rows among the ranks: contiguous blocks that cover every row once, balanced by
// the rows' nonzeros (plus one for each row), with empty rows and more ranks than rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Solver/Petsc/RowBlocks.h"

using namespace kestrolin;

namespace
{
struct Case
{
  const char* name;
  std::vector<int> lengths;
  int parts;
  std::vector<int> offsets; // expected, or empty to check only the balance
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RowBlocksCase : public testing::TestWithParam<Case>
{
};

// The heaviest block's weight exceeds the even share by less than the heaviest row.
void ExpectBalanced(const std::vector<int>& lengths, int parts, const std::vector<int>& offsets)
{
  long total = 0, heaviestRow = 0;
  for (int length : lengths)
  {
    total += length + 1;
    heaviestRow = std::max<long>(heaviestRow, length + 1);
  }
  for (int p = 0; p < parts; ++p)
  {
    long weight = 0;
    for (int row = offsets[p]; row < offsets[p + 1]; ++row)
      weight += lengths[row] + 1;
    EXPECT_LE(weight, total / parts + heaviestRow) << "block " << p;
  }
}
}

TEST_P(RowBlocksCase, CoversEveryRowOnceInBalancedBlocks)
{
  const Case& c = GetParam();
  const std::vector<int> offsets = RowBlocks(c.lengths, c.parts);
  ASSERT_EQ(offsets.size(), static_cast<size_t>(c.parts) + 1);
  EXPECT_EQ(offsets.front(), 0);
  EXPECT_EQ(offsets.back(), static_cast<int>(c.lengths.size()));
  EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
  if (!c.offsets.empty())
  {
    EXPECT_EQ(offsets, c.offsets);
  }
  ExpectBalanced(c.lengths, c.parts, offsets);
}

INSTANTIATE_TEST_SUITE_P(
  Splits, RowBlocksCase,
  testing::Values(
    Case{"EvenRows", {3, 3, 3, 3}, 2, {0, 2, 4}},
    Case{"OneRank", {5, 1, 2}, 1, {0, 3}},
    // The first row holds most nonzeros: it forms a block of its own.
    Case{"HeavyFirstRow", {9, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, {0, 1, 10}},
    // Empty rows still weigh one each, so a block of them is not given away for nothing.
    Case{"EmptyRows", {0, 0, 0, 0, 0, 0}, 3, {0, 2, 4, 6}},
    Case{"EmptyAndFullRows", {0, 0, 0, 5, 5, 5}, 2, {0, 4, 6}},
    Case{"MoreRanksThanRows", {2, 2}, 5, {}},
    Case{"NoRows", {}, 3, {0, 0, 0, 0}},
    Case{"Ragged", {1, 7, 2, 2, 9, 0, 0, 3, 4, 1, 1, 6, 2, 8}, 3, {}}),
  [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// More ranks than rows: every row still has exactly one rank, the others get empty blocks.
TEST(RowBlocks, MoreRanksThanRowsLeavesEmptyBlocks)
{
  const std::vector<int> offsets = RowBlocks({4, 4, 4}, 8);
  int nonEmpty = 0;
  for (size_t p = 0; p + 1 < offsets.size(); ++p)
  {
    EXPECT_LE(offsets[p + 1] - offsets[p], 1) << "block " << p;
    nonEmpty += offsets[p + 1] > offsets[p] ? 1 : 0;
  }
  EXPECT_EQ(nonEmpty, 3);
}

// Rows of one weight with lighter ends (a stencil's boundary rows) split into equal quarters.
TEST(RowBlocks, PoissonRowsSplitNearTheMiddle)
{
  std::vector<int> lengths(1000, 5);
  lengths.front() = lengths.back() = 3;
  const std::vector<int> offsets = RowBlocks(lengths, 4);
  EXPECT_EQ(offsets, (std::vector<int>{0, 250, 500, 750, 1000}));
}
