#include "Server/ReportPage.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>

#include <algorithm>

#include "Solver/Direct/Symmetry.h"
#include "Solver/Multifrontal/EliminationTree.h"

namespace kestrolin
{
namespace ReportPage
{
namespace
{
// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (length < 0)
    return std::string();
  return std::string(buffer, std::min(static_cast<size_t>(length), sizeof buffer - 1));
}

// Drawing area of the curves, in SVG units.
const double curveWidth = 640.0, curveHeight = 320.0;
const double left = 70.0, right = 20.0, top = 20.0, bottom = 40.0;

std::string Megabytes(long long bytes)
{
  return Format("%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::string Seconds(double seconds)
{
  return Format("%.3f s", seconds);
}

std::string Row(const std::string& name, const std::string& value)
{
  return "<tr><th>" + Escape(name) + "</th><td>" + Escape(value) + "</td></tr>\n";
}

// Axis frame and labels of a curve.
std::string Frame(const char* xLabel, const char* yLabel)
{
  std::string svg;
  svg += Format("<rect class=\"frame\" x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/>\n",
                left, top, curveWidth - left - right, curveHeight - top - bottom);
  svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n",
                (left + curveWidth - right) / 2, curveHeight - 6, xLabel);
  svg += Format("<text x=\"14\" y=\"%.0f\" text-anchor=\"middle\" transform=\"rotate(-90 14 "
                "%.0f)\">%s</text>\n",
                (top + curveHeight - bottom) / 2, (top + curveHeight - bottom) / 2, yLabel);
  return svg;
}

double PlotX(double value, double most)
{
  return left + (most > 0 ? value / most : 0.0) * (curveWidth - left - right);
}

// Step labels along the x axis: about six, at round numbers.
std::string StepTicks(double most)
{
  std::string svg;
  double step = 1.0;
  while (most / step > 6)
    step *= (Format("%g", step)[0] == '2') ? 2.5 : 2.0;
  for (double k = 0; k <= most + 0.5; k += step)
    svg += Format("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%.0f</text>\n",
                  PlotX(k, most), curveHeight - bottom + 14, k);
  return svg;
}

const char* const style =
  "body{font-family:sans-serif;margin:1.5em;color:#222;max-width:60em}"
  "h1{margin:0 0 .2em 0}h2{border-bottom:1px solid #ccc;padding-bottom:.2em;margin-top:1.5em}"
  ".outcome{padding:.8em 1em;border-radius:6px;margin-bottom:1em}"
  ".good{background:#e3f4e1;border:1px solid #6ab04c}"
  ".bad{background:#fbe3e1;border:1px solid #d9534f}"
  "table{border-collapse:collapse}th,td{text-align:left;padding:.15em .8em .15em 0;"
  "vertical-align:top}th{font-weight:normal;color:#555}"
  "svg{display:block;margin:.8em 0;background:#fff}svg text{font-size:11px;fill:#333}"
  ".frame{fill:none;stroke:#999}.grid{stroke:#ddd}"
  ".residual{fill:none;stroke:#1f4e9a;stroke-width:1.5}"
  ".tolerance{stroke:#d9534f;stroke-dasharray:6 4}"
  ".profile{fill:none;stroke:#b8621b;stroke-width:1.2}"
  ".legend{font-size:90%;color:#555}";
}

std::string Escape(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
  {
    switch (c)
    {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default:
      if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n')
        out += c;
    }
  }
  return out;
}

void DensityGrid::Reset(int equations, int most)
{
  n = equations;
  cells = std::min(equations, most);
  counts.assign(static_cast<size_t>(cells) * cells, 0);
}

uint32_t DensityGrid::Maximum() const
{
  uint32_t most = 0;
  for (const uint32_t count : counts)
    most = std::max(most, count);
  return most;
}

long long DensityGrid::NonEmptyCells() const
{
  long long cellsWithEntries = 0;
  for (const uint32_t count : counts)
    cellsWithEntries += count != 0 ? 1 : 0;
  return cellsWithEntries;
}

DensityGrid CountEntries(const CSRMatrix<double>& A, int most)
{
  DensityGrid grid;
  grid.Reset(A.Rows(), most);
  for (int i = 1; i <= A.Rows(); ++i)
  {
    const int* columns = A.Indices(i);
    for (int k = 1; k <= A.Length(i); ++k)
      grid.Add(i - 1, columns[k] - 1);
  }
  return grid;
}

int Shade(uint32_t count, uint32_t maximum)
{
  if (maximum <= 1)
    return shades;
  const double ratio = log(static_cast<double>(count)) / log(static_cast<double>(maximum));
  return 1 + std::min(shades - 1, static_cast<int>(ratio * (shades - 1) + 0.5));
}

std::string DensitySvg(const std::vector<Layer>& layers, const char* title)
{
  int cells = 1;
  for (const Layer& layer : layers)
    cells = std::max(cells, layer.grid->cells);
  std::string svg = Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" "
                           "height=\"512\" viewBox=\"0 0 %i %i\" shape-rendering=\"crispEdges\">\n",
                           cells, cells);
  svg += "<title>" + Escape(title) + "</title>\n";
  svg += Format("<rect x=\"0\" y=\"0\" width=\"%i\" height=\"%i\" fill=\"#fafafa\" "
                "stroke=\"#bbb\" stroke-width=\"%g\"/>\n",
                cells, cells, cells / 512.0);
  for (size_t l = 0; l < layers.size(); ++l)
  {
    const DensityGrid& grid = *layers[l].grid;
    const uint32_t maximum = grid.Maximum();
    // A cell of a layer above hides this layer's cell: it is not drawn.
    std::vector<bool> hidden(grid.counts.size(), false);
    for (size_t above = l + 1; above < layers.size(); ++above)
      if (layers[above].grid->cells == grid.cells)
        for (size_t k = 0; k < hidden.size(); ++k)
          hidden[k] = hidden[k] || layers[above].grid->counts[k] != 0;
    auto drawn = [&](size_t k) { return grid.counts[k] != 0 && !hidden[k]; };
    std::vector<std::string> paths(shades + 1);
    for (int r = 0; r < grid.cells; ++r)
    {
      const size_t first = static_cast<size_t>(r) * grid.cells;
      int c = 0;
      while (c < grid.cells)
      {
        if (!drawn(first + c))
        {
          ++c;
          continue;
        }
        const int shade = Shade(grid.counts[first + c], maximum);
        int end = c + 1;
        while (end < grid.cells && drawn(first + end) &&
               Shade(grid.counts[first + end], maximum) == shade)
          ++end;
        paths[shade] += Format("M%i %i.5h%i", c, r, end - c);
        c = end;
      }
    }
    svg += Format("<g class=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1\">\n",
                  layers[l].name, layers[l].colour);
    for (int shade = 1; shade <= shades; ++shade)
      if (!paths[shade].empty())
        svg += Format("<path stroke-opacity=\"%.2f\" d=\"", 0.25 + 0.75 * shade / shades) +
               paths[shade] + "\"/>\n";
    svg += "</g>\n";
  }
  svg += "</svg>\n";
  return svg;
}

std::string ResidualSvg(const std::vector<double>& squaredResiduals, double rightHandSideNorm,
                        double tolerance)
{
  const bool relative = rightHandSideNorm > 0.0 && std::isfinite(rightHandSideNorm);
  const double scale = relative ? rightHandSideNorm : 1.0;
  std::vector<double> values(squaredResiduals.size());
  for (size_t k = 0; k < values.size(); ++k)
    values[k] = sqrt(squaredResiduals[k]) / scale;
  const double line = tolerance / scale;
  // Whole decades around the finite positive values and the tolerance line.
  double low = HUGE_VAL, high = -HUGE_VAL;
  for (const double value : values)
    if (value > 0.0 && std::isfinite(value))
    {
      low = std::min(low, value);
      high = std::max(high, value);
    }
  if (line > 0.0 && std::isfinite(line))
  {
    low = std::min(low, line);
    high = std::max(high, line);
  }
  if (!(low <= high))
    low = high = 1.0;
  int lowDecade = static_cast<int>(floor(log10(low)));
  int highDecade = static_cast<int>(ceil(log10(high)));
  if (highDecade <= lowDecade)
    highDecade = lowDecade + 1;
  const double plotHeight = curveHeight - top - bottom;
  auto plotY = [&](double value) {
    if (!std::isfinite(value))
      return top;
    if (!(value > 0.0))
      return top + plotHeight;
    const double t = (log10(value) - lowDecade) / (highDecade - lowDecade);
    return top + (1.0 - std::min(1.0, std::max(0.0, t))) * plotHeight;
  };
  const double most = values.size() > 1 ? static_cast<double>(values.size() - 1) : 1.0;
  std::string svg = Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
                           "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">\n",
                           curveWidth, curveHeight, curveWidth, curveHeight);
  svg += "<title>Residual against the step</title>\n";
  svg += Frame("step", relative ? "||b-A*x|| / ||b||" : "||b-A*x||");
  const int decadeStep = std::max(1, (highDecade - lowDecade + 7) / 8);
  for (int decade = lowDecade; decade <= highDecade; decade += decadeStep)
  {
    const double y = plotY(pow(10.0, decade));
    svg += Format("<line class=\"grid\" x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\"/>\n", left,
                  y, curveWidth - right, y);
    svg += Format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">1e%i</text>\n", left - 4, y + 4,
                  decade);
  }
  svg += StepTicks(most);
  if (line > 0.0 && std::isfinite(line))
  {
    const double y = plotY(line);
    svg += Format("<line class=\"tolerance\" x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\"/>\n",
                  left, y, curveWidth - right, y);
    svg += Format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">tolerance %.2e</text>\n",
                  curveWidth - right - 4, y - 4, line);
  }
  svg += Format("<polyline class=\"residual\" data-points=\"%zu\" points=\"", values.size());
  for (size_t k = 0; k < values.size(); ++k)
    svg += Format("%s%.1f,%.1f", k == 0 ? "" : " ", PlotX(static_cast<double>(k), most),
                  plotY(values[k]));
  svg += "\"/>\n</svg>\n";
  return svg;
}

