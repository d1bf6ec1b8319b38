/*
 * Counts a matrix pattern on a square grid and draws it as SVG with a matching colour scale.
 * CountEntries fills a DensityGrid, DensitySvg turns its counts into shades with Shade, and
 * ColourScaleSvg finds the counts behind each shade by searching that same function through
 * ShadeRange, so picture and scale agree. Each layer is shaded against the maximum of its own
 * grid, so equal shades in two layers can stand for different counts. Layers only point to their
 * grids, which must live through the call.
 */
#include "Server/ReportDensity.h"

#include <math.h>

#include <algorithm>

#include "Server/ReportText.h"

namespace kestrolin
{
namespace ReportPage
{
// Has to run before Add, since CellOf scales by `cells` and divides by `n`; it also clears earlier
// counts. With 1000 equations and 512 cells, equation 999 falls in cell 999 · 512 / 1000 = 511.
// Zero equations leave an empty grid that can take no entry.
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

// Both axes are scaled by the number of rows, so a column index must not exceed A.Rows().
DensityGrid CountEntries(const CSRMatrix<double>& A, int most)
{
  DensityGrid grid;
  grid.Reset(A.Rows(), most);
  for (int i = 1; i <= A.Rows(); ++i)
  {
    // Positions within a row count from 1, like rows and columns, while Add takes 0-based numbers;
    // hence the two subtractions.
    const int* columns = A.Indices(i);
    for (int k = 1; k <= A.Length(i); ++k)
      grid.Add(i - 1, columns[k] - 1);
  }
  return grid;
}

// A count of 1 has logarithm 0 and takes shade 1, and the maximum takes shade 8. Between them, 10
// entries of a maximum of 1000 give the ratio 1/3, then 7/3 + 0.5 = 2.83, cut to 2, so shade 3.
int Shade(uint32_t count, uint32_t maximum)
{
  // The logarithm of 1 is 0 and could not be the divisor below.
  if (maximum <= 1)
    return shades;
  const double ratio = log(static_cast<double>(count)) / log(static_cast<double>(maximum));
  return 1 + std::min(shades - 1, static_cast<int>(ratio * (shades - 1) + 0.5));
}

// The quarter added keeps the lightest shade visible: shade 1 gets about 0.34 and shade 8 gets 1.
double ShadeOpacity(int shade)
{
  return 0.25 + 0.75 * shade / shades;
}

// Searches Shade itself rather than inverting the logarithm, so rounding at a border falls the
// same way as in the picture. With a maximum of 2, count 1 has shade 1 and count 2 shade 8; shades
// 2 to 7 come back empty.
CountRange ShadeRange(int shade, uint32_t maximum)
{
  if (maximum == 0)
    return {1, 0};
  // The least count of at least `wanted` shade (Shade grows with the count), or maximum + 1.
  auto least = [maximum](int wanted) {
    // The search needs 64 bits, because maximum + 1 does not fit in 32 when the maximum is the
    // largest uint32_t.
    uint64_t low = 1, high = static_cast<uint64_t>(maximum) + 1;
    while (low < high)
    {
      const uint64_t middle = low + (high - low) / 2;
      if (Shade(static_cast<uint32_t>(middle), maximum) >= wanted)
        high = middle;
      else
        low = middle + 1;
    }
    return low;
  };
  const uint64_t low = least(shade), next = shade < shades ? least(shade + 1) : maximum + 1ull;
  if (low >= next)
    return {1, 0};
  return {static_cast<uint32_t>(low), static_cast<uint32_t>(next - 1)};
}

std::string DensitySvg(const std::vector<Layer>& layers, const char* title)
{
  // Starting at 1 keeps the viewBox from being empty. It takes the size of the largest grid, so a
  // smaller one covers only the top left part.
  int cells = 1;
  for (const Layer& layer : layers)
    cells = std::max(cells, layer.grid->cells);
  std::string svg = Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" "
                           "height=\"512\" viewBox=\"0 0 %i %i\" shape-rendering=\"crispEdges\">\n",
                           cells, cells);
  svg += "<title>" + Escape(title) + "</title>\n";
  // The border is one pixel wide at the picture's nominal size of 512, whatever the number of
  // cells.
  svg += Format("<rect x=\"0\" y=\"0\" width=\"%i\" height=\"%i\" fill=\"#fafafa\" "
                "stroke=\"#bbb\" stroke-width=\"%g\"/>\n",
                cells, cells, cells / 512.0);
  for (size_t l = 0; l < layers.size(); ++l)
  {
    const DensityGrid& grid = *layers[l].grid;
    const uint32_t maximum = grid.Maximum();
    // A cell of a layer above hides this layer's cell: it is not drawn.
    std::vector<bool> hidden(grid.counts.size(), false);
    // Cells can be matched by index only between grids of equal size; a layer of another size
    // hides nothing here.
    for (size_t above = l + 1; above < layers.size(); ++above)
      if (layers[above].grid->cells == grid.cells)
        for (size_t k = 0; k < hidden.size(); ++k)
          hidden[k] = hidden[k] || layers[above].grid->counts[k] != 0;
    auto drawn = [&](size_t k) { return grid.counts[k] != 0 && !hidden[k]; };
    // Shades count from 1, so element 0 stays empty.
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
        // The run grows until a cell is empty, hidden or of another shade. Cells 3 to 6 of row 2
        // in one shade become M3 2.5h4; the half centres the stroke of width 1 on the row.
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
        svg += Format("<path stroke-opacity=\"%.2f\" d=\"", ShadeOpacity(shade)) + paths[shade] +
               "\"/>\n";
    svg += "</g>\n";
  }
  svg += "</svg>\n";
  return svg;
}

std::string ColourScaleSvg(const std::vector<Layer>& layers)
{
  const int columnWidth = 120, swatch = 16, pitch = 22, top = 44;
  const int width = std::max(1, static_cast<int>(layers.size())) * columnWidth + 8;
  const int height = top + shades * pitch + 8;
  std::string svg = Format("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"scale\" "
                           "width=\"%i\" height=\"%i\" viewBox=\"0 0 %i %i\">\n",
                           width, height, width, height);
  svg += "<title>Colour scale: entries per cell</title>\n";
  svg += "<text x=\"4\" y=\"12\">entries per cell</text>\n";
  for (size_t column = 0; column < layers.size(); ++column)
  {
    const Layer& layer = layers[layers.size() - 1 - column];
    const uint32_t most = layer.grid->Maximum();
    const int x = 4 + static_cast<int>(column) * columnWidth;
    const std::string legend = layer.legend != nullptr ? layer.legend : layer.name;
    svg += Format("<text x=\"%i\" y=\"28\" font-weight=\"bold\">", x) + Escape(legend) +
           "</text>\n";
    svg += Format("<text x=\"%i\" y=\"40\" class=\"range\">", x) +
           (most == 0   ? std::string("none")
            : most == 1 ? std::string("1")
                        : Format("1 to %u", most)) +
           "</text>\n";
    int y = top + 4;
    for (int shade = shades; shade >= 1; --shade)
    {
      const CountRange range = ShadeRange(shade, most);
      // Skipping before y advances closes the gap, so the swatches stand directly under one
      // another.
      if (range.low > range.high)
        continue;
      // The picture's background colour goes under each swatch, so the translucent colour on top
      // looks the same as in a cell.
      svg += Format("<rect x=\"%i\" y=\"%i\" width=\"%i\" height=\"%i\" fill=\"#fafafa\"/>\n", x,
                    y, swatch, swatch);
      svg += Format("<rect class=\"swatch\" data-low=\"%u\" data-high=\"%u\" x=\"%i\" y=\"%i\" "
                    "width=\"%i\" height=\"%i\" fill=\"",
                    range.low, range.high, x, y, swatch, swatch) +
             Escape(layer.colour) +
             Format("\" fill-opacity=\"%.2f\" stroke=\"#bbb\" stroke-width=\"0.5\"/>\n",
                    ShadeOpacity(shade));
      const std::string label = range.low == range.high
                                  ? Format("%u", range.low)
                                  : Format("%u\xE2\x80\x93%u", range.low, range.high);
      svg += Format("<text x=\"%i\" y=\"%i\">", x + swatch + 6, y + swatch - 4) + label +
             "</text>\n";
      y += pitch;
    }
  }
  svg += "</svg>\n";
  return svg;
}

std::string DensityFigure(const std::vector<Layer>& layers, const char* title)
{
  return "<div class=\"picture\">\n" + DensitySvg(layers, title) + ColourScaleSvg(layers) +
         "</div>\n";
}
}
}
