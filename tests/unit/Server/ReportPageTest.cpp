// The solve report's page: density pictures scaled to at most 512 cells a side and drawn as
// run-length rows, the residual curve with one point per recorded step on a log scale, the
// factor's fill from the elimination tree, the system's figures, and escaping of every text.

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "MatrixFixtures.h"
#include "Server/ReportPage.h"

using namespace kestrolin;
using namespace kestrolin::ReportPage;

namespace
{
// The cells a density SVG draws per layer class: the sum of the run lengths "M x y.5h w" of its
// paths.
std::map<std::string, long long> DrawnCells(const std::string& svg)
{
  std::map<std::string, long long> cells;
  size_t at = 0;
  while ((at = svg.find("<g class=\"", at)) != std::string::npos)
  {
    const size_t nameStart = at + 10;
    const std::string name = svg.substr(nameStart, svg.find('"', nameStart) - nameStart);
    const size_t end = svg.find("</g>", nameStart);
    for (size_t run = svg.find('M', nameStart); run < end; run = svg.find('M', run + 1))
    {
      const size_t h = svg.find('h', run);
      if (h < end && svg.compare(h - 2, 2, ".5") == 0)
        cells[name] += std::stoll(svg.substr(h + 1, 12));
    }
    at = end;
  }
  return cells;
}

// The (x, y) points of the polyline of class `name`.
std::vector<std::pair<double, double>> Points(const std::string& svg, const std::string& name)
{
  std::vector<std::pair<double, double>> points;
  std::smatch match;
  if (!std::regex_search(svg, match, std::regex("class=\"" + name + "\"[^>]* points=\"([^\"]*)\"")))
    return points;
  const std::string list = match[1];
  const std::regex pair("(-?[0-9.]+),(-?[0-9.]+)");
  for (auto p = std::sregex_iterator(list.begin(), list.end(), pair); p != std::sregex_iterator();
       ++p)
    points.push_back({std::stod((*p)[1]), std::stod((*p)[2])});
  return points;
}

// A: the dense Boolean elimination of pattern P (symmetrised), its L's entries (i > j).
std::set<std::pair<int, int>> DenseLower(const RowPatterns& rows)
{
  const int n = static_cast<int>(rows.size());
  std::vector<std::vector<bool>> P(n, std::vector<bool>(n, false));
  for (int i = 0; i < n; ++i)
    for (int j : rows[i])
      P[i][j - 1] = P[j - 1][i] = true;
  for (int k = 0; k < n; ++k)
    for (int i = k + 1; i < n; ++i)
      for (int j = k + 1; j < n; ++j)
        if (P[i][k] && P[k][j])
          P[i][j] = true;
  std::set<std::pair<int, int>> lower;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j)
      if (P[i][j])
        lower.insert({i, j});
  return lower;
}

void FillPattern(CSRMatrix<double>& A, const RowPatterns& rows)
{
  EntryRows entries(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    for (int j : rows[i])
      entries[i].push_back({j, 1.0});
  A.Resize(static_cast<int>(rows.size()), static_cast<int>(rows.size()));
  FillRows(A, entries);
}
}

// Equation i of n lies in cell i·cells/n with cells = min(n, 512): small systems keep a cell per
// equation, larger ones share cells evenly, and every entry is counted once.
TEST(DensityGrid, ScalesThePatternToAtMost512Cells)
{
  const struct
  {
    int n, cells, lastCell;
  } table[] = {{1, 1, 0}, {3, 3, 2}, {512, 512, 511}, {513, 512, 511}, {1024, 512, 511},
               {1000000, 512, 511}};
  for (const auto& row : table)
  {
    DensityGrid grid;
    grid.Reset(row.n);
    EXPECT_EQ(grid.cells, row.cells) << row.n;
    EXPECT_EQ(grid.CellOf(0), 0) << row.n;
    EXPECT_EQ(grid.CellOf(row.n - 1), row.lastCell) << row.n;
  }
  // The 1024 × 1024 tridiagonal matrix: 2 equations a cell, 3·1024 − 2 entries on the three
  // central cell diagonals, 4 in a full diagonal cell.
  CSRMatrix<double> A;
  EntryRows rows(1024);
  for (int i = 1; i <= 1024; ++i)
    for (int j = std::max(1, i - 1); j <= std::min(1024, i + 1); ++j)
      rows[i - 1].push_back({j, 1.0});
  A.Resize(1024, 1024);
  FillRows(A, rows);
  const DensityGrid grid = CountEntries(A);
  long long total = 0;
  for (uint32_t count : grid.counts)
    total += count;
  EXPECT_EQ(total, 3 * 1024 - 2);
  EXPECT_EQ(grid.Maximum(), 4u);
  EXPECT_EQ(grid.NonEmptyCells(), 512 + 2 * 511);
  EXPECT_EQ(grid.counts[0 * 512 + 1], 1u); // (2, 3) alone in cell (0, 1)
}

