// The files matrix_client --export writes: new files of mode 0600 whatever the umask; a file or a
// symbolic link (dangling or not) already at one of the four names is refused and nothing is
// written; --force replaces what is there (a link itself, never its target); a write that fails
// (a file size limit, as a full disk) names its reason and leaves no file of the export, and
// with --force leaves the files that were there as they were.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "DirectoryEntries.h"
#include "MeasuredRun.h"
#include "ServerProcess.h"
#include "TextChecks.h"

namespace
{
const char* const suffixes[] = {"_A.mtx", "_b.mtx", "_x0.mtx", "_fixed.mtx"};
const int n = 200;

// A capture of a diagonal system of 200 equations whose b takes 17 digits a value: its b file
// is about twice the size of its A file; equations 1 and 2 are fixed.
std::string DiagonalCapture()
{
  std::string bytes;
  auto encoder = Wire::BufferEncoder(bytes);
  encoder.SetSize(n);
  std::vector<double> b(n), x(n, 0.0);
  std::vector<unsigned char> fixed(n, 0);
  for (int i = 1; i <= n; ++i)
  {
    const int32_t column[] = {i};
    const double value[] = {2.0};
    encoder.SetRow(i, column, value, 1);
    b[i - 1] = 1.0 / (i + 2);
  }
  fixed[0] = fixed[1] = 1;
  x[0] = 5;
  encoder.SetSolution(x.data(), x.size());
  encoder.SetFixedEquations(fixed.data(), fixed.size());
  encoder.BuildSolver();
  encoder.SetRightHandSide(b.data(), b.size());
  encoder.Solve();
  encoder.Stop();
  return bytes;
}

struct stat Inspect(const std::string& path)
{
  struct stat info = {};
  lstat(path.c_str(), &info);
  return info;
}

class ExportFiles : public ::testing::Test
{
protected:
  void SetUp() override { WriteFile(capture, DiagonalCapture()); }

  MeasuredOutput Export(std::vector<std::string> extra = {}, RunLimits limits = {})
  {
    extra.insert(extra.end(), {"--export", capture, prefix});
    return RunMeasured(Program("matrix_client"), extra, {}, work.Path(), limits);
  }

  // The names in the work directory beside the capture, sorted.
  std::vector<std::string> Left() const
  {
    std::vector<std::string> names = Entries(work.Path());
    names.erase(std::remove(names.begin(), names.end(), "capture.kcap"), names.end());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The export's four files are regular files of mode 0600 holding the capture's system.
  void ExpectExported() const
  {
    for (const char* suffix : suffixes)
    {
      const struct stat info = Inspect(prefix + suffix);
      EXPECT_TRUE(S_ISREG(info.st_mode)) << suffix;
      EXPECT_EQ(info.st_mode & 07777, 0600u) << suffix;
    }
    EXPECT_TRUE(Contains(ReadFile(prefix + "_A.mtx"),
                         "%%MatrixMarket matrix coordinate real general\n200 200 200\n1 1 2\n"));
    EXPECT_TRUE(Contains(ReadFile(prefix + "_b.mtx"),
                         "%%MatrixMarket matrix array real general\n200 1\n0.33333333333333331\n"));
    EXPECT_TRUE(Contains(ReadFile(prefix + "_x0.mtx"), "200 1\n5\n0\n"));
    EXPECT_TRUE(Contains(ReadFile(prefix + "_fixed.mtx"), "200 1\n1\n1\n0\n"));
  }

  TemporaryDirectory work;
  const std::string capture = work / "capture.kcap";
  const std::string prefix = work / "case";
};
}

// With umask 0, the files come out 0600 all the same, and the export names them.
TEST_F(ExportFiles, NewFilesOfMode0600)
{
  RunLimits open;
  open.umask = 0;
  const MeasuredOutput run = Export({}, open);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "exported the system of solve 1 of 1: 200 equations, 200 "
                                "entries, 2 fixed, to " +
                                  prefix + "_A.mtx"))
    << run.err;
  ExpectExported();
  EXPECT_EQ(Left().size(), 4u);
}

