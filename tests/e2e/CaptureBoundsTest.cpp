// matrix_client --export and --replay of captures whose counts the file cannot hold (a tiny file,
// a byte of a real capture changed): each ends at once with a message that names the place, in
// small memory (the peak resident memory of the child, from wait4), and the replay sends nothing
// the file does not back.

#include <gtest/gtest.h>

#include "DirectoryEntries.h"
#include "MeasuredRun.h"
#include "ServerProcess.h"
#include "TextChecks.h"

namespace
{
// The most memory a run may take: the program itself takes a few MiB.
const long mostKilobytes = 100 * 1024;

// The capture of a matrix_client session on bcsstk01 (48 equations) with two fixed equations,
// made once.
const std::string& RealCapture()
{
  static TemporaryDirectory work;
  static std::string bytes;
  if (bytes.empty())
  {
    Server server(std::map<std::string, std::string>{{"SOLVER_TYPE", "5"},
                                                     {"KESTROLIN_CAPTURE_DIR", work / "captures"}});
    EXPECT_TRUE(server.WaitForPipes());
    WriteFile(work / "fixed.txt", "1 0\n2 0\n");
    const MeasuredOutput client =
      RunMeasured(Program("matrix_client"),
                  {SharedMatrix("bcsstk01.mtx"), "-f", work / "fixed.txt", "-o", work / "x.mtx"},
                  server.ClientEnvironment(), work.Path());
    EXPECT_EQ(client.status, 0) << client.err;
    EXPECT_EQ(server.Run().Wait(30), 0);
    const std::vector<std::string> names = Entries(work / "captures");
    EXPECT_EQ(names.size(), 1u);
    if (names.size() == 1)
      bytes = ReadFile(work / ("captures/" + names[0]));
  }
  return bytes;
}

// The real capture with the byte at `at` set to `value`.
std::string Changed(size_t at, unsigned char value)
{
  std::string bytes = RealCapture();
  bytes.at(at) = static_cast<char>(value);
  return bytes;
}

struct Case
{
  const char* name;
  std::string (*bytes)();
  int exportStatus;      // 0: the system as the stream leaves it is written
  const char* message;   // in the export's and the replay's standard error
  const char* serverEnd; // the replayed server's [Error] line
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
  return out << c.name;
}

class CaptureBounds : public ::testing::TestWithParam<Case>
{
protected:
  void SetUp() override { WriteFile(capture, GetParam().bytes()); }

  void ExpectSmall(const MeasuredOutput& run, const char* what)
  {
    EXPECT_LT(run.peakKilobytes, mostKilobytes) << what;
    EXPECT_GE(run.status, 0) << what << " did not end in time";
    printf("[ figures  ] %s %s: %.3f s, peak %ld KiB\n", GetParam().name, what, run.seconds,
           run.peakKilobytes);
  }

  TemporaryDirectory work;
  const std::string capture = work / "capture.kcap";
};
}

// --export: the message at once, small memory; a capture with no system before the damage
// leaves no file.
TEST_P(CaptureBounds, ExportEndsAtOnceInSmallMemory)
{
  const Case& c = GetParam();
  const MeasuredOutput run = RunMeasured(Program("matrix_client"),
                                         {"--export", capture, work / "case"}, {}, work.Path(),
                                         {}, 20);
  ExpectSmall(run, "export");
  EXPECT_EQ(run.status, c.exportStatus) << run.err;
  EXPECT_TRUE(Contains(run.err, "matrix_client: " + capture + c.message)) << run.err;
  EXPECT_EQ(Entries(work.Path()).size(), c.exportStatus == 0 ? 5u : 1u);
}

// --replay: the same message at once, small memory, exit status 1; the server gets no byte past
// what the file backs and ends with an error of its own.
TEST_P(CaptureBounds, ReplayEndsAtOnceInSmallMemory)
{
  const Case& c = GetParam();
  Server server(std::map<std::string, std::string>{{"SOLVER_TYPE", "5"}});
  ASSERT_TRUE(server.WaitForPipes());
  const MeasuredOutput run = RunMeasured(Program("matrix_client"),
                                         {"--replay", capture, "-o", work / "x.mtx"},
                                         server.ClientEnvironment(), work.Path(), {}, 20);
  ExpectSmall(run, "replay");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "matrix_client: " + capture + c.message)) << run.err;
  EXPECT_EQ(server.Run().Wait(30), 2);
  EXPECT_TRUE(Contains(server.Run().Stdout(), c.serverEnd)) << server.Run().Stdout();
  EXPECT_FALSE(Exists(work / "x.mtx"));
}

INSTANTIATE_TEST_SUITE_P(
  Captures, CaptureBounds,
  ::testing::Values(
    // SetSize of 2^25 equations, then Solve.
    Case{"SixBytes", [] { return std::string("\x01\x00\x00\x00\x02\x07", 6); }, 1,
         " is cut short or damaged at byte 0: SetSize declares 33554432 equations, more than the "
         "1 byte after it can describe",
         "[Error] The data stream ended without Stop"},
    // The equation count's highest byte: 48 + 0x40 << 24 equations.
    Case{"EquationCountChanged", [] { return Changed(4, 0x40); }, 1,
         " is cut short or damaged at byte 0: SetSize declares 1073741872 equations",
         "[Error] The data stream ended without Stop"},
    // The count's second byte: 48 + 16 << 8 = 4144 equations, which the file can describe, but
    // not the 4144 values of SetSolution: the rows are exported, nothing past them is read.
    Case{"EquationCountChangedWithinTheFile", [] { return Changed(2, 0x10); }, 0,
         " is cut short: it ends inside SetSolution",
         "[Error] SetSolution: the data stream ended before the command was complete"},
    // The length of row 1 (bytes 10..13): the server's own check refuses it.
    Case{"RowLengthChanged", [] { return Changed(13, 0x7f); }, 0,
         ": the server refuses SetRow at byte 5 (row 1 has the length",
         "[Error] SetRow: "}),
  [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
