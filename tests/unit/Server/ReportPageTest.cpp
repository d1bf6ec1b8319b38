// The solve report's page: density pictures scaled to at most 512 cells a side and drawn as
// run-length rows with a colour scale beside them, the residual curve with one point per recorded
// step on a log scale, labelled axes and the tolerance's label clear of the curve, the factor's
// fill from the elimination tree, the system's figures, the settings table, the hint of each way
// a solve can fail, the summary line and the index table it feeds, and escaping of every text.

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "MatrixFixtures.h"
#include "Server/ReportIndexPage.h"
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
  // Labelled axes, and as wide as the page.
  EXPECT_NE(svg.find(">step</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">relative residual ‖b − A·x‖ / ‖b‖ (log scale)</text>"), std::string::npos)
    << svg;
  EXPECT_NE(svg.find("width=\"100%\""), std::string::npos) << svg;
  EXPECT_EQ(svg.substr(0, svg.find('>')).find("height="), std::string::npos) << svg;
  // Without ‖b‖ the curve is of ‖r‖ itself.
  EXPECT_NE(ResidualSvg(squared, 0.0, 1e-8).find(">residual ‖b − A·x‖ (log scale; b = 0)<"),
            std::string::npos);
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
  EXPECT_NE(page.find(">2.50e-06</text>"), std::string::npos) << page;
  EXPECT_EQ(Points(page, "residual").size(), 2u);

  input.status.rightHandSideNorm = 0.0;
  page = Html(input);
  EXPECT_NE(page.find("<tr><th>relative residual ||b-A*x|| / ||b||</th><td>none: b = 0</td></tr>"),
            std::string::npos)
    << page;
  EXPECT_NE(page.find(">1.00e-05</text>"), std::string::npos) << page;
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

namespace
{
// The box a text of the curves takes, from its anchor: 11-unit glyphs at most 7 units wide, from
// 11 above the baseline to 3 below it.
struct Box
{
  double left, top, right, bottom;
};

std::vector<Box> LabelBoxes(const std::string& svg, const std::string& name)
{
  std::vector<Box> boxes;
  const std::regex text("<text class=\"" + name + "\" x=\"([0-9.]+)\" y=\"([0-9.]+)\">([^<]*)<");
  for (auto t = std::sregex_iterator(svg.begin(), svg.end(), text); t != std::sregex_iterator();
       ++t)
  {
    const double x = std::stod((*t)[1]), y = std::stod((*t)[2]);
    boxes.push_back({x, y - 11, x + 7.0 * (*t)[3].length(), y + 3});
  }
  return boxes;
}

// Whether the segment p–q, widened by the stroke's half width, meets the box (Liang–Barsky).
bool SegmentMeets(std::pair<double, double> p, std::pair<double, double> q, Box box)
{
  const double half = 1.0;
  box = {box.left - half, box.top - half, box.right + half, box.bottom + half};
  const double dx = q.first - p.first, dy = q.second - p.second;
  double t0 = 0.0, t1 = 1.0;
  const double edges[4][2] = {{-dx, p.first - box.left},
                              {dx, box.right - p.first},
                              {-dy, p.second - box.top},
                              {dy, box.bottom - p.second}};
  for (const auto& edge : edges)
  {
    if (edge[0] == 0.0)
    {
      if (edge[1] < 0.0)
        return false;
      continue;
    }
    const double t = edge[1] / edge[0];
    if (edge[0] < 0.0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
  }
  return t0 <= t1;
}
}

// The tolerance line's label stays beside the line, inside the picture and off the curve, for
// curves that run along the line, cross it at either end or oscillate about it, with the line at
// the top or the bottom of the plot.
TEST(ResidualSvg, ToleranceLabelClearOfTheCurve)
{
  auto squares = [](std::vector<double> norms) {
    for (double& value : norms)
      value *= value;
    return norms;
  };
  std::vector<double> falling, oscillating, along(50, 1e-16);
  for (int k = 0; k <= 40; ++k)
    falling.push_back(pow(10.0, -k / 4.0));
  for (int k = 0; k < 2000; ++k)
    oscillating.push_back(1e-6 * (k % 2 == 0 ? 3.0 : 0.3));
  const struct
  {
    const char* name;
    std::vector<double> squared;
    double b, tolerance;
  } table[] = {
    {"falls through the line at the last step", squares(falling), 1.0, 2e-10},
    {"runs along the line", along, 1.0, 1e-8},
    {"crosses at the first step, line on top", squares({1e-3, 1e-9, 1e-12}), 1.0, 1e-3},
    {"line at the bottom", squares({1.0, 0.5, 0.1}), 1.0, 1e-12},
    {"oscillates about the line", squares(oscillating), 1.0, 1e-6},
    {"one step", {4.0}, 2.0, 1e-8},
  };
  for (const auto& row : table)
  {
    const std::string svg = ResidualSvg(row.squared, row.b, row.tolerance);
    const auto points = Points(svg, "residual");
    ASSERT_EQ(points.size(), row.squared.size()) << row.name;
    std::smatch line;
    const std::regex tolerance("class=\"tolerance\"[^>]*y1=\"([0-9.]+)\"");
    ASSERT_TRUE(std::regex_search(svg, line, tolerance)) << row.name;
    const double lineY = std::stod(line[1]);
    const std::vector<Box> boxes = LabelBoxes(svg, "tolerance-label");
    ASSERT_EQ(boxes.size(), 2u) << row.name << "\n" << svg;
    for (const Box& box : boxes)
    {
      EXPECT_GE(box.left, 0.0) << row.name;
      EXPECT_GE(box.top, 0.0) << row.name;
      EXPECT_LE(box.right, curveWidth) << row.name;
      EXPECT_LE(box.bottom, curveHeight) << row.name;
      EXPECT_LT(std::min(fabs(box.top - lineY), fabs(box.bottom - lineY)), 30.0) << row.name;
      for (size_t k = 0; k < points.size(); ++k)
        EXPECT_FALSE(SegmentMeets(points[k], points[k + 1 < points.size() ? k + 1 : k], box))
          << row.name << ": the label covers the curve at step " << k;
    }
  }
}

// Every count from 1 to the fullest cell's has exactly one shade, and the ranges the scale labels
// follow one another without a gap.
TEST(ColourScale, ShadeRangesCoverEveryCountOnce)
{
  for (const uint32_t maximum : {1u, 2u, 3u, 7u, 8u, 9u, 100u, 1000u, 65535u, 4294967295u})
  {
    uint64_t next = 1;
    int shadesUsed = 0;
    for (int shade = 1; shade <= shades; ++shade)
    {
      const CountRange range = ShadeRange(shade, maximum);
      if (range.low > range.high)
        continue;
      ++shadesUsed;
      EXPECT_EQ(range.low, next) << maximum << " shade " << shade;
      EXPECT_EQ(Shade(range.low, maximum), shade) << maximum;
      EXPECT_EQ(Shade(range.high, maximum), shade) << maximum;
      if (range.high < maximum)
      {
        EXPECT_GT(Shade(range.high + 1, maximum), shade) << maximum;
      }
      next = static_cast<uint64_t>(range.high) + 1;
    }
    EXPECT_EQ(next, static_cast<uint64_t>(maximum) + 1) << maximum;
    if (maximum <= 2)
    {
      EXPECT_EQ(shadesUsed, static_cast<int>(maximum)) << maximum;
    }
  }
  EXPECT_GT(ShadeRange(1, 0).low, ShadeRange(1, 0).high); // an empty grid has no range
}

// The colour scale beside a density picture: one swatch per shade some count takes, darkest on
// top, at the opacity the picture draws that shade with, labelled with its counts, under the
// layer's legend and range; a factor picture has a column for A and one for the fill.
TEST(ColourScale, SwatchesBesideThePicture)
{
  DensityGrid grid;
  grid.Reset(4);
  grid.counts[0] = 1;
  grid.counts[5] = 5;
  grid.counts[10] = 40;
  const std::string svg = ColourScaleSvg({{&grid, "#1f4e9a", "matrix", "A"}});
  const std::regex swatch("class=\"swatch\" data-low=\"([0-9]+)\" data-high=\"([0-9]+)\"[^>]* "
                          "fill=\"#1f4e9a\" fill-opacity=\"([0-9.]+)\"");
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  std::vector<double> opacities;
  for (auto m = std::sregex_iterator(svg.begin(), svg.end(), swatch); m != std::sregex_iterator();
       ++m)
  {
    ranges.push_back({static_cast<uint32_t>(std::stoul((*m)[1])),
                      static_cast<uint32_t>(std::stoul((*m)[2]))});
    opacities.push_back(std::stod((*m)[3]));
  }
  ASSERT_FALSE(ranges.empty()) << svg;
  EXPECT_EQ(ranges.front().second, 40u);
  EXPECT_EQ(ranges.back().first, 1u);
  for (size_t k = 1; k < ranges.size(); ++k)
  {
    EXPECT_EQ(ranges[k].second + 1, ranges[k - 1].first);
    EXPECT_LT(opacities[k], opacities[k - 1]);
  }
  EXPECT_NEAR(opacities.front(), ShadeOpacity(shades), 0.005);
  EXPECT_NE(svg.find(">entries per cell<"), std::string::npos);
  EXPECT_NE(svg.find(">A</text>"), std::string::npos);
  EXPECT_NE(svg.find(">1 to 40</text>"), std::string::npos);
  EXPECT_NE(svg.find(">1</text>"), std::string::npos); // the lightest swatch's label

  // On the page: the scale follows each picture inside one figure.
  CSRMatrix<double> A;
  FillFromDense(A, {{4, -1, 0}, {-1, 4, -1}, {0, -1, 4}});
  const DensityGrid density = CountEntries(A);
  const FactorPattern factor = WalkFactorPattern(A, false);
  PageInput input;
  input.density = &density;
  input.factoredDensity = &density;
  input.factor = &factor;
  const std::string page = Html(input);
  const size_t picture = page.find("<div class=\"picture\">\n<svg");
  ASSERT_NE(picture, std::string::npos) << page;
  EXPECT_LT(page.find("<title>Density of A</title>", picture),
            page.find("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"scale\"", picture));
  const size_t factorPicture = page.find("<title>Factor over A</title>");
  ASSERT_NE(factorPicture, std::string::npos) << page;
  const size_t factorScale = page.find("class=\"scale\"", factorPicture);
  ASSERT_NE(factorScale, std::string::npos);
  EXPECT_NE(page.find(">A</text>", factorScale), std::string::npos);
  EXPECT_NE(page.find(">fill of the factor</text>", factorScale), std::string::npos);
}

namespace
{
// The rows of a settings table: name → (value, the note of an unused setting or "").
std::map<std::string, std::pair<std::string, std::string>> SettingsOf(const std::string& table)
{
  std::map<std::string, std::pair<std::string, std::string>> rows;
  const std::regex row("<tr(?: class=\"unused\")?><th>([^<]*)</th><td>([^<]*)</td>(?:<td "
                       "class=\"note\">([^<]*)</td>)?</tr>");
  auto text = [](std::string cell) {
    for (size_t at; (at = cell.find("&#39;")) != std::string::npos;)
      cell.replace(at, 5, "'");
    return cell;
  };
  for (auto m = std::sregex_iterator(table.begin(), table.end(), row); m != std::sregex_iterator();
       ++m)
    rows[(*m)[1]] = {text((*m)[2]), (*m)[3]};
  return rows;
}
}

// Every setting of the run, with what the method uses marked apart from what it does not: the
// codes with their names, the window in force when the method's own is configured, the values the
// server corrected with the ones requested, and the ordering of a direct method.
TEST(Settings, EverySettingWithWhatTheMethodUses)
{
  const std::vector<std::string> every = {
    "solver",           "preconditioner",    "threads", "tolerance", "relative tolerance",
    "step limit",       "stagnation window", "divergence factor", "restart", "level",
    "threshold",        "block size"};
  const std::string unused = "not used by M";
  {
    SolverParameters<double> p(1, 2, 1e-8, 500, 1, 0, 0.0);
    p.relativeTolerance = 1e-6;
    SolveFigures figures;
    figures.stagnationWindow = 5000;
    const auto rows = SettingsOf(SettingsTable(SettingRows(p, figures), "M"));
    for (const std::string& name : every)
      EXPECT_EQ(rows.count(name), 1u) << name;
    EXPECT_EQ(rows.count("ordering"), 0u);
    EXPECT_EQ(rows.at("solver"), std::make_pair(std::string("1 cg (Conjugate gradient)"),
                                                std::string()));
    EXPECT_EQ(rows.at("preconditioner").first, "1 jacobi (Jacobi)");
    EXPECT_EQ(rows.at("preconditioner").second, "");
    EXPECT_EQ(rows.at("threads").first, "2");
    EXPECT_EQ(rows.at("tolerance").first, "1e-08 on ‖b − A·x‖");
    EXPECT_EQ(rows.at("relative tolerance").first, "1e-06 × ‖b‖");
    EXPECT_EQ(rows.at("step limit").first, "500");
    EXPECT_EQ(rows.at("stagnation window").first, "5000 steps (the method's own)");
    EXPECT_EQ(rows.at("divergence factor").first, "100000");
    EXPECT_EQ(rows.at("restart"), std::make_pair(std::string("30"), unused));
    EXPECT_EQ(rows.at("level").second, "");
    EXPECT_EQ(rows.at("threshold").second, unused);
    EXPECT_EQ(rows.at("block size").second, unused);
  }
  {
    SolverParameters<double> p(8, 1, 1e-6, 100, 6, 2, 0.05, 40, 3);
    p.stagnationSteps = 0;
    p.divergenceFactor = 0;
    const auto rows = SettingsOf(SettingsTable(SettingRows(p, SolveFigures()), "M"));
    EXPECT_EQ(rows.at("solver").first, "8 gmres (GMRES)");
    EXPECT_EQ(rows.at("preconditioner").first, "6 amg (Algebraic multigrid)");
    EXPECT_EQ(rows.at("stagnation window").first, "0 (never stop for stagnation)");
    EXPECT_EQ(rows.at("divergence factor").first, "0 (never stop for divergence)");
    EXPECT_EQ(rows.at("relative tolerance").first, "0 (none)");
    EXPECT_EQ(rows.at("restart"), std::make_pair(std::string("40"), std::string()));
    EXPECT_EQ(rows.at("level"), std::make_pair(std::string("2"), std::string()));
    EXPECT_EQ(rows.at("threshold"), std::make_pair(std::string("0.05"), std::string()));
    EXPECT_EQ(rows.at("block size"), std::make_pair(std::string("3"), std::string()));
  }
  {
    SolverParameters<double> p(2, 0, -1e-6, 10, 1, -5, 0.0);
    SolveFigures figures;
    figures.orderingMethod = "METIS nested dissection on the pattern of A + Aᵀ";
    figures.ordering.reused = true;
    const auto rows = SettingsOf(SettingsTable(SettingRows(p, figures), "Cholesky"));
    for (const std::string& name : every)
      EXPECT_EQ(rows.count(name), 1u) << name;
    EXPECT_EQ(rows.at("solver").first, "2 cholesky (Cholesky decomposition)");
    EXPECT_EQ(rows.at("threads"), std::make_pair(std::string("1 (0 requested)"), std::string()));
    EXPECT_EQ(rows.at("tolerance"), std::make_pair(std::string("1e-06 (-1e-06 requested) on "
                                                               "‖b − A·x‖"),
                                                   std::string("not used by Cholesky")));
    EXPECT_EQ(rows.at("level").first, "0 (-5 requested)");
    for (const char* name : {"preconditioner", "step limit", "stagnation window", "restart"})
      EXPECT_EQ(rows.at(name).second, "not used by Cholesky") << name;
    EXPECT_EQ(rows.at("ordering"),
              std::make_pair(std::string("METIS nested dissection on the pattern of A + Aᵀ, "
                                         "reused from the last system of this pattern"),
                             std::string()));
  }
  {
    SolverParameters<double> p(4, 3, 1e-8, 100, 4, 1, 0.0);
    p.UseAffinityThreads(3);
    const auto rows = SettingsOf(SettingsTable(SettingRows(p, SolveFigures()), "M"));
    EXPECT_EQ(rows.at("threads").first, "3 (auto: the CPUs this process may use)");
    EXPECT_EQ(rows.at("stagnation window").first, "the method's own");
  }
}

// The page: the date (UTC) and the server's version at the top, the settings table after the
// solve's figures.
TEST(Html, DateVersionAndSettings)
{
  SolverParameters<double> parameters(1, 2, 1e-8, 500, 1, 0, 0.0);
  PageInput input;
  input.time = 1796558400123456LL; // 2026-12-06 12:00:00.123456 UTC
  input.version = "1.2.3";
  input.parameters = &parameters;
  input.solverName = "ConjugateGradientJacobi";
  input.status.outcome = Wire::Outcome::Valid;
  input.solutionValid = true;
  const std::string page = Html(input);
  const size_t when =
    page.find("<p id=\"when\">2026-12-06 12:00:00 UTC &middot; Kestrolin 1.2.3</p>");
  ASSERT_NE(when, std::string::npos) << page;
  EXPECT_LT(when, page.find("<h2>"));
  EXPECT_LT(page.find("<h2>Solve</h2>"), page.find("<h2>Settings</h2>"));
  EXPECT_NE(page.find("<tr><th>step limit</th><td>500</td></tr>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"note\">not used by ConjugateGradientJacobi</td>"),
            std::string::npos);
  EXPECT_EQ(page.find("id=\"hint\""), std::string::npos); // a valid solve has none
}

namespace
{
struct HintCase
{
  const char* name;
  Wire::Outcome outcome;
  SolveFigures::KrylovEnd end;
  double floor;    // ε·‖A‖∞·‖x‖∞; negative: not measured
  double residual; // ‖b − A·x‖
  int type, preconditioner;
  std::string reason;
  std::vector<std::string> phrases;
};
}

// Each way a solve can fail gets its hint: for "not converged" a singular system, the tolerance
// below the rounding floor (above it, or with the residual near it, whatever the run's end), the
// divergence, the stagnation and the step limit the solver tells, PETSc's own end, or none of
// these; for the other outcomes the advice of the method.
TEST(Hints, EachEndItsHint)
{
  using End = SolveFigures::KrylovEnd;
  using O = Wire::Outcome;
  const HintCase table[] = {
    {"step limit", O::NotConverged, End::StepLimit, 1e-16, 1e-5, 1, 1, "step-limit",
     {"step limit of 7 steps", "SOLVER_MAX_STEPS", "2, ic"}},
    {"step limit, GMRES", O::NotConverged, End::StepLimit, 1e-16, 1e-5, 8, 1, "step-limit",
     {"4, ilu"}},
    {"stagnation", O::NotConverged, End::Stagnated, 1e-16, 1e-5, 8, 0, "stagnation",
     {"had not fallen by half in 1000 steps", "SOLVER_STAGNATION_STEPS"}},
    {"stopped falling", O::NotConverged, End::StoppedFalling, 1e-16, 1e-5, 1, 1, "stagnation",
     {"stopped halving it", "2, ic"}},
    {"divergence with a growing x", O::NotConverged, End::Diverged, 1e20, 1e25, 8, 1,
     "divergence", {"grew beyond", "7 (pivoting-ldlt)"}},
    {"divergence", O::NotConverged, End::Diverged, 1e-16, 1e3, 1, 1, "divergence",
     {"grew beyond 100000 times its start", "conjugate gradients need a symmetric positive "
                                            "definite one", "SOLVER_DIVERGENCE_FACTOR"}},
    {"floor above the tolerance", O::NotConverged, End::Stagnated, 1e-7, 1e-7, 1, 1, "rounding",
     {"The tolerance 1.000e-08 asks for less than the arithmetic can give",
      "exceeds it", "SOLVER_RELATIVE_TOLERANCE"}},
    {"residual near the floor", O::NotConverged, End::StepLimit, 1e-10, 2e-8, 1, 1, "rounding",
     {"stays near the rounding floor", "such as 1.000e-07"}},
    {"singular", O::NotConverged, End::Stagnated, 10.0, 1e-3, 8, 4, "singular",
     {"singular or nearly so", "fixed equations"}},
    {"end unknown, nothing measured", O::NotConverged, End::Unknown, -1.0, 1e-5, 1, 1,
     "not-converged", {"ended short of its tolerance"}},
    {"breakdown", O::Breakdown, End::Breakdown, -1.0, NAN, 1, 1, "breakdown",
     {"broke down or met a NaN", "GMRES (SOLVER_TYPE 8)"}},
    {"inaccurate Cholesky", O::Inaccurate, End::Unknown, 1e-16, 1e-3, 2, 0, "inaccurate",
     {"backward error", "SOLVER_TYPE 7 (pivoting-ldlt)"}},
    {"inaccurate LU", O::Inaccurate, End::Unknown, 1e-16, 5.0, 5, 0, "inaccurate",
     {"x = 0 would do better", "SOLVER_TYPE 6 (pivoting-lu)"}},
    {"refused Cholesky", O::Refused, End::Unknown, -1.0, 0.0, 2, 0, "refused",
     {"symmetric matrix only", "SOLVER_TYPE 5 (lu)"}},
    {"refused multigrid", O::Refused, End::Unknown, -1.0, 0.0, 1, 6, "refused",
     {"no nonzero diagonal entry"}},
    {"stale", O::Stale, End::Converged, 1e-16, 1e-12, 1, 1, "stale",
     {"changed after BuildSolver", "Send BuildSolver"}},
    {"valid", O::Valid, End::Converged, 1e-16, 1e-12, 1, 1, "", {}},
  };
  for (const HintCase& row : table)
  {
    Wire::Status status;
    status.outcome = row.outcome;
    status.steps = 7;
    status.residualNorm = row.residual;
    status.rightHandSideNorm = 1.0;
    status.backwardError = row.outcome == O::Inaccurate && row.type == 2 ? 1e-3 : 1e-17;
    SolveFigures figures;
    figures.iterative = row.type == 1 || row.type == 8;
    figures.tolerance = 1e-8;
    figures.end = row.end;
    figures.stagnationWindow = 1000;
    ResidualFigures residual;
    residual.productFloor = row.floor;
    HintFacts facts;
    facts.status = &status;
    facts.figures = &figures;
    facts.residual = row.floor >= 0 ? &residual : nullptr;
    facts.solverType = row.type;
    facts.preconditionerType = row.preconditioner;
    facts.tolerance = 1e-8;
    facts.divergenceFactor = 1e5;
    const Hint hint = HintOf(facts);
    EXPECT_EQ(hint.reason, row.reason) << row.name;
    for (const std::string& phrase : row.phrases)
      EXPECT_NE(hint.text.find(phrase), std::string::npos) << row.name << ": " << hint.text;
  }
  // PETSc tells its end by its converged reason: KSP_DIVERGED_ITS, KSP_DIVERGED_DTOL.
  Wire::Status status;
  status.outcome = O::NotConverged;
  status.rightHandSideNorm = 1.0;
  SolveFigures figures;
  HintFacts facts;
  facts.status = &status;
  facts.figures = &figures;
  facts.solverType = 9;
  for (const auto& end : {std::make_pair(-3, "step-limit"), std::make_pair(-4, "divergence"),
                          std::make_pair(-5, "not-converged")})
  {
    status.reason = end.first;
    EXPECT_EQ(HintOf(facts).reason, end.second) << end.first;
  }
}

// On the page the hint follows the outcome, before any section, escaped, with its reason.
TEST(Html, HintOfAPageThatIsNotValid)
{
  SolverParameters<double> parameters(1, 1, 1e-8, 7, 1, 0, 0.0);
  PageInput input;
  input.parameters = &parameters;
  input.status.outcome = Wire::Outcome::NotConverged;
  input.status.steps = 7;
  input.status.residualNorm = 1e-3;
  input.status.rightHandSideNorm = 1.0;
  input.figures.iterative = true;
  input.figures.tolerance = 1e-8;
  input.figures.end = SolveFigures::KrylovEnd::StepLimit;
  const std::string page = Html(input);
  const size_t hint = page.find("<div class=\"hint\" id=\"hint\" data-reason=\"step-limit\">");
  ASSERT_NE(hint, std::string::npos) << page;
  EXPECT_LT(page.find("<h1 id=\"outcome\">"), hint);
  EXPECT_LT(hint, page.find("<h2>"));
  EXPECT_NE(page.find("step limit of 7 steps", hint), std::string::npos);
}

// The summary line reads back as written, whatever its figures; a foreign or damaged start is
// refused, and a key of a later page is skipped.
TEST(Summary, ReadsBackAndRefusesDamage)
{
  const Summary table[] = {
    {1796558400123456LL, 0, 1, "ConjugateGradientJacobi", 12, 3.5e-9, 0.25},
    {0, 6, 99999, "LU", 0, -1.0, 0.0},
    {(1LL << 62), 4, 3, "PivotingLDLT", 2147483647, 1e300, 1e6},
  };
  for (const Summary& summary : table)
  {
    const std::string start = PageStart(summary);
    EXPECT_EQ(start.find("<!DOCTYPE html>\n<!-- kestrolin-report 1 "), 0u);
    EXPECT_EQ(std::count(start.begin(), start.end(), '\n'), 2);
    Summary read;
    ASSERT_TRUE(ReadSummary(start.data(), start.size(), read)) << start;
    EXPECT_EQ(read.time, summary.time);
    EXPECT_EQ(read.outcome, summary.outcome);
    EXPECT_EQ(read.solve, summary.solve);
    EXPECT_EQ(read.method, summary.method);
    EXPECT_EQ(read.steps, summary.steps);
    EXPECT_NEAR(read.relativeResidual, summary.relativeResidual,
                1e-6 * fabs(summary.relativeResidual));
    EXPECT_NEAR(read.solveSeconds, summary.solveSeconds, 1e-6);
  }
  // A NaN residual (a breakdown) and a method name with other characters.
  Summary odd = table[0];
  odd.relativeResidual = NAN;
  odd.method = "a b<c>";
  Summary read;
  const std::string oddStart = PageStart(odd);
  ASSERT_TRUE(ReadSummary(oddStart.data(), oddStart.size(), read)) << oddStart;
  EXPECT_TRUE(std::isnan(read.relativeResidual));
  EXPECT_EQ(read.method, "a_b_c_");

  const std::string good = PageStart(table[0]);
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct
  {
    const char* name;
    std::string text;
  } damaged[] = {
    {"empty", ""},
    {"another doctype", replaced("<!DOCTYPE html>", "<!doctype html>")},
    {"a plain page", "<!DOCTYPE html>\n<html><body>x</body></html>\n"},
    {"cut in the line", good.substr(0, good.size() / 2)},
    {"no end of comment", replaced(" -->", " --")},
    {"a key missing", replaced(" steps=12", "")},
    {"a key twice", replaced(" steps=12", " steps=12 steps=12")},
    {"outcome out of range", replaced("outcome=0", "outcome=7")},
    {"negative steps", replaced("steps=12", "steps=-1")},
    {"steps beyond int", replaced("steps=12", "steps=2147483648")},
    {"time not a number", replaced("time=1796558400123456", "time=17964x")},
    {"markup in a value", replaced("method=ConjugateGradientJacobi", "method=<b>")},
    {"token without a value", replaced(" steps=12", " steps")},
    {"blank at the end", replaced(" -->", "  -->")},
    {"negative seconds", replaced("seconds=0.250000", "seconds=-1")},
  };
  for (const auto& row : damaged)
    EXPECT_FALSE(ReadSummary(row.text.data(), row.text.size(), read))
      << row.name << ": " << row.text;
  const std::string later = replaced(" -->", " colour=blue -->");
  EXPECT_TRUE(ReadSummary(later.data(), later.size(), read)) << later;
  // Nothing beyond summaryBytes is read: a line that does not end within them is refused.
  const std::string longLine = replaced(" -->", " pad=" + std::string(summaryBytes, 'x') + " -->");
  EXPECT_FALSE(ReadSummary(longLine.data(), longLine.size(), read));
}

// The index table of a set of summaries: newest first (the same time: the higher solve number
// first), one row each with its time, outcome, method, steps, relative residual and solve time,
// linking to its page; the counts above it.
TEST(IndexTable, NewestFirstWithEveryFigure)
{
  const long long second = 1000000;
  const long long t0 = 1796558400LL * second;
  std::vector<IndexEntry> entries = {
    {"report-20261206-120000-10-1.html", {t0, 0, 1, "ConjugateGradientJacobi", 12, 3.5e-9, 0.25}},
    {"report-20261206-120005-11-1.html", {t0 + 5 * second, 4, 1, "Cholesky", 0, -1.0, 0.0}},
    {"report-20261206-120000-10-2.html", {t0, 1, 2, "ConjugateGradientJacobi", 7, 2e-3, 0.5}},
    {"report-20261206-120003-10-3.html", {t0 + 3 * second, 6, 3, "Conj<ugate", 9, 1e-12, 1.5}},
  };
  IndexCounts counts;
  counts.pages = 6;
  counts.skipped = 1;
  const std::string page = IndexHtml(entries, counts, t0 + 10 * second);
  const std::regex row("<tr class=\"report\"><td>([^<]*)</td><td class=\"outcome (good|bad)\">"
                       "([^<]*)</td><td>([^<]*)</td><td class=\"number\">([0-9]+)</td><td "
                       "class=\"number\">([^<]*)</td><td class=\"number\">([^<]*)</td><td "
                       "class=\"file\"><a href=\"([^\"]*)\">([^<]*)</a></td></tr>");
  std::vector<std::vector<std::string>> rows;
  for (auto m = std::sregex_iterator(page.begin(), page.end(), row); m != std::sregex_iterator();
       ++m)
  {
    std::vector<std::string> cells;
    for (size_t k = 1; k < m->size(); ++k)
      cells.push_back((*m)[k]);
    rows.push_back(cells);
  }
  ASSERT_EQ(rows.size(), 4u) << page;
  const std::vector<std::vector<std::string>> expected = {
    {"2026-12-06 12:00:05 UTC", "bad", "refused", "Cholesky", "0", "none: b = 0", "0.000 s",
     "report-20261206-120005-11-1.html", "report-20261206-120005-11-1.html"},
    {"2026-12-06 12:00:03 UTC", "bad", "stale", "Conj&lt;ugate", "9", "1.000e-12", "1.500 s",
     "report-20261206-120003-10-3.html", "report-20261206-120003-10-3.html"},
    {"2026-12-06 12:00:00 UTC", "bad", "not converged", "ConjugateGradientJacobi", "7",
     "2.000e-03", "0.500 s", "report-20261206-120000-10-2.html",
     "report-20261206-120000-10-2.html"},
    {"2026-12-06 12:00:00 UTC", "good", "valid", "ConjugateGradientJacobi", "12", "3.500e-09",
     "0.250 s", "report-20261206-120000-10-1.html", "report-20261206-120000-10-1.html"},
  };
  EXPECT_EQ(rows, expected);
  EXPECT_NE(page.find("4 reports, newest first; the directory holds 6 report pages, the newest of "
                      "them are listed; 1 file skipped (not a report page, or damaged). Written "
                      "2026-12-06 12:00:10 UTC."),
            std::string::npos)
    << page;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find(" src="), std::string::npos);
  EXPECT_EQ(page.find("http"), std::string::npos);
  // None at all: the table is empty.
  EXPECT_NE(IndexHtml({}, IndexCounts(), t0).find("0 reports, newest first."), std::string::npos);
}
