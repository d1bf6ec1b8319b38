// The solve report (KESTROLIN_REPORT_DIR) over real FIFOs: each solve leaves one HTML page, mode
// 0600, with the outcome words at the top, the residual curve of a Krylov method with one point
// per step line of the log, and the factor figures of a direct one; the log names the file once
// the answer is out. Solves are numbered in order, and an outcome other than valid leads its
// page as well. A directory that cannot be used costs a warning, never the solve; without
// the variable nothing is written. When Debian's chromium is installed, a page is rendered and
// must not come out blank.

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "DirectoryEntries.h"
#include "RunProgram.h"
#include "ServerProcess.h"
#include "TextChecks.h"

namespace
{
using Environment = std::map<std::string, std::string>;

struct stat Inspect(const std::string& path)
{
  struct stat info = {};
  lstat(path.c_str(), &info);
  return info;
}

// What one session left: the log, the status of its solve and the server's exit status.
struct Session
{
  std::string log;
  Wire::Status status;
  int exit = -1;
  int pid = 0;
};

// Serves 494_bus with every 25th equation fixed, one solve and its status, with `env`.
// `beforeSolve` runs once the system has been built (to change the report directory).
template <class Action>
Session SolveOnce(const Environment& env, Action beforeSolve)
{
  const SparseSystem system = ReadMatrixMarket(SharedMatrix("494_bus.mtx"));
  const int n = system.n;
  std::vector<double> x(n, 0.0), ones(n, 1.0);
  std::vector<bool> fixed(n, false);
  for (int i = 0; i < n; i += 25)
    fixed[i] = true;
  Session run;
  Server server(env);
  EXPECT_TRUE(server.WaitForPipes());
  run.pid = server.Run().Pid();
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    system.Send(client);
    client.SetSolution(x);
    client.SetRightHandSide(system.Multiply(ones));
    client.SetFixedEquations(fixed);
    client.BuildSolver();
    beforeSolve();
    EXPECT_EQ(client.Solve(n).size(), static_cast<size_t>(n));
    EXPECT_TRUE(client.AskStatus(run.status));
    client.Stop();
  }
  run.exit = server.Run().Wait(120);
  run.log = server.Run().Stdout();
  return run;
}

Session SolveOnce(const Environment& env)
{
  return SolveOnce(env, [] {});
}

// The lines of a log whose text (after the time stamp) matches `pattern`.
int MatchingLines(const std::string& log, const std::string& pattern)
{
  const std::regex line("^\\[[ 0-9.]+\\] " + pattern + "$");
  int count = 0;
  for (const std::string& text : Lines(log))
    count += std::regex_match(text, line) ? 1 : 0;
  return count;
}

// The number of points of the residual polyline.
size_t CurvePoints(const std::string& page)
{
  std::smatch match;
  if (!std::regex_search(page, match, std::regex("class=\"residual\"[^>]* points=\"([^\"]*)\"")))
    return 0;
  const std::string points = match[1];
  return static_cast<size_t>(std::count(points.begin(), points.end(), ','));
}

struct Method
{
  const char* name;
  Environment env;
  const char* stepLine; // a step line of the log, as a pattern; null for a direct method
};

std::ostream& operator<<(std::ostream& out, const Method& method)
{
  return out << method.name;
}

class ReportPages : public ::testing::TestWithParam<Method>
{
protected:
  TemporaryDirectory place;
};

