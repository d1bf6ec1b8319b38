#pragma once

#include <string>
#include <vector>

namespace kestrolin
{
// The curves of a solve report: SVG plots as wide as the page (width 100 %, the height following
// the viewBox of curveWidth × curveHeight units), with labelled axes.
namespace ReportPage
{
// The viewBox of a curve, and its plot area inside: the frame, with the axis labels to its left
// and below it, and the right margin for labels of lines across the plot.
const double curveWidth = 960.0, curveHeight = 360.0;
const double plotLeft = 84.0, plotRight = 860.0, plotTop = 16.0, plotBottom = 312.0;

// The SVG of the relative residual ‖r‖/‖b‖ = √(r·r)/‖b‖ against the step, on a log scale: one
// point of the polyline of class "residual" per value of `squaredResiduals` (a value that is not
// positive lies on the bottom edge, one not finite on the top edge), and the tolerance line
// tolerance/‖b‖ across the plot, labelled in the right margin (text of class "tolerance-label"),
// where no point of the curve lies. A ‖b‖ that is 0 or not finite plots ‖r‖ itself.
std::string ResidualSvg(const std::vector<double>& squaredResiduals, double rightHandSideNorm,
                        double tolerance);

// The SVG of the entries of each column of L against the column, as a curve (the most entries of
// each run of columns when there are more columns than points).
std::string ProfileSvg(const std::vector<int>& columnCounts);
}
}