std::string ProfileSvg(const std::vector<int>& columnCounts)
{
  const size_t n = columnCounts.size();
  const size_t points = std::min<size_t>(n, 1024);
  int highest = 1;
  for (const int count : columnCounts)
    highest = std::max(highest, count);
  const double plotHeight = curveHeight - top - bottom;
  std::string svg = Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
                           "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">\n",
                           curveWidth, curveHeight, curveWidth, curveHeight);
  svg += "<title>Entries of each column of L</title>\n";
  svg += Frame("column of L (elimination order)", "entries");
  svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%i</text>\n", left - 4, top + 4,
                highest);
  svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">0</text>\n", left - 4,
                top + plotHeight + 4);
  svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"start\">1</text>\n", left,
                curveHeight - bottom + 14);
  svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%zu</text>\n", curveWidth - right,
                curveHeight - bottom + 14, n);
  svg += "<polyline class=\"profile\" points=\"";
  for (size_t p = 0; p < points; ++p)
  {
    const size_t first = p * n / points, last = (p + 1) * n / points;
    int count = 0;
    for (size_t j = first; j < last; ++j)
      count = std::max(count, columnCounts[j]);
    const double x = PlotX(static_cast<double>(p), points > 1 ? points - 1.0 : 1.0);
    const double y = top + (1.0 - static_cast<double>(count) / highest) * plotHeight;
    svg += Format("%s%.1f,%.1f", p == 0 ? "" : " ", x, y);
  }
  svg += "\"/>\n</svg>\n";
  return svg;
}