// One solve, one page: named by time, pid and solve number, mode 0600, the outcome words first,
// written after the answer (the log names it after "Solution:" and before the client's Status),
// its size as the log says.
TEST_P(ReportPages, OnePagePerSolveWithTheOutcomeFirst)
{
  const Method& method = GetParam();
  const std::string directory = place / "reports";
  Environment env = method.env;
  env["KESTROLIN_REPORT_DIR"] = directory;
  const Session run = SolveOnce(env);
  ASSERT_EQ(run.exit, 0) << run.log;
  ASSERT_EQ(run.status.outcome, Wire::Outcome::Valid) << run.log;
  const std::vector<std::string> names = Entries(directory);
  ASSERT_EQ(names.size(), 1u) << run.log;
  EXPECT_TRUE(std::regex_match(names[0], std::regex("report-[0-9]{8}-[0-9]{6}-" +
                                                    std::to_string(run.pid) + "-1\\.html")))
    << names[0];
  const std::string path = directory + "/" + names[0];
  EXPECT_EQ(Inspect(path).st_mode & 07777, 0600u);
  EXPECT_EQ(Inspect(directory).st_mode & 07777, 0700u);
  const std::string page = ReadFile(path);

  // The log line names the file and its size, between the outcome and the status.
  std::smatch line;
  ASSERT_TRUE(std::regex_search(run.log, line,
                                std::regex("Report: ([^,]+), ([0-9]+) bytes, [0-9.]+ s\n")))
    << run.log;
  EXPECT_EQ(line[1].str(), path);
  EXPECT_EQ(std::stoul(line[2].str()), page.size());
  EXPECT_LT(run.log.find("Solution: valid"), run.log.find("Report: "));
  EXPECT_LT(run.log.find("Report: "), run.log.find("Status: "));

  // The outcome in the status record's and the log's words, before any section.
  const size_t heading = page.find("<h1 id=\"outcome\">valid</h1>");
  ASSERT_NE(heading, std::string::npos) << page.substr(0, 2000);
  EXPECT_LT(heading, page.find("<h2>"));
  EXPECT_LT(page.find("Solution: valid"), page.find("<h2>"));
  EXPECT_NE(page.find(Wire::OutcomeName(run.status.outcome)), std::string::npos);
  EXPECT_TRUE(Contains(page, "<tr><th>equations</th><td>494</td></tr>"));
  EXPECT_TRUE(Contains(page, "<tr><th>fixed equations</th><td>20</td></tr>"));
  EXPECT_TRUE(Contains(page, "<tr><th>symmetric</th><td>yes</td></tr>"));
  EXPECT_TRUE(Contains(page, "<title>Density of A</title>"));
  EXPECT_FALSE(Contains(page, "<script"));

  if (method.stepLine != nullptr)
  {
    // One point per step line of the log.
    const int steps = MatchingLines(run.log, method.stepLine);
    EXPECT_GT(steps, 10);
    EXPECT_EQ(CurvePoints(page), static_cast<size_t>(steps));
    EXPECT_TRUE(Contains(page, "class=\"tolerance\""));
    EXPECT_FALSE(Contains(page, "<h2>Factorization</h2>"));
  }
  else
  {
    // nnz(L) as the log tells it, the factor over A and the column counts.
    std::smatch nnz;
    ASSERT_TRUE(std::regex_search(run.log, nnz, std::regex("-nnz\\(L\\): +([0-9]+)")));
    EXPECT_TRUE(Contains(page, "<tr><th>nnz(L)</th><td>" + nnz[1].str() + "</td></tr>"));
    EXPECT_TRUE(Contains(page, "<title>Factor over A</title>"));
    EXPECT_TRUE(Contains(page, "<g class=\"fill\""));
    EXPECT_TRUE(Contains(page, "class=\"profile\""));
    EXPECT_TRUE(Contains(page, "<tr><th>ordering</th>"));
    EXPECT_EQ(CurvePoints(page), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
  Methods, ReportPages,
  ::testing::Values(
    Method{"ConjugateGradientJacobi",
           {{"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", "1"}, {"SOLVER_TOLERANCE", "1e-8"}},
           " +[0-9]+  [0-9]\\.[0-9]{5}e[-+][0-9]+"},
    Method{"GeneralizedMinimalResidualJacobi",
           {{"SOLVER_TYPE", "8"}, {"PRECONDITIONER_TYPE", "1"}, {"SOLVER_TOLERANCE", "1e-8"}},
           " -Step: +[0-9]+, r'\\*r = [ -][0-9]\\.[0-9]{5}e[-+][0-9]+"},
    Method{"Cholesky", {{"SOLVER_TYPE", "2"}}, nullptr},
    Method{"LU", {{"SOLVER_TYPE", "5"}}, nullptr}),
  [](const ::testing::TestParamInfo<Method>& info) { return std::string(info.param.name); });

// Two builds of one pattern, a solve each: two pages numbered 1 and 2, the second telling that
// the ordering was reused.
TEST(ReportSequence, OnePagePerSolveNumberedInOrder)
{
  TemporaryDirectory place;
  const std::string directory = place / "reports";
  const SparseSystem system = Tridiagonal(50);
  Server server(Environment{{"SOLVER_TYPE", "2"}, {"KESTROLIN_REPORT_DIR", directory}});
  ASSERT_TRUE(server.WaitForPipes());
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    for (int round = 0; round < 2; ++round)
    {
      system.Send(client);
      client.SetRightHandSide(std::vector<double>(50, 1.0 + round));
      client.BuildSolver();
      EXPECT_EQ(client.Solve(50).size(), 50u);
    }
    client.Stop();
  }
  EXPECT_EQ(server.Run().Wait(60), 0);
  const std::string log = server.Run().Stdout();
  std::vector<std::string> names = Entries(directory);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.rfind('-')) < b.substr(b.rfind('-'));
  });
  ASSERT_EQ(names.size(), 2u) << log;
  const std::string suffix = "-" + std::to_string(server.Run().Pid()) + "-";
  EXPECT_TRUE(Contains(names[0], suffix + "1.html")) << names[0];
  EXPECT_TRUE(Contains(names[1], suffix + "2.html")) << names[1];
  EXPECT_EQ(Count(log, "Report: "), 2) << log;
  const std::string first = ReadFile(directory + "/" + names[0]);
  const std::string second = ReadFile(directory + "/" + names[1]);
  EXPECT_FALSE(Contains(first, "reused from the last system"));
  EXPECT_TRUE(Contains(second, "<tr><th>ordering</th><td>reused from the last system of this "
                               "pattern</td></tr>"));
}