// Shades grow with the log of the count: 1 for a single entry, the darkest for the fullest cell.
TEST(DensityGrid, ShadesOnALogScale)
{
  EXPECT_EQ(Shade(1, 1), shades);
  EXPECT_EQ(Shade(1, 1000), 1);
  EXPECT_EQ(Shade(1000, 1000), shades);
  EXPECT_EQ(Shade(31, 1000), 1 + 3); // log 31 / log 1000 ≈ 0.497 of 7 steps, rounded
  EXPECT_LT(Shade(10, 1000), Shade(100, 1000));
}

// The runs cover exactly the non-empty cells, and a cell of an upper layer hides the lower one's.
TEST(DensitySvg, RunLengthRowsDrawEveryNonEmptyCellOnce)
{
  DensityGrid lower, upper;
  lower.Reset(6);
  upper.Reset(6);
  // Lower layer: a full row 0 (shades 1 and the darkest), cells (3, 1..4).
  for (int c = 0; c < 6; ++c)
    lower.counts[c] = c < 3 ? 1 : 9;
  for (int c = 1; c <= 4; ++c)
    lower.counts[3 * 6 + c] = 2;
  // Upper layer: (3, 2) and (5, 5).
  upper.counts[3 * 6 + 2] = 1;
  upper.counts[5 * 6 + 5] = 1;
  const std::string svg = DensitySvg({{&lower, "#e07b16", "fill"}, {&upper, "#1f4e9a", "matrix"}},
                                     "t");
  const auto cells = DrawnCells(svg);
  EXPECT_EQ(cells.at("fill"), 6 + 4 - 1);
  EXPECT_EQ(cells.at("matrix"), 2);
  // Row 0 takes two runs (shade 1, then the darkest), row 3 two runs around the hidden cell.
  EXPECT_NE(svg.find("M0 0.5h3"), std::string::npos) << svg;
  EXPECT_NE(svg.find("M3 0.5h3"), std::string::npos) << svg;
  EXPECT_NE(svg.find("M1 3.5h1"), std::string::npos) << svg;
  EXPECT_NE(svg.find("M3 3.5h2"), std::string::npos) << svg;
  EXPECT_NE(svg.find("viewBox=\"0 0 6 6\""), std::string::npos);
}

// One point per recorded step, in step order, on a log scale: a value ten times smaller lies one
// decade lower; a zero lies on the bottom edge, a NaN on the top one; the tolerance line is drawn
// at tolerance/‖b‖.
TEST(ResidualSvg, OnePointPerStepOnALogScale)
{
  const double b = 2.0;
  // ‖r‖/‖b‖ = 1, 0.1, 0.01, 0.001, then 0 and NaN.
  const std::vector<double> squared = {4.0, 4e-2, 4e-4, 4e-6, 0.0, NAN};
  const std::string svg = ResidualSvg(squared, b, 2e-4);
  const auto points = Points(svg, "residual");
  ASSERT_EQ(points.size(), squared.size()) << svg;
  for (size_t k = 1; k < points.size(); ++k)
    EXPECT_GT(points[k].first, points[k - 1].first);
  const double decade = points[1].second - points[0].second;
  EXPECT_GT(decade, 0.0);
  EXPECT_NEAR(points[2].second - points[1].second, decade, 0.11);
  EXPECT_NEAR(points[3].second - points[2].second, decade, 0.11);
  EXPECT_GE(points[4].second, points[3].second); // zero: the bottom edge
  EXPECT_LE(points[5].second, points[0].second); // NaN: the top edge
  std::smatch line;
  ASSERT_TRUE(std::regex_search(svg, line, std::regex("class=\"tolerance\"[^>]*y1=\"([0-9.]+)\"")));
  EXPECT_NEAR(std::stod(line[1]), points[3].second + decade, 0.11); // 1e-4
  EXPECT_NE(svg.find("||b-A*x|| / ||b||"), std::string::npos);
  // Without ‖b‖ the curve is of ‖r‖ itself.
  EXPECT_NE(ResidualSvg(squared, 0.0, 1e-8).find(">||b-A*x||<"), std::string::npos);
  // A single step still makes one point.
  EXPECT_EQ(Points(ResidualSvg({1e-3}, 1.0, 1e-2), "residual").size(), 1u);
}