FactorPattern WalkFactorPattern(const CSRMatrix<double>& A, bool upperToo, long long most)
{
  FactorPattern pattern;
  const int n = A.Rows();
  pattern.fill.Reset(n);
  // The pattern of A + Aᵀ without the diagonal, 0-based, each row's neighbours in both triangles
  // (repeats do no harm below). The scratch is the report's own, untracked.
  std::vector<int> start(static_cast<size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i)
  {
    const int* columns = A.Indices(i);
    for (int k = 1; k <= A.Length(i); ++k)
      if (columns[k] != i)
      {
        ++start[static_cast<size_t>(i)];
        ++start[static_cast<size_t>(columns[k])];
      }
  }
  for (int i = 1; i <= n; ++i)
    start[i] += start[i - 1];
  std::vector<int> adjacency(static_cast<size_t>(start[n]));
  {
    std::vector<int> at(start.begin(), start.end() - 1);
    for (int i = 1; i <= n; ++i)
    {
      const int* columns = A.Indices(i);
      for (int k = 1; k <= A.Length(i); ++k)
        if (columns[k] != i)
        {
          adjacency[static_cast<size_t>(at[i - 1]++)] = columns[k] - 1;
          adjacency[static_cast<size_t>(at[columns[k] - 1]++)] = i - 1;
        }
    }
  }
  // The elimination tree, its postorder and the column counts, as the direct solvers find them.
  std::vector<int> parent(n + 1), post(n + 1), postOf(n + 1), postParent(n + 1), count(n + 1),
    work(4 * static_cast<size_t>(n) + 1);
  frontal::TreeAndColumnCounts(n, start.data(), adjacency.data(), parent.data(), post.data(),
                               postOf.data(), postParent.data(), count.data(), work.data());
  pattern.columnCounts.resize(n);
  for (int j = 0; j < n; ++j)
  {
    pattern.columnCounts[j] = count[postOf[j]];
    pattern.entries += pattern.columnCounts[j];
  }
  pattern.countsKnown = true;
  if (pattern.entries > most)
    return pattern;
  // Row i of L: the paths from each a_ij, j < i, up the tree towards i; the entries not in A are
  // fill.
  std::vector<int> mark(n, -1), inA(n, -1);
  for (int i = 0; i < n; ++i)
  {
    mark[i] = i;
    for (int p = start[i]; p < start[i + 1]; ++p)
      inA[adjacency[p]] = i;
    for (int p = start[i]; p < start[i + 1]; ++p)
      for (int j = adjacency[p]; j < i && mark[j] != i; j = parent[j])
      {
        mark[j] = i;
        if (inA[j] != i)
        {
          ++pattern.fillEntries;
          pattern.fill.Add(i, j);
          if (upperToo)
            pattern.fill.Add(j, i);
        }
      }
  }
  pattern.complete = true;
  return pattern;
}