// A run stopped at its step limit: the page leads with "not converged" and "Solution: INVALID",
// and its curve has one point per step taken.
TEST(ReportOutcome, NotConvergedLeadsThePage)
{
  TemporaryDirectory place;
  const std::string directory = place / "reports";
  const Session run = SolveOnce({{"SOLVER_TYPE", "1"},
                                 {"SOLVER_MAX_STEPS", "7"},
                                 {"SOLVER_TOLERANCE", "1e-12"},
                                 {"KESTROLIN_REPORT_DIR", directory}});
  EXPECT_EQ(run.status.outcome, Wire::Outcome::NotConverged);
  const std::vector<std::string> names = Entries(directory);
  ASSERT_EQ(names.size(), 1u) << run.log;
  const std::string page = ReadFile(directory + "/" + names[0]);
  const size_t heading = page.find("<h1 id=\"outcome\">not converged</h1>");
  ASSERT_NE(heading, std::string::npos) << page.substr(0, 2000);
  EXPECT_LT(page.find("Solution: INVALID"), page.find("<h2>"));
  EXPECT_TRUE(Contains(page, "class=\"outcome bad\""));
  EXPECT_EQ(CurvePoints(page), 7u);
}

// Without the variable (or with it empty): no page, no line about reports.
TEST(ReportOff, NoFileAndNoLogLine)
{
  for (const char* value : std::vector<const char*>{"", nullptr})
  {
    Environment env = {{"SOLVER_TYPE", "2"}};
    if (value != nullptr)
      env["KESTROLIN_REPORT_DIR"] = value; // empty: unset
    const Session run = SolveOnce(env);
    EXPECT_EQ(run.exit, 0);
    EXPECT_FALSE(Contains(run.log, "Report")) << run.log;
    EXPECT_FALSE(Contains(run.log, "report")) << run.log;
  }
}