// The walk of the elimination tree finds exactly the pattern of dense elimination, counts L's
// columns, tells fill from A's entries, and gives up past its bound.
TEST(FactorPattern, MatchesDenseEliminationOnSmallPatterns)
{
  const struct
  {
    const char* name;
    RowPatterns rows; // 1-based columns
  } table[] = {
    {"tridiagonal", {{1, 2}, {1, 2, 3}, {2, 3, 4}, {3, 4}}},
    {"arrow first", {{1, 2, 3, 4, 5}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}},
    {"arrow last", {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {1, 2, 3, 4, 5}}},
    {"unsymmetric", {{1, 4}, {2}, {1, 3}, {2, 4, 6}, {3, 5}, {1, 6}}},
    {"fixed rows", {{1}, {2, 3}, {3}, {1, 2, 4}}},
    {"empty row", {{1, 3}, {}, {1, 3}}},
  };
  for (const auto& row : table)
  {
    CSRMatrix<double> A;
    FillPattern(A, row.rows);
    const int n = A.Rows();
    const FactorPattern pattern = WalkFactorPattern(A, false);
    const std::set<std::pair<int, int>> expected = DenseLower(row.rows);
    ASSERT_TRUE(pattern.complete) << row.name;
    EXPECT_TRUE(pattern.countsKnown) << row.name;
    EXPECT_EQ(pattern.entries, n + static_cast<long long>(expected.size())) << row.name;
    std::vector<int> counts(n, 1);
    long long fill = 0;
    for (const auto& entry : expected)
    {
      ++counts[entry.second];
      bool inA = false;
      for (int j : row.rows[entry.first])
        inA = inA || j - 1 == entry.second;
      for (int j : row.rows[entry.second])
        inA = inA || j - 1 == entry.first;
      if (!inA)
      {
        ++fill;
        EXPECT_EQ(pattern.fill.counts[entry.first * n + entry.second], 1u) << row.name;
      }
    }
    EXPECT_EQ(pattern.columnCounts, counts) << row.name;
    EXPECT_EQ(pattern.fillEntries, fill) << row.name;
    // U = Lᵀ's fill mirrors it.
    const FactorPattern both = WalkFactorPattern(A, true);
    EXPECT_EQ(both.fill.NonEmptyCells(), 2 * fill) << row.name;
  }
  // Past the bound the counts stay, the fill is not walked.
  CSRMatrix<double> arrow;
  FillPattern(arrow, {{1, 2, 3, 4, 5}, {1, 2}, {1, 3}, {1, 4}, {1, 5}});
  const FactorPattern bounded = WalkFactorPattern(arrow, false, 14);
  EXPECT_FALSE(bounded.complete);
  EXPECT_TRUE(bounded.countsKnown);
  EXPECT_EQ(bounded.entries, 15);
  EXPECT_EQ(bounded.columnCounts, (std::vector<int>{5, 4, 3, 2, 1}));
  EXPECT_EQ(bounded.fill.NonEmptyCells(), 0);
  EXPECT_TRUE(WalkFactorPattern(arrow, false, 15).complete);
}

