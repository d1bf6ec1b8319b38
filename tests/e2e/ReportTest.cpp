// The solve report (KESTROLIN_REPORT_DIR) over real FIFOs: each solve leaves one HTML page, mode
// 0600, with the outcome words at the top, the residual curve of a Krylov method with one point
// per step line of the log, and the factor figures of a direct one; the log names the file once
// the answer is out. Solves are numbered in order, and an outcome other than valid leads its
// page as well, with the hint of how the solve failed that the log's lines tell. The directory's
// index lists every page of it, this server's and earlier ones', newest first. A directory that
// cannot be used costs a warning, never the solve; without the variable nothing is written. When
// Debian's chromium is installed, pages and the index are rendered and must not come out blank,
// and the convergence plot spans the page.

#include <gtest/gtest.h>

#include <dirent.h>
#include <math.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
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

// The report pages a server names in a directory (its index and other files left out), in the
// order of their solve numbers.
std::vector<std::string> Pages(const std::string& directory)
{
  std::vector<std::string> pages;
  const std::regex page("report-[0-9]{8}-[0-9]{6}-[0-9]+-[0-9]+\\.html");
  for (const std::string& name : Entries(directory))
    if (std::regex_match(name, page))
      pages.push_back(name);
  std::sort(pages.begin(), pages.end(), [](const std::string& a, const std::string& b) {
    return std::stol(a.substr(a.rfind('-') + 1)) < std::stol(b.substr(b.rfind('-') + 1));
  });
  return pages;
}

// The reason of a page's hint; empty when it has none.
std::string HintReason(const std::string& page)
{
  std::smatch match;
  if (!std::regex_search(page, match, std::regex("<div class=\"hint\" id=\"hint\" "
                                                 "data-reason=\"([a-z-]+)\">")))
    return std::string();
  return match[1];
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
  std::vector<std::string> names = Entries(directory);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u) << run.log;
  EXPECT_EQ(names[0], "index.html");
  EXPECT_TRUE(std::regex_match(names[1], std::regex("report-[0-9]{8}-[0-9]{6}-" +
                                                    std::to_string(run.pid) + "-1\\.html")))
    << names[1];
  names.erase(names.begin());
  EXPECT_EQ(Inspect(directory + "/index.html").st_mode & 07777, 0600u);
  EXPECT_TRUE(Contains(ReadFile(directory + "/index.html"), "<a href=\"" + names[0] + "\">"));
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
  EXPECT_TRUE(Contains(page, "<title>Colour scale: entries per cell</title>"));
  EXPECT_FALSE(Contains(page, "<script"));
  EXPECT_TRUE(HintReason(page).empty());
  // The date, the version and the settings the server listed.
  EXPECT_TRUE(std::regex_search(page, std::regex("<p id=\"when\">20[0-9]{2}-[0-9]{2}-[0-9]{2} "
                                                 "[0-9]{2}:[0-9]{2}:[0-9]{2} UTC &middot; "
                                                 "Kestrolin [0-9]+\\.[0-9]+\\.[0-9]+</p>")));
  std::smatch type;
  ASSERT_TRUE(std::regex_search(run.log, type, std::regex("-Type: +[^\n]* \\(([a-z-]+)\\)\n")));
  EXPECT_TRUE(Contains(page, "<tr><th>solver</th><td>" + method.env.at("SOLVER_TYPE") + " " +
                               type[1].str() + " ("))
    << page;
  EXPECT_TRUE(Contains(page, "<tr><th>threads</th><td>1</td></tr>")) << page;

  if (method.stepLine != nullptr)
  {
    // One point per step line of the log.
    const int steps = MatchingLines(run.log, method.stepLine);
    EXPECT_GT(steps, 10);
    EXPECT_EQ(CurvePoints(page), static_cast<size_t>(steps));
    EXPECT_TRUE(Contains(page, "class=\"tolerance\""));
    EXPECT_FALSE(Contains(page, "<h2>Factorization</h2>"));
    EXPECT_TRUE(Contains(page, "<tr><th>tolerance</th><td>1e-08 on ‖b − A·x‖</td></tr>"));
    EXPECT_TRUE(Contains(page, "<tr><th>step limit</th><td>10000</td></tr>")) << page;
    EXPECT_FALSE(Contains(page, "<tr><th>ordering</th>"));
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
    // LU takes the ordering chosen by cost, which its log names; the others METIS's.
    std::smatch ordering;
    const std::regex orderingLine("\\] Ordering: ([a-zA-Z ]+) on the pattern");
    const bool chosen = std::regex_search(run.log, ordering, orderingLine);
    EXPECT_EQ(chosen, method.name == std::string("LU")) << run.log;
    const std::string orderingName = chosen ? ordering[1].str() : "METIS nested dissection";
    EXPECT_TRUE(Contains(page, "<tr><th>ordering</th><td>" + orderingName +
                                 " on the pattern of A + Aᵀ</td></tr>"))
      << page;
    EXPECT_TRUE(Contains(page, "<tr class=\"unused\"><th>tolerance</th>"));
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
  const std::vector<std::string> names = Pages(directory);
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
  EXPECT_TRUE(Contains(second, "<tr><th>ordering</th><td>METIS nested dissection on the pattern "
                               "of A + Aᵀ, reused from the last system of this pattern</td></tr>"));
}

