// The Matrix Market reader every program reads its files with: the values it gives, and the
// files it refuses with the reason.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "File/MatrixMarket.h"
#include "Process.h"

using namespace kestrolin;

namespace
{
// The file `text` in a fresh directory, kept as long as the object.
struct TextFile
{
  explicit TextFile(const std::string& text) : path(directory / "m.mtx") { WriteFile(path, text); }
  // Must stay declared before path: members are initialised in declaration order, and path is
  // built from directory.
  TemporaryDirectory directory;
  std::string path;
};

// Spreads the sparse rows into a full n x n table, so a test can compare values without caring how
// they are stored. A place with no entry reads 0, the same as a stored zero.
std::vector<std::vector<double>> Dense(const MatrixMarketRows& rows)
{
  std::vector<std::vector<double>> dense(rows.n, std::vector<double>(rows.n, 0.0));
  for (int i = 0; i < rows.n; ++i)
  {
    // Strictly ascending columns also rule out duplicates, which the assignment below would
    // otherwise hide by keeping only the last value.
    for (size_t k = 1; k < rows.columns[i].size(); ++k)
      EXPECT_LT(rows.columns[i][k - 1], rows.columns[i][k]) << "row " << i + 1 << " ascends";
    // Column numbers count from 1 while the vectors count from 0, hence the - 1.
    for (size_t k = 0; k < rows.columns[i].size(); ++k)
      dense[i][rows.columns[i][k] - 1] = rows.values[i][k];
  }
  return dense;
}
}

TEST(MatrixMarket, MirrorsTheStoredTriangleAndAddsRepeatedEntries)
{
  // The size line counts the 5 stored lines, before mirroring and adding. The two lines for row 3,
  // column 2 add up to 0.5 + 0.25 = 0.75, which also appears at row 2, column 3.
  TextFile file("%%MatrixMarket matrix coordinate real symmetric\n% comment\n\n3 3 5\n"
                "1 1 4\n2 1 -1\n3 2 0.5\n3 2 0.25\n3 3 2e0\n");
  const MatrixMarketRows rows = ReadMatrixMarket(file.path);
  EXPECT_EQ(rows.n, 3);
  EXPECT_TRUE(rows.symmetric);
  EXPECT_FALSE(rows.pattern);
  EXPECT_EQ(Dense(rows), (std::vector<std::vector<double>>{
                           {4, -1, 0}, {-1, 0, 0.75}, {0, 0.75, 2}}));
  // Dense shows 0 at row 2, column 2 either way; only the column list tells that no diagonal entry
  // was made up.
  EXPECT_EQ(rows.columns[1], (std::vector<int>{1, 3})) << "no entry where the file has none";
}

TEST(MatrixMarket, GivesAPatternLaplacianValuesOnlyWhenAsked)
{
  // The stored diagonal entry of row 1 is replaced: every diagonal is its row's degree + 1.
  TextFile file("%%MatrixMarket matrix coordinate pattern symmetric\n3 3 3\n1 1\n2 1\n3 1\n");
  // Each off-diagonal entry becomes -1. Row 1 has two neighbours, so its diagonal is 2 + 1 = 3;
  // rows 2 and 3 have one each, giving 2.
  const MatrixMarketRows rows = ReadMatrixMarket(file.path, PatternValues::Laplacian);
  EXPECT_TRUE(rows.pattern);
  EXPECT_EQ(Dense(rows), (std::vector<std::vector<double>>{
                           {3, -1, -1}, {-1, 2, 0}, {-1, 0, 2}}));
  // Without the second argument the same file is refused, so made-up values are never mistaken for
  // the file's own.
  try
  {
    ReadMatrixMarket(file.path);
    ADD_FAILURE() << "a pattern read without values";
  }
  catch (const MatrixMarketError& error)
  {
    EXPECT_NE(std::string(error.what()).find(file.path + ": a pattern matrix has no values; use "
                                             "--laplacian"),
              std::string::npos)
      << error.what();
  }
}