namespace
{
struct Occupant
{
  const char* name;
  const char* suffix;                    // the export file already there
  void (*place)(const std::string& path, const std::string& work); // puts it there
};

std::ostream& operator<<(std::ostream& out, const Occupant& o)
{
  return out << o.name;
}

class ExportOccupied : public ExportFiles, public ::testing::WithParamInterface<Occupant>
{
};

const char* const victimText = "the user's own file\n";
}

// Something at one of the names: refused with its name and nothing written (the link's target
// neither written nor created); with --force each name holds a new regular file of the export
// and the link's target is as it was.
TEST_P(ExportOccupied, RefusedUnlessForcedThenReplacedNeverFollowed)
{
  const Occupant& occupant = GetParam();
  const std::string occupied = prefix + occupant.suffix;
  occupant.place(occupied, work.Path());
  const std::vector<std::string> before = Left();
  const bool victim = Exists(work / "victim");

  const MeasuredOutput refused = Export();
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "matrix_client: " + occupied + " exists already"))
    << refused.err;
  EXPECT_EQ(Left(), before) << "nothing written beside it";
  EXPECT_EQ(ReadFile(work / "victim"), victim ? victimText : "");
  EXPECT_FALSE(Exists(work / "nowhere"));

  const MeasuredOutput forced = Export({"--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  ExpectExported();
  EXPECT_EQ(ReadFile(work / "victim"), victim ? victimText : "");
  EXPECT_FALSE(Exists(work / "nowhere"));
  std::vector<std::string> expected;
  for (const char* suffix : suffixes)
    expected.push_back(std::string("case") + suffix);
  if (victim)
    expected.push_back("victim");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Left(), expected) << "no file left beside them";
}

INSTANTIATE_TEST_SUITE_P(
  Occupants, ExportOccupied,
  ::testing::Values(
    Occupant{"File", "_b.mtx",
             [](const std::string& path, const std::string&) { WriteFile(path, "old\n"); }},
    Occupant{"LinkToAFile", "_A.mtx",
             [](const std::string& path, const std::string& work) {
               WriteFile(work + "/victim", victimText);
               EXPECT_EQ(symlink((work + "/victim").c_str(), path.c_str()), 0);
             }},
    Occupant{"DanglingLink", "_fixed.mtx",
             [](const std::string& path, const std::string& work) {
               EXPECT_EQ(symlink((work + "/nowhere").c_str(), path.c_str()), 0);
             }}),
  [](const ::testing::TestParamInfo<Occupant>& info) { return std::string(info.param.name); });

// A file size limit below the size of the b file (as a full disk): A is written whole, then b
// fails; the message names b and the reason, and no file of the export is left.
TEST_F(ExportFiles, FailedWriteLeavesNoFile)
{
  RunLimits small;
  small.fileSizeBytes = 3000;
  const MeasuredOutput run = Export({}, small);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "matrix_client: " + prefix +
                                  "_b.mtx cannot be written (File too large); nothing is "
                                  "exported, no file of it is left\n"))
    << run.err;
  EXPECT_TRUE(Left().empty());
}

// The same failure with --force over an earlier export: the earlier files stay as they were, and
// nothing is left beside them.
TEST_F(ExportFiles, FailedForcedWriteKeepsTheFilesThatWereThere)
{
  for (const char* suffix : suffixes)
    WriteFile(prefix + suffix, std::string("old") + suffix + "\n");
  const std::vector<std::string> before = Left();
  RunLimits small;
  small.fileSizeBytes = 3000;
  const MeasuredOutput run = Export({"--force"}, small);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "_b.mtx cannot be written (File too large); nothing is "
                                "exported, the files that were there stay as they were\n"))
    << run.err;
  EXPECT_EQ(Left(), before);
  for (const char* suffix : suffixes)
    EXPECT_EQ(ReadFile(prefix + suffix), std::string("old") + suffix + "\n");
}

// --force belongs to --export.
TEST(ExportForce, IsAUsageErrorElsewhere)
{
  TemporaryDirectory work;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--force", SharedMatrix("LFAT5.mtx")},
        std::vector<std::string>{"--force", "--replay", work / "capture.kcap"}})
  {
    const MeasuredOutput run = RunMeasured(Program("matrix_client"), arguments, {}, work.Path());
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(Contains(run.err, "--force belongs to --export")) << run.err;
  }
}