// The pivoting solvers order in their analysis: the page names the ordering the log names.
TEST(ReportSettings, PivotingOrderingAsTheLogNamesIt)
{
  TemporaryDirectory place;
  const std::string directory = place / "reports";
  const Session run = SolveOnce({{"SOLVER_TYPE", "6"}, {"KESTROLIN_REPORT_DIR", directory}});
  ASSERT_EQ(run.status.outcome, Wire::Outcome::Valid) << run.log;
  std::smatch ordering;
  const std::regex line("-Ordering:  ([a-zA-Z ]+) on the pattern of A \\+ A'\n");
  ASSERT_TRUE(std::regex_search(run.log, ordering, line))
    << run.log;
  const std::vector<std::string> names = Pages(directory);
  ASSERT_EQ(names.size(), 1u) << run.log;
  const std::string page = ReadFile(directory + "/" + names[0]);
  EXPECT_TRUE(Contains(page, "<tr><th>ordering</th><td>" + ordering[1].str() +
                               " on the pattern of A + Aᵀ</td></tr>"))
    << page;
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
  const std::vector<std::string> names = Pages(directory);
  ASSERT_EQ(names.size(), 1u) << run.log;
  const std::string page = ReadFile(directory + "/" + names[0]);
  const size_t heading = page.find("<h1 id=\"outcome\">not converged</h1>");
  ASSERT_NE(heading, std::string::npos) << page.substr(0, 2000);
  EXPECT_LT(page.find("Solution: INVALID"), page.find("<h2>"));
  EXPECT_TRUE(Contains(page, "class=\"outcome bad\""));
  EXPECT_EQ(CurvePoints(page), 7u);
  // The hint: the step limit, as the log says.
  EXPECT_TRUE(Contains(run.log, " did not converge in 7 steps"))
    << run.log;
  EXPECT_EQ(HintReason(page), "step-limit") << page.substr(0, 3000);
  EXPECT_LT(page.find("id=\"hint\""), page.find("<h2>"));
  EXPECT_TRUE(Contains(page, "The run reached its step limit of 7 steps"));
}

// A system to solve through the pipes: its rows, b (empty: A·1) and the fixed equations (empty:
// none).
struct Problem
{
  SparseSystem system;
  std::vector<double> b;
  std::vector<bool> fixed;
};

// GMRES from b = e_1 on the cyclic shift makes no progress until step n.
Problem ShiftProblem(int n)
{
  std::vector<double> b(n, 0.0);
  b[0] = 1.0;
  return {CyclicShift(n), b, {}};
}

// The singular Neumann grid with b = 1, which is not in its range.
Problem NeumannProblem(int side)
{
  return {NeumannGrid(side), std::vector<double>(side * side, 1.0), {}};
}

Problem Shared(const char* name)
{
  return {ReadMatrixMarket(SharedMatrix(name)), {}, {}};
}

// Sends the problem, builds, solves once; the session's log and status.
Session SolveProblem(const Environment& env, const Problem& p)
{
  Session run;
  Server server(env);
  EXPECT_TRUE(server.WaitForPipes());
  run.pid = server.Run().Pid();
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    const int n = p.system.n;
    p.system.Send(client);
    client.SetSolution(std::vector<double>(n, 0.0));
    client.SetRightHandSide(p.b.empty() ? p.system.Multiply(std::vector<double>(n, 1.0)) : p.b);
    client.SetFixedEquations(p.fixed.empty() ? std::vector<bool>(n, false) : p.fixed);
    client.BuildSolver();
    EXPECT_EQ(client.Solve(n).size(), static_cast<size_t>(n));
    EXPECT_TRUE(client.AskStatus(run.status));
    client.Stop();
  }
  run.exit = server.Run().Wait(120);
  run.log = server.Run().Stdout();
  return run;
}