TEST(MatrixMarket, RefusesAFileWithItsPathAndTheReason)
{
  struct Case
  {
    std::string text, reason;
  };
  const std::string header = "%%MatrixMarket matrix coordinate real general\n";
  // Each reason is a part of the expected message. The last two files hold no entries, so the row
  // count alone gets them refused: 2000000000000 does not fit a 32-bit int, while 1500000000 does
  // and is refused for the memory it would need.
  const std::vector<Case> cases = {
    {"", "empty file"},
    {"%%MatrixMarket vector coordinate real general\n1 1 0\n", "not a Matrix Market matrix file"},
    {"%%MatrixMarket matrix array real general\n1 1\n1\n", "must be in coordinate format"},
    {"%%MatrixMarket matrix coordinate complex general\n", "field 'complex' is not supported"},
    {"%%MatrixMarket matrix coordinate real skew-symmetric\n",
     "symmetry 'skew-symmetric' is not supported"},
    {header, "missing size line"},
    {header + "2 3 0\n", "not square (2 x 3)"},
    {header + "0 0 0\n", "invalid size line: 0 0 0"},
    {header + "2 2 2\n1 1 1\n", "ends after 1 of 2 entries"},
    {header + "2 2 1\n1 x 1\n", "unreadable entry: 1 x 1"},
    {header + "2 2 1\n3 1 1\n", "entry outside the matrix: 3 1 1"},
    {header + "2 2 1\n" + std::string(70000, '1') + "\n", "has a line longer than 65535 bytes"},
    {header + "2000000000000 2000000000000 0\n", "invalid size line"},
    {header + "1500000000 1500000000 0\n", "more than the memory of this machine"},
  };
  for (const Case& c : cases)
  {
    TextFile file(c.text);
    try
    {
      ReadMatrixMarket(file.path);
      ADD_FAILURE() << "read: " << c.reason;
    }
    catch (const MatrixMarketError& error)
    {
      const std::string message = error.what();
      // rfind with position 0 matches only at the very start, so the message has to begin with the
      // path.
      EXPECT_EQ(message.rfind(file.path + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
  // A file that cannot be opened gives the same exception type as one with bad contents.
  EXPECT_THROW(ReadMatrixMarket("/nonexistent/m.mtx"), MatrixMarketError);
}

TEST(MatrixMarket, ReadsAnArrayOfTheCountAskedOrOfItsOwn)
{
  // The comment before the size line and the blank line between values are skipped, leaving three
  // values.
  TextFile file("%%MatrixMarket matrix array real general\n% b\n3 1\n1.5\n-2\n\n3e-1\n");
  EXPECT_EQ(ReadMatrixMarketArray(file.path, 3), (std::vector<double>{1.5, -2, 0.3}));
  EXPECT_EQ(ReadMatrixMarketArray(file.path), (std::vector<double>{1.5, -2, 0.3}));
  try
  {
    ReadMatrixMarketArray(file.path, 4);
    ADD_FAILURE() << "three values read as four";
  }
  catch (const MatrixMarketError& error)
  {
    EXPECT_NE(std::string(error.what()).find("holds 3 x 1 values; the matrix needs 4 x 1"),
              std::string::npos)
      << error.what();
  }
  // The size line promises 3 values and only 2 follow, which is refused even when the caller asks
  // for no particular count.
  TextFile cut("%%MatrixMarket matrix array real general\n3 1\n1\n2\n");
  EXPECT_THROW(ReadMatrixMarketArray(cut.path), MatrixMarketError);
}

TEST(MatrixMarket, ShapeAndHeaderWithoutTheEntries)
{
  // The header's capitals come back in lower case. No entries follow the size line, so the shape
  // has to come from the first lines alone, without checking that 92 entries exist.
  TextFile file("%%MatrixMarket Matrix Coordinate Pattern Symmetric\n% c\n24 24 92\n");
  const MatrixMarketShape shape = ReadMatrixMarketShape(file.path);
  EXPECT_EQ(shape.format, "coordinate");
  EXPECT_EQ(shape.field, "pattern");
  EXPECT_EQ(shape.symmetry, "symmetric");
  EXPECT_EQ(shape.rows, 24);
  EXPECT_EQ(shape.columns, 24);
  EXPECT_EQ(shape.entries, 92);
  EXPECT_TRUE(HasMatrixMarketHeader(file.path));
  // A file of bare numbers answers false instead of throwing, so a caller can use this to tell the
  // formats apart.
  TextFile plain("3 2.5\n");
  EXPECT_FALSE(HasMatrixMarketHeader(plain.path));
}