// A directory open to others is refused at the start, and one replaced by a symbolic link after
// the start is refused at the solve: one warning each, the solve valid, no page anywhere.
TEST(ReportDirectory, RefusedWithOneWarningAndTheSolveGoesOn)
{
  TemporaryDirectory place;
  const std::string open = place / "open";
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  chmod(open.c_str(), 0755);
  Session run = SolveOnce({{"SOLVER_TYPE", "1"}, {"KESTROLIN_REPORT_DIR", open}});
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.status.outcome, Wire::Outcome::Valid);
  EXPECT_EQ(Count(run.log, "[Warning]"), 1) << run.log;
  EXPECT_TRUE(Contains(run.log, "[Warning] Report directory " + open +
                                  " (KESTROLIN_REPORT_DIR) is refused: group or others have "
                                  "access (it must be mode 0700); the server goes on without "
                                  "reports"))
    << run.log;
  EXPECT_TRUE(Entries(open).empty());

  const std::string moved = place / "moved", linked = place / "linked";
  run = SolveOnce({{"SOLVER_TYPE", "1"}, {"KESTROLIN_REPORT_DIR", linked}}, [&] {
    ASSERT_EQ(rename(linked.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(moved.c_str(), linked.c_str()), 0);
  });
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.status.outcome, Wire::Outcome::Valid);
  EXPECT_EQ(Count(run.log, "[Warning]"), 1) << run.log;
  EXPECT_TRUE(std::regex_search(run.log, std::regex("\\[Warning\\] Report " + linked +
                                                    "/report-[0-9-]+\\.html cannot be written: "
                                                    "the directory is refused \\(it is a "
                                                    "symbolic link\\)")))
    << run.log;
  EXPECT_TRUE(Entries(moved).empty());
}

// Debian's chromium, when installed, renders the page of a CG + Jacobi solve and of a Cholesky
// solve headless; each screenshot must show more than a few colours.
TEST(ReportRendering, ChromiumScreenshotIsNotBlank)
{
  const char* browser = "/usr/bin/chromium";
  if (access(browser, X_OK) != 0)
    GTEST_SKIP() << "chromium is not installed";
  for (const char* type : {"1", "2"})
  {
  SCOPED_TRACE(std::string("SOLVER_TYPE ") + type);
  TemporaryDirectory place;
  const std::string directory = place / "reports";
  const Session run = SolveOnce({{"SOLVER_TYPE", type}, {"PRECONDITIONER_TYPE", "1"},
                                 {"KESTROLIN_REPORT_DIR", directory}});
  const std::vector<std::string> names = Entries(directory);
  ASSERT_EQ(names.size(), 1u) << run.log;
  const std::string shot = place / "shot.png";
  // Without the background services a closed network refuses them at every start.
  const ProgramOutput render =
    RunProgram(browser,
               {"--headless", "--disable-gpu", "--no-sandbox", "--hide-scrollbars",
                "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + (place / "profile"), "--window-size=900,1400",
                "--screenshot=" + shot, "file://" + directory + "/" + names[0]},
               {}, place.Path(), 120);
  ASSERT_EQ(render.status, 0) << render.err;
  // The PNG decoded (zlib, the five scanline filters) and its distinct pixel values counted.
  const char* script = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
at, idat = 8, b''
while at < len(data):
    length, kind = struct.unpack('>I4s', data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    if kind == b'IHDR':
        width, height, depth, colour = struct.unpack('>IIBB', body[:10])
    if kind == b'IDAT':
        idat += body
    at += 12 + length
raw = zlib.decompress(idat)
bpp = {0: 1, 2: 3, 4: 2, 6: 4}[colour] * depth // 8
stride = width * bpp
previous, colours, at = bytearray(stride), set(), 0
for y in range(height):
    kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
    at += 1 + stride
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b = previous[i]
        c = previous[i - bpp] if i >= bpp else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    for x in range(0, stride, bpp * 7):
        colours.add(bytes(line[x:x + bpp]))
    previous = line
print(len(colours))
)";
  const ProgramOutput colours = RunProgram("/usr/bin/python3", {"-c", script, shot}, {},
                                           place.Path(), 120);
  ASSERT_EQ(colours.status, 0) << colours.err;
  EXPECT_GT(std::stoi(colours.out), 3) << "the screenshot is blank";
  }
}
}