SystemFigures Summarize(const CSRMatrix<double>& A, const Vector<bool>& fixedEquations)
{
  SystemFigures figures;
  const int n = A.Rows();
  figures.n = n;
  std::vector<double> rowMaximum(n + 1, 0.0);
  for (int i = 1; i <= n; ++i)
  {
    const int* columns = A.Indices(i);
    const double* values = A.Values(i);
    figures.nonzeros += A.Length(i);
    double diagonal = 0.0, others = 0.0;
    for (int k = 1; k <= A.Length(i); ++k)
    {
      const double size = fabs(values[k]);
      rowMaximum[i] = std::max(rowMaximum[i], size);
      if (columns[k] == i)
        diagonal = size;
      else
        others += size;
    }
    figures.dominantRows += diagonal >= others && diagonal > 0.0 ? 1 : 0;
  }
  for (int i = 1; i <= fixedEquations.Count(); ++i)
    figures.fixedEquations += fixedEquations[i] ? 1 : 0;
  // Symmetric when every entry has a mirror within the tolerance (an absent one reads as 0).
  bool symmetric = true;
  for (int i = 1; i <= n && symmetric; ++i)
  {
    const int* columns = A.Indices(i);
    const double* values = A.Values(i);
    for (int k = 1; k <= A.Length(i) && symmetric; ++k)
    {
      const int j = columns[k];
      const int mirrorAt = A.FindInRow(j, i);
      const double mirror = mirrorAt != 0 ? A.Values(j)[mirrorAt] : 0.0;
      const double bound = kSymmetryTolerance * std::max(rowMaximum[i], rowMaximum[j]);
      symmetric = fabs(values[k] - mirror) <= bound;
    }
  }
  figures.symmetric = symmetric;
  return figures;
}

