/*
 * Builds two SVG plots as strings: the residuals of a run against its steps, and the entries per
 * column of a factor. Both append their pieces in drawing order, the opening tag and title from
 * Open, the border and axis labels from Frame, then tick labels and a polyline, and close the tag
 * themselves. Positions are in viewBox units taken from the header's plot constants; y grows
 * downward, so a larger value gets a smaller y. Nothing is kept between calls.
 */
#include "Server/ReportCurves.h"

#include <math.h>

#include <algorithm>

#include "Server/ReportText.h"

namespace kestrolin
{
namespace ReportPage
{
namespace
{
const double plotHeight = plotBottom - plotTop;

// The opening tag of a curve's SVG and its title.
std::string Open(const char* title)
{
  // The doubled percent sign prints a single one. The title is escaped and added outside the
  // format string, so a percent sign in it is not read as a conversion.
  return Format("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" width=\"100%%\" "
                "viewBox=\"0 0 %.0f %.0f\" preserveAspectRatio=\"xMinYMin meet\">\n",
                curveWidth, curveHeight) +
         "<title>" + Escape(title) + "</title>\n";
}

// The frame of the plot area and the axis labels: x centred below, y rotated at the left.
std::string Frame(const std::string& xLabel, const std::string& yLabel)
{
  std::string svg;
  svg += Format("<rect class=\"frame\" x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" "
                "shape-rendering=\"crispEdges\"/>\n",
                plotLeft, plotTop, plotRight - plotLeft, plotHeight);
  svg += Format("<text class=\"axis x-axis\" x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">",
                (plotLeft + plotRight) / 2, curveHeight - 8) +
         Escape(xLabel) + "</text>\n";
  const double middle = (plotTop + plotBottom) / 2;
  svg += Format("<text class=\"axis y-axis\" x=\"16\" y=\"%.0f\" text-anchor=\"middle\" "
                "transform=\"rotate(-90 16 %.0f)\">",
                middle, middle) +
         Escape(yLabel) + "</text>\n";
  return svg;
}

// Maps 0..most linearly onto the width of the plot area: 5 of 10 gives 84 + 0.5 · 776 = 472. A
// `most` of 0 puts every value at the left edge instead of dividing by zero.
double PlotX(double value, double most)
{
  return plotLeft + (most > 0 ? value / most : 0.0) * (plotRight - plotLeft);
}

// Step labels along the x axis: about eight, at round numbers.
std::string StepTicks(double most)
{
  std::string svg;
  double step = 1.0;
  // The step runs through 1, 2, 5, 10, 20, 50 and so on: one whose first printed digit is 2 grows
  // by 2.5, another by 2. For most = 100 it stops at 20, since 100/10 is over 8 and 100/20 = 5 is
  // not.
  while (most / step > 8)
    step *= (Format("%g", step)[0] == '2') ? 2.5 : 2.0;
  // Both `most` and k are whole numbers here, so the added half lets in no label beyond `most`.
  for (double k = 0; k <= most + 0.5; k += step)
    svg += Format("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%.0f</text>\n",
                  PlotX(k, most), plotBottom + 16, k);
  return svg;
}
}

std::string ResidualSvg(const std::vector<double>& squaredResiduals, double rightHandSideNorm,
                        double tolerance)
{
  const bool relative = rightHandSideNorm > 0.0 && std::isfinite(rightHandSideNorm);
  // The residuals and the tolerance are divided by the same scale, so the curve and the line stay
  // comparable in either unit.
  const double scale = relative ? rightHandSideNorm : 1.0;
  std::vector<double> values(squaredResiduals.size());
  for (size_t k = 0; k < values.size(); ++k)
    values[k] = sqrt(squaredResiduals[k]) / scale;
  const double line = tolerance / scale;
  // A tolerance of 0 has no place on a log scale, so no line is drawn for it.
  const bool hasLine = line > 0.0 && std::isfinite(line);
  // Whole decades around the finite positive values and the tolerance line.
  double low = HUGE_VAL, high = -HUGE_VAL;
  // Values that are zero or not finite must not set the range, as their logarithm is unusable;
  // plotY pins them to an edge.
  for (const double value : values)
    if (value > 0.0 && std::isfinite(value))
    {
      low = std::min(low, value);
      high = std::max(high, value);
    }
  if (hasLine)
  {
    low = std::min(low, line);
    high = std::max(high, line);
  }
  // With nothing positive and finite to show, low is still above high. Both become 1, which the
  // steps below turn into the single decade 1e0 to 1e1.
  if (!(low <= high))
    low = high = 1.0;
  // Rounding outward puts the ends of the axis on whole decades: values from 3e-7 to 2 give -7 and
  // 1.
  int lowDecade = static_cast<int>(floor(log10(low)));
  int highDecade = static_cast<int>(ceil(log10(high)));
  // Both decades are equal when the range is one exact power of ten; plotY would then divide by
  // zero.
  if (highDecade <= lowDecade)
    highDecade = lowDecade + 1;
  auto plotY = [&](double value) {
    // This test has to come first: a NaN also fails the comparison below and would land on the
    // bottom edge, looking like a perfect residual.
    if (!std::isfinite(value))
      return plotTop;
    if (!(value > 0.0))
      return plotBottom;
    // The fraction of the way up the axis: with decades -8 to 0, a value of 1e-4 gives t = 0.5 and
    // y = 16 + 0.5 · 296 = 164. The clamp below keeps rounding from pushing a point out of the
    // plot area.
    const double t = (log10(value) - lowDecade) / (highDecade - lowDecade);
    return plotTop + (1.0 - std::min(1.0, std::max(0.0, t))) * plotHeight;
  };
  // The index of the last value, so the curve ends at the right edge. A single value still gets a
  // divisor of 1 and sits at the left edge.
  const double most = values.size() > 1 ? static_cast<double>(values.size() - 1) : 1.0;
  std::string svg = Open("Relative residual against the step");
  // The literals are split before each b because a hex escape takes in all hex digits that follow
  // it, and b is one.
  svg += Frame("step", relative ? "relative residual \xE2\x80\x96" "b \xE2\x88\x92 A\xC2\xB7x"
                                  "\xE2\x80\x96 / \xE2\x80\x96" "b\xE2\x80\x96 (log scale)"
                                : "residual \xE2\x80\x96" "b \xE2\x88\x92 A\xC2\xB7x\xE2\x80\x96 "
                                  "(log scale; b = 0)");
  // The span divided by 8, rounded up, so at most nine grid lines appear: 20 decades give 27/8 =
  // 3, a line at every third decade from the lowest.
  const int decadeStep = std::max(1, (highDecade - lowDecade + 7) / 8);
  for (int decade = lowDecade; decade <= highDecade; decade += decadeStep)
  {
    const double y = plotY(pow(10.0, decade));
    svg += Format("<line class=\"grid\" x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\"/>\n",
                  plotLeft, y, plotRight, y);
    svg += Format("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">1e%i</text>\n", plotLeft - 6,
                  y + 4, decade);
  }
  svg += StepTicks(most);
  if (hasLine)
  {
    // The label stands in the right margin, beside the line's end: the curve never leaves the
    // plot area, so the label cannot cover it.
    const double y = plotY(line);
    svg += Format("<line class=\"tolerance\" x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\"/>\n",
                  plotLeft, y, plotRight, y);
    // Its two lines above and below the line, both above it near the bottom, clear of the step
    // labels.
    const double first = y > plotBottom - 14 ? y - 16 : y - 3;
    svg += Format("<text class=\"tolerance-label\" x=\"%.0f\" y=\"%.1f\">tolerance</text>\n",
                  plotRight + 6, first);
    svg += Format("<text class=\"tolerance-label\" x=\"%.0f\" y=\"%.1f\">%.2e</text>\n",
                  plotRight + 6, first + 13, line);
  }
  svg += Format("<polyline class=\"residual\" data-points=\"%zu\" points=\"", values.size());
  for (size_t k = 0; k < values.size(); ++k)
    svg += Format("%s%.1f,%.1f", k == 0 ? "" : " ", PlotX(static_cast<double>(k), most),
                  plotY(values[k]));
  svg += "\"/>\n</svg>\n";
  return svg;
}

// Draws at most 1024 points, each the largest count in a run of neighbouring columns, so that a
// single full column still shows in a large matrix. Without columns the frame and labels remain
// and the polyline is empty.
std::string ProfileSvg(const std::vector<int>& columnCounts)
{
  const size_t n = columnCounts.size();
  const size_t points = std::min<size_t>(n, 1024);
  // Starting at 1 keeps the division by `highest` defined when there are no columns or all counts
  // are 0.
  int highest = 1;
  for (const int count : columnCounts)
    highest = std::max(highest, count);
  std::string svg = Open("Entries of each column of L");
  svg += Frame("column of L (elimination order)", "entries of the column");
  svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%i</text>\n", plotLeft - 6,
                plotTop + 4, highest);
  svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">0</text>\n", plotLeft - 6,
                plotBottom + 4);
  svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"start\">1</text>\n", plotLeft,
                plotBottom + 16);
  svg += Format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%zu</text>\n", plotRight,
                plotBottom + 16, n);
  svg += "<polyline class=\"profile\" points=\"";
  for (size_t p = 0; p < points; ++p)
  {
    // Multiplying before dividing makes the runs meet without gaps or overlaps, and none is empty
    // since points ≤ n. For n = 2500 and 1024 points, the first three runs are columns 0-1, 2-3
    // and 4-6.
    const size_t first = p * n / points, last = (p + 1) * n / points;
    int count = 0;
    for (size_t j = first; j < last; ++j)
      count = std::max(count, columnCounts[j]);
    const double x = PlotX(static_cast<double>(p), points > 1 ? points - 1.0 : 1.0);
    const double y = plotTop + (1.0 - static_cast<double>(count) / highest) * plotHeight;
    svg += Format("%s%.1f,%.1f", p == 0 ? "" : " ", x, y);
  }
  svg += "\"/>\n</svg>\n";
  return svg;
}
}
}