struct HintCase
{
  const char* name;
  Environment env;
  Problem (*make)();
  Wire::Outcome outcome;
  std::string reason; // of the page's hint
  std::string line;   // what the log says of it
  std::string words;  // what the hint says of it
};

std::ostream& operator<<(std::ostream& out, const HintCase& c)
{
  return out << c.name;
}

class ReportHints : public ::testing::TestWithParam<HintCase>
{
};

// A solve that fails leaves a page whose hint names what the log tells of it: the tolerance below
// the rounding floor, a stagnating or diverging run, a singular system, a NaN, an inaccurate
// direct solve, a refused matrix.
TEST_P(ReportHints, ThePageTellsWhatTheLogTells)
{
  const HintCase& c = GetParam();
  TemporaryDirectory place;
  const std::string directory = place / "reports";
  Environment env = c.env;
  env["KESTROLIN_REPORT_DIR"] = directory;
  const Session run = SolveProblem(env, c.make());
  EXPECT_EQ(run.exit, 0) << run.log;
  EXPECT_EQ(run.status.outcome, c.outcome) << run.log;
  EXPECT_TRUE(Contains(run.log, c.line)) << run.log;
  const std::vector<std::string> names = Pages(directory);
  ASSERT_EQ(names.size(), 1u) << run.log;
  const std::string page = ReadFile(directory + "/" + names[0]);
  EXPECT_EQ(HintReason(page), c.reason) << page.substr(0, 4000);
  EXPECT_TRUE(Contains(page, c.words)) << page.substr(0, 4000);
  EXPECT_LT(page.find("id=\"hint\""), page.find("<h2>"));
}

INSTANTIATE_TEST_SUITE_P(
  Ends, ReportHints,
  ::testing::Values(
    HintCase{"ToleranceBelowTheRoundingFloor",
             {{"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", "1"}},
             [] { return Shared("bcsstk13.mtx"); },
             Wire::Outcome::NotConverged,
             "rounding",
             "-[Warning] The tolerance 1.00000e-05 asks for less than the arithmetic can give",
             "The tolerance 1.000e-05 asks for less than the arithmetic can give"},
    HintCase{"StagnatingGmres",
             {{"SOLVER_TYPE", "8"}, {"PRECONDITIONER_TYPE", "0"}},
             [] { return ShiftProblem(3000); },
             Wire::Outcome::NotConverged,
             "stagnation",
             "the true residual has not fallen by half in 1000 steps",
             "the true residual had not fallen by half in 1000 steps"},
    HintCase{"DivergingConjugateGradient",
             {{"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", "1"}},
             [] { return Shared("fs_183_1.mtx"); },
             Wire::Outcome::NotConverged,
             "divergence",
             "the run diverges",
             "the true residual grew beyond 100000 times its start"},
    HintCase{"SingularGmres",
             {{"SOLVER_TYPE", "8"}, {"PRECONDITIONER_TYPE", "4"}},
             [] {
               return Problem{FromDense({{1, 1, 0}, {1, 1, 0}, {0, 0, 1}}), {1, 2, 1}, {}};
             },
             Wire::Outcome::NotConverged,
             "singular",
             "-[Warning] The solution is too large for its residual to be measured",
             "The solution grew too large for its residual to be measured"},
    HintCase{"NaNInTheRightHandSide",
             {{"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", "1"}},
             [] {
               Problem p{Tridiagonal(10), std::vector<double>(10, 1.0), {}};
               p.b[4] = NAN;
               return p;
             },
             Wire::Outcome::Breakdown,
             "breakdown",
             " got NaN.",
             "broke down or met a NaN"},
    HintCase{"SingularCholesky",
             {{"SOLVER_TYPE", "2"}},
             [] { return NeumannProblem(10); },
             Wire::Outcome::Inaccurate,
             "inaccurate",
             "-[Warning] The residual exceeds ||b||",
             "(x = 0 would do better)"},
    HintCase{"UnsymmetricCholesky",
             {{"SOLVER_TYPE", "2"}},
             [] { return Problem{FromDense({{4, 1, 0}, {0, 4, 0}, {0, 0, 1}}), {}, {}}; },
             Wire::Outcome::Refused,
             "refused",
             "[Error] Cholesky: the matrix is not symmetric",
             "This method takes a symmetric matrix only"}),
  [](const ::testing::TestParamInfo<HintCase>& info) { return std::string(info.param.name); });