std::string Html(const PageInput& input)
{
  const Wire::Status& status = input.status;
  const SolveFigures& figures = input.figures;
  const std::string outcome = Wire::OutcomeName(status.outcome);
  const std::string solution = input.solutionValid ? "valid" : "INVALID";
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>" +
          Escape(Format("Kestrolin solve %ld: ", input.solveNumber) + outcome + ", " +
                 input.solverName) +
          "</title>\n<style>" + style + "</style>\n</head>\n<body>\n";

  // The outcome, in the status record's and the log's words.
  page += std::string("<div class=\"outcome ") +
          (status.outcome == Wire::Outcome::Valid ? "good" : "bad") + "\">\n";
  page += "<h1 id=\"outcome\">" + Escape(outcome) + "</h1>\n";
  page += "<p>Solution: " + Escape(solution) + " &middot; status record outcome: " +
          Escape(outcome) + "</p>\n";
  page += "<p>Solve " + Escape(Format("%ld", input.solveNumber)) + " &middot; solver " +
          Escape(input.solverName) + " &middot; " +
          Escape(Format("%i thread%s", input.threads, input.threads == 1 ? "" : "s")) +
          "</p>\n</div>\n";

  page += "<h2>Solve</h2>\n<table>\n";
  page += Row("steps", Format("%i", status.steps));
  page += Row("||b-A*x||", Format("%.5e", status.residualNorm));
  page += Row("||b||", Format("%.5e", status.rightHandSideNorm));
  // The relative residual of the status record, as matrix_client prints it.
  if (status.rightHandSideNorm > 0.0)
    page += Row("relative residual ||b-A*x|| / ||b||",
                Format("%.5e", status.residualNorm / status.rightHandSideNorm));
  else if (status.rightHandSideNorm == 0.0)
    page += Row("relative residual ||b-A*x|| / ||b||", "none: b = 0");
  page += Row("backward error", Format("%.5e", status.backwardError));
  page += Row("build", Seconds(status.buildSeconds));
  page += Row("solve", Seconds(status.solveSeconds));
  page += Row("peak memory", Format("%llu bytes (", static_cast<unsigned long long>(
                                                      status.peakMemory)) +
                               Megabytes(static_cast<long long>(status.peakMemory)) + ")");
  page += "</table>\n";

  // The system.
  const SystemFigures& system = input.system;
  page += "<h2>System</h2>\n<table>\n";
  page += Row("equations", Format("%i", system.n));
  page += Row("nonzeros", Format("%lld (%.1f per row)", system.nonzeros,
                                 system.n > 0 ? static_cast<double>(system.nonzeros) / system.n
                                              : 0.0));
  page += Row("fixed equations", Format("%i", system.fixedEquations));
  page += Row("symmetric", system.symmetric ? "yes" : "no");
  page += Row("diagonally dominant rows",
              Format("%i of %i (%.1f%%)", system.dominantRows, system.n,
                     system.n > 0 ? 100.0 * system.dominantRows / system.n : 0.0));
  page += "</table>\n";
  if (input.density != nullptr && input.density->cells > 0)
  {
    const int side = (system.n + input.density->cells - 1) / input.density->cells;
    page += Format("<p class=\"legend\">The pattern of A on %i &times; %i cells (at most %i "
                   "%s a side each); darker cells hold more entries (log scale, most %u).</p>\n",
                   input.density->cells, input.density->cells, side,
                   side == 1 ? "equation" : "equations", input.density->Maximum());
    page += DensitySvg({{input.density, "#1f4e9a", "matrix"}}, "Density of A");
  }

  // A Krylov method: its convergence.
  if (figures.iterative)
  {
    page += "<h2>Convergence</h2>\n<table>\n";
    page += Row("tolerance", Format("%.5e (on ||b-A*x||)", figures.tolerance));
    page += Row("step limit", Format("%i", figures.maxSteps));
    page += Row("steps shown", Format("%zu", figures.squaredResiduals.size()));
    if (figures.preconditioner.Measured())
      page += Row("preconditioner set-up", Seconds(figures.preconditioner.seconds));
    if (figures.preconditionerEntries >= 0)
      page += Row("preconditioner size", Format("%lld entries", figures.preconditionerEntries));
    if (figures.build.Measured())
      page += Row("BuildSolver (elimination and preconditioner)",
                  Seconds(figures.build.seconds) + ", the solver holds " +
                    Megabytes(figures.build.heldBytes));
    page += "</table>\n";
    if (figures.squaredResiduals.empty())
      page += "<p>No step: the starting guess met the tolerance, or the solve ended before its "
              "first step.</p>\n";
    else
      page += ResidualSvg(figures.squaredResiduals, status.rightHandSideNorm, figures.tolerance);
  }

  // A direct method: its factorization.
  const bool direct = figures.hasFronts || input.factor != nullptr || figures.ordering.Measured();
  if (direct && !input.refused)
  {
    page += "<h2>Factorization</h2>\n<table>\n";
    if (figures.hasFronts)
    {
      page += Row("nnz(L)", Format("%lld", figures.fronts.columnEntries));
      page += Row("supernodes (fronts)", Format("%i, the largest of %i rows",
                                                figures.fronts.supernodes,
                                                figures.fronts.largestFront));
      page += Row("factor entries stored", Format("%lld", figures.fronts.factorEntries));
      page += Row("flops", Format("%.3e", figures.fronts.flops));
    }
    else if (input.factor != nullptr && input.factor->countsKnown)
      page += Row("nnz(L)", Format("%lld", input.factor->entries));
    if (input.factor != nullptr && input.factor->complete)
      page += Row("fill (entries of L not in A)", Format("%lld", input.factor->fillEntries));
    const struct
    {
      const char* name;
      const PhaseFigures& phase;
    } phases[] = {{"ordering", figures.ordering},
                  {"analysis", figures.analysis},
                  {"factorization", figures.factorization},
                  {"solve", figures.solve}};
    for (const auto& phase : phases)
    {
      if (&phase.phase == &figures.solve && !figures.analysis.Measured() &&
          !figures.factorization.Measured() && figures.build.Measured())
      {
        // Only the whole build was measured: what it took beside the ordering.
        const double rest = figures.build.seconds -
                            (figures.ordering.Measured() ? figures.ordering.seconds : 0.0);
        page += Row("analysis and factorization",
                    Seconds(std::max(0.0, rest)) +
                      (figures.build.heldBytes >= 0
                         ? ", then holds " + Megabytes(figures.build.heldBytes)
                         : std::string()));
      }
      if (phase.phase.reused)
        page += Row(phase.name, "reused from the last system of this pattern");
      else if (phase.phase.Measured())
        page += Row(phase.name, Seconds(phase.phase.seconds) +
                                  (phase.phase.heldBytes >= 0
                                     ? ", then holds " + Megabytes(phase.phase.heldBytes)
                                     : std::string()));
    }
    page += "</table>\n";
    if (input.factor != nullptr && input.factor->complete && input.factoredDensity != nullptr &&
        input.factoredDensity->cells > 0)
    {
      page += std::string("<p class=\"legend\">") +
              (input.upperToo ? "L and U" : "L") +
              " over A in elimination order: A's entries in blue, the fill in orange (log "
              "scale).</p>\n";
      page += DensitySvg({{&input.factor->fill, "#e07b16", "fill"},
                          {input.factoredDensity, "#1f4e9a", "matrix"}},
                         "Factor over A");
    }
    else if (input.factor != nullptr && input.factor->countsKnown)
      page += Format("<p>L has %lld entries, more than %lld: its picture is left out.</p>\n",
                     input.factor->entries, maxWalkedEntries);
    const std::vector<int>* counts =
      input.factor != nullptr && input.factor->countsKnown ? &input.factor->columnCounts
                                                           : &figures.columnCounts;
    if (!counts->empty())
    {
      page += "<p class=\"legend\">Entries of each column of L (diagonal included).</p>\n";
      page += ProfileSvg(*counts);
    }
  }
  page += "</body>\n</html>\n";
  return page;
}
}
}