// The column counts (from the row subtrees, without walking L) agree with dense elimination on
// scattered patterns, symmetric or not, with and without a diagonal.
TEST(FactorPattern, ColumnCountsOfScatteredPatterns)
{
  uint64_t state = 7;
  auto next = [&state](int range) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(range));
  };
  for (int trial = 0; trial < 40; ++trial)
  {
    const int n = 5 + next(60);
    const int perRow = 1 + next(4);
    RowPatterns rows(n);
    for (int i = 0; i < n; ++i)
    {
      std::set<int> columns;
      if (trial % 3 != 0)
        columns.insert(i + 1);
      for (int k = 0; k < perRow; ++k)
        if (next(3) != 0)
          columns.insert(1 + next(n));
      rows[i].assign(columns.begin(), columns.end());
    }
    CSRMatrix<double> A;
    FillPattern(A, rows);
    const FactorPattern pattern = WalkFactorPattern(A, false);
    const std::set<std::pair<int, int>> expected = DenseLower(rows);
    std::vector<int> counts(n, 1);
    for (const auto& entry : expected)
      ++counts[entry.second];
    EXPECT_EQ(pattern.columnCounts, counts) << "trial " << trial;
    EXPECT_EQ(pattern.entries, n + static_cast<long long>(expected.size())) << "trial " << trial;
  }
}

TEST(Summarize, CountsFixedEquationsDominantRowsAndSymmetry)
{
  const struct
  {
    const char* name;
    Dense dense;
    bool symmetric;
    int dominant;
  } table[] = {
    {"symmetric, dominant", {{4, -1, 0}, {-1, 4, -1}, {0, -1, 4}}, true, 3},
    {"weakly dominant counts", {{2, -1, -1}, {-1, 2, -1}, {-1, -1, 2}}, true, 3},
    {"values differ", {{4, -1, 0}, {-1.5, 4, -1}, {0, -1, 4}}, false, 3},
    {"mirror missing", {{4, 1, 0}, {0, 4, 0}, {0, 0, 1}}, false, 3},
    {"rounding passes", {{1, 0.5, 0}, {0.5 + 1e-15, 1, 0}, {0, 0, 1}}, true, 3},
    {"zero diagonal", {{0, 1, 0}, {1, 0.5, 0}, {0, 0, 3}}, true, 1},
  };
  for (const auto& row : table)
  {
    CSRMatrix<double> A;
    FillFromDense(A, row.dense);
    Vector<bool> fixed(3);
    fixed[1] = false;
    fixed[2] = true;
    fixed[3] = false;
    const SystemFigures figures = Summarize(A, fixed);
    EXPECT_EQ(figures.n, 3) << row.name;
    EXPECT_EQ(figures.fixedEquations, 1) << row.name;
    EXPECT_EQ(figures.symmetric, row.symmetric) << row.name;
    EXPECT_EQ(figures.dominantRows, row.dominant) << row.name;
  }
}