// The rows of an index page: (outcome, page) in the order of the table.
std::vector<std::pair<std::string, std::string>> IndexRows(const std::string& index)
{
  std::vector<std::pair<std::string, std::string>> rows;
  const std::regex row("<tr class=\"report\">.*?<td class=\"outcome [a-z]+\">([^<]*)</td>.*?<a "
                       "href=\"([^\"]*)\">");
  for (auto m = std::sregex_iterator(index.begin(), index.end(), row); m != std::sregex_iterator();
       ++m)
    rows.push_back({(*m)[1], (*m)[2]});
  return rows;
}

// Several solves of one session, then a second server in the same directory: after each report
// the index lists every page of the directory, newest first, each with its outcome (and each page
// that is not valid has its hint); a damaged page and a foreign file there are left out, and no
// temporary file stays behind.
TEST(ReportIndex, ListsEveryServersPagesNewestFirst)
{
  TemporaryDirectory place;
  const std::string directory = place / "reports";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  WriteFile(directory + "/report-20000101-000000-1-1.html", "<!DOCTYPE html>\n<p>damaged</p>\n");
  WriteFile(directory + "/report-notes.html", "<p>a page of the user's</p>\n");
  WriteFile(directory + "/notes.txt", "x\n");
  const std::string index = directory + "/index.html";
  std::vector<std::pair<std::string, std::string>> expected; // newest first

  // First server: conjugate gradients, at most 30 steps: valid, not converged, stale.
  {
    Server server(Environment{{"SOLVER_TYPE", "1"},
                              {"PRECONDITIONER_TYPE", "1"},
                              {"SOLVER_MAX_STEPS", "30"},
                              {"KESTROLIN_REPORT_DIR", directory}});
    ASSERT_TRUE(server.WaitForPipes());
    const std::string pid = std::to_string(server.Run().Pid());
    {
      WireClient client(server.DataPipe(), server.ResultPipe());
      const SparseSystem small = Tridiagonal(10);
      small.Send(client);
      client.SetRightHandSide(std::vector<double>(10, 1.0));
      client.BuildSolver();
      EXPECT_EQ(client.Solve(10).size(), 10u);
      const SparseSystem bus = ReadMatrixMarket(SharedMatrix("494_bus.mtx"));
      bus.Send(client);
      client.SetRightHandSide(bus.Multiply(std::vector<double>(bus.n, 1.0)));
      client.BuildSolver();
      EXPECT_EQ(client.Solve(bus.n).size(), static_cast<size_t>(bus.n));
      client.SetRow(1, bus.columns[0], bus.values[0]); // after the build: stale
      EXPECT_EQ(client.Solve(bus.n).size(), static_cast<size_t>(bus.n));
      client.Stop();
    }
    EXPECT_EQ(server.Run().Wait(60), 0);
    const std::string log = server.Run().Stdout();
    ASSERT_EQ(Count(log, "Report: "), 3) << log;
    EXPECT_EQ(Count(log, "[Warning] The index"), 0) << log;
    const std::vector<std::string> pages = Pages(directory);
    std::vector<std::string> own;
    for (const std::string& name : pages)
      if (Contains(name, "-" + pid + "-"))
        own.push_back(name);
    ASSERT_EQ(own.size(), 3u);
    expected = {{"stale", own[2]}, {"not converged", own[1]}, {"valid", own[0]}};
    EXPECT_EQ(HintReason(ReadFile(directory + "/" + own[2])), "stale");
    EXPECT_EQ(HintReason(ReadFile(directory + "/" + own[1])), "step-limit");
    EXPECT_EQ(IndexRows(ReadFile(index)), expected) << ReadFile(index);
  }

  // Second server in the same directory: Cholesky, valid, then refused.
  {
    Server server(Environment{{"SOLVER_TYPE", "2"}, {"KESTROLIN_REPORT_DIR", directory}});
    ASSERT_TRUE(server.WaitForPipes());
    const std::string pid = std::to_string(server.Run().Pid());
    {
      WireClient client(server.DataPipe(), server.ResultPipe());
      Tridiagonal(20).Send(client);
      client.SetRightHandSide(std::vector<double>(20, 1.0));
      client.BuildSolver();
      EXPECT_EQ(client.Solve(20).size(), 20u);
      FromDense({{4, 1, 0}, {0, 4, 0}, {0, 0, 1}}).Send(client);
      client.SetRightHandSide({1, 1, 1});
      client.BuildSolver();
      EXPECT_EQ(client.Solve(3).size(), 3u);
      client.Stop();
    }
    EXPECT_EQ(server.Run().Wait(60), 0);
    std::vector<std::string> own;
    for (const std::string& name : Pages(directory))
      if (Contains(name, "-" + pid + "-"))
        own.push_back(name);
    ASSERT_EQ(own.size(), 2u);
    expected.insert(expected.begin(), {{"refused", own[1]}, {"valid", own[0]}});
    EXPECT_EQ(HintReason(ReadFile(directory + "/" + own[1])), "refused");
  }
  const std::string page = ReadFile(index);
  EXPECT_EQ(IndexRows(page), expected) << page;
  EXPECT_TRUE(Contains(page, "5 reports, newest first; 1 file skipped")) << page;
  EXPECT_FALSE(Contains(page, "report-20000101-000000-1-1.html"));
  EXPECT_FALSE(Contains(page, "report-notes.html"));
  EXPECT_EQ(Inspect(index).st_mode & 07777, 0600u);
  for (const auto& row : expected)
    EXPECT_EQ(Inspect(directory + "/" + row.second).st_mode & 07777, 0600u) << row.second;
  for (const std::string& name : Entries(directory))
    EXPECT_FALSE(Contains(name, ".tmp")) << name;
  EXPECT_EQ(Entries(directory).size(), 5u + 4u);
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

// Debian's chromium, when installed, renders headless the pages of a CG + Jacobi solve and of a
// Cholesky solve and the index that lists both: each screenshot must show more than a few
// colours, and the residual curve, which runs from the plot's left edge to its right one, spans
// most of the page's width.
TEST(ReportRendering, ChromiumScreenshotIsNotBlank)
{
  const char* browser = "/usr/bin/chromium";
  if (access(browser, X_OK) != 0)
    GTEST_SKIP() << "chromium is not installed";
  TemporaryDirectory place;
  const std::string directory = place / "reports";
  std::vector<std::pair<std::string, std::string>> shots; // what, file
  for (const char* type : {"1", "2"})
  {
    const Session run = SolveOnce({{"SOLVER_TYPE", type}, {"PRECONDITIONER_TYPE", "1"},
                                   {"KESTROLIN_REPORT_DIR", directory}});
    const std::vector<std::string> names = Pages(directory);
    ASSERT_FALSE(names.empty()) << run.log;
    shots.push_back({std::string("SOLVER_TYPE ") + type, names.back()});
  }
  shots.push_back({"index", "index.html"});
  const int width = 900;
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
previous, colours, at, first, last = bytearray(stride), set(), 0, width, -1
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
    # How far the residual curve's blue, #1f4e9a, reaches across.
    for x in range(0, stride, bpp):
        if abs(line[x] - 0x1f) + abs(line[x + 1] - 0x4e) + abs(line[x + 2] - 0x9a) <= 40:
            first, last = min(first, x // bpp), max(last, x // bpp)
    previous = line
print(len(colours), max(0, last - first + 1))
)";

  for (const auto& shot : shots)
  {
    SCOPED_TRACE(shot.first);
    const std::string png = place / "shot.png";
    // Without the background services a closed network refuses them at every start.
    const ProgramOutput render =
      RunProgram(browser,
                 {"--headless", "--disable-gpu", "--no-sandbox", "--hide-scrollbars",
                  "--disable-quic", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync",
                  "--user-data-dir=" + (place / "profile"),
                  "--window-size=" + std::to_string(width) + ",1400", "--screenshot=" + png,
                  "file://" + directory + "/" + shot.second},
                 {}, place.Path(), 120);
    ASSERT_EQ(render.status, 0) << render.err;
    const ProgramOutput colours =
      RunProgram("/usr/bin/python3", {"-c", script, png}, {}, place.Path(), 120);
    ASSERT_EQ(colours.status, 0) << colours.err;
    std::istringstream figures(colours.out);
    int distinct = 0, widest = 0;
    figures >> distinct >> widest;
    EXPECT_GT(distinct, 3) << "the screenshot is blank";
    if (shot.first == "SOLVER_TYPE 1")
    {
      EXPECT_GT(widest, width * 7 / 10) << "the convergence plot is narrower than the page";
    }
  }
}
}