TEST(Escape, ReplacesMarkupAndDropsControlCharacters)
{
  const struct
  {
    std::string in, out;
  } table[] = {
    {"plain 1e-08", "plain 1e-08"},
    {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
    {"a & b \"c\"", "a &amp; b &quot;c&quot;"},
    {std::string("bell\x07 tab\tline\n", 15), "bell tab\tline\n"},
  };
  for (const auto& row : table)
    EXPECT_EQ(Escape(row.in), row.out);
}

// The page: the outcome words at the top, no script, nothing fetched, outside text escaped.
TEST(Html, OutcomeFirstAndSelfContained)
{
  CSRMatrix<double> A;
  FillFromDense(A, {{4, -1}, {-1, 4}});
  const DensityGrid density = CountEntries(A);
  PageInput input;
  input.solveNumber = 3;
  input.status.outcome = Wire::Outcome::NotConverged;
  input.solutionValid = false;
  input.solverName = "<script>x</script>";
  input.threads = 2;
  input.density = &density;
  input.figures.iterative = true;
  input.figures.tolerance = 1e-8;
  input.figures.squaredResiduals = {1.0, 0.5, 0.25};
  const std::string page = Html(input);
  const size_t heading = page.find("<h1 id=\"outcome\">not converged</h1>");
  ASSERT_NE(heading, std::string::npos) << page;
  EXPECT_LT(heading, page.find("<h2>"));
  EXPECT_NE(page.find("Solution: INVALID"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/2000/svg"));
  EXPECT_EQ(page.find("https://"), std::string::npos);
  EXPECT_EQ(page.find(" src="), std::string::npos);
  EXPECT_EQ(page.find(" href="), std::string::npos);
  EXPECT_EQ(Points(page, "residual").size(), 3u);
}

// The relative residual of the page is the status record's ||b-A*x|| / ||b||, and the Krylov
// curve and its tolerance line are relative to the same ||b||; with b = 0 there is none.
TEST(Html, RelativeResidualOfTheStatusRecord)
{
  PageInput input;
  input.status.outcome = Wire::Outcome::Valid;
  input.status.residualNorm = 2e-6;
  input.status.rightHandSideNorm = 4.0;
  input.figures.iterative = true;
  input.figures.tolerance = 1e-5;
  input.figures.squaredResiduals = {16.0, 4e-12};
  std::string page = Html(input);
  EXPECT_NE(page.find("<tr><th>relative residual ||b-A*x|| / ||b||</th><td>5.00000e-07</td></tr>"),
            std::string::npos)
    << page;
  EXPECT_NE(page.find(">tolerance 2.50e-06</text>"), std::string::npos) << page;
  EXPECT_EQ(Points(page, "residual").size(), 2u);

  input.status.rightHandSideNorm = 0.0;
  page = Html(input);
  EXPECT_NE(page.find("<tr><th>relative residual ||b-A*x|| / ||b||</th><td>none: b = 0</td></tr>"),
            std::string::npos)
    << page;
  EXPECT_NE(page.find(">tolerance 1.00e-05</text>"), std::string::npos) << page;
}

// An empty system (n = 0) makes a page without pictures of A or L.
TEST(Html, EmptySystem)
{
  CSRMatrix<double> A(0, 0);
  Vector<bool> fixed(0);
  const DensityGrid density = CountEntries(A);
  const FactorPattern factor = WalkFactorPattern(A, true);
  EXPECT_TRUE(factor.complete);
  EXPECT_EQ(factor.entries, 0);
  PageInput input;
  input.system = Summarize(A, fixed);
  input.density = &density;
  input.factoredDensity = &density;
  input.factor = &factor;
  input.status.outcome = Wire::Outcome::Valid;
  input.solutionValid = true;
  const std::string page = Html(input);
  EXPECT_NE(page.find("<h1 id=\"outcome\">valid</h1>"), std::string::npos);
  EXPECT_NE(page.find("<tr><th>equations</th><td>0</td></tr>"), std::string::npos);
  EXPECT_EQ(page.find("<svg"), std::string::npos);
}

// A 1M-equation system of scattered entries, the worst case for run lengths: the page stays far
// below 10 MB.
TEST(Html, MillionEquationPageStaysSmall)
{
  const int n = 1000000;
  CSRMatrix<double> A(n, n);
  uint64_t state = 12345;
  for (int i = 1; i <= n; ++i)
  {
    int columns[5] = {i, 0, 0, 0, 0};
    for (int k = 1; k < 5; ++k)
    {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      columns[k] = 1 + static_cast<int>((state >> 33) % n);
    }
    std::sort(columns, columns + 5);
    const int length = static_cast<int>(std::unique(columns, columns + 5) - columns);
    A.AllocateRow(i, length);
    for (int k = 0; k < length; ++k)
    {
      A.Indices(i)[k + 1] = columns[k];
      A.Values(i)[k + 1] = 1.0;
    }
  }
  const DensityGrid density = CountEntries(A);
  EXPECT_EQ(density.cells, 512);
  PageInput input;
  input.density = &density;
  input.solverName = "ConjugateGradientJacobi";
  const std::string page = Html(input);
  EXPECT_LT(page.size(), 6u * 1024 * 1024);
  EXPECT_EQ(DrawnCells(page).at("matrix"), density.NonEmptyCells());
}
