#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "Container/CSRMatrix.h"

namespace kestrolin
{
// The density pictures of a solve report: a matrix pattern counted on a grid of at most
// maxCells × maxCells cells, drawn as SVG in shades of a colour, with a colour scale of the
// entries per cell beside it.
namespace ReportPage
{
// The most cells of a side of a density picture.
const int maxCells = 512;
// Shades of a density picture, on a log scale of the entries per cell.
const int shades = 8;

// Entries per cell of a matrix pattern scaled to cells × cells: equation i (0-based) of n lies in
// cell i·cells/n, cells = min(n, maxCells).
struct DensityGrid
{
  int n = 0;
  int cells = 0;
  std::vector<uint32_t> counts; // cells × cells, row-major

  void Reset(int equations, int most = maxCells);
  int CellOf(long long equation) const
  {
    return static_cast<int>(equation * cells / n);
  }
  // Adds one entry at (row, column), both 0-based.
  void Add(long long row, long long column)
  {
    ++counts[static_cast<size_t>(CellOf(row)) * cells + CellOf(column)];
  }
  uint32_t Maximum() const;
  long long NonEmptyCells() const;
};

// The pattern of A (1-based rows) in a grid.
DensityGrid CountEntries(const CSRMatrix<double>& A, int most = maxCells);

// The shade 1..shades of a cell of `count` entries (count ≥ 1) in a grid whose fullest cell holds
// `maximum`: log(count)/log(maximum) in equal steps; every cell takes the darkest shade when
// maximum is 1.
int Shade(uint32_t count, uint32_t maximum);

// The opacity a shade is drawn with, over the picture's light background.
double ShadeOpacity(int shade);

// The counts a shade stands for in a grid whose fullest cell holds `maximum`: [low, high], or
// low > high when no count takes that shade.
struct CountRange
{
  uint32_t low, high;
};
CountRange ShadeRange(int shade, uint32_t maximum);

// One layer of a density picture: the non-empty cells of `grid`, in `colour`, darker with more
// entries.
struct Layer
{
  const DensityGrid* grid;
  const char* colour;           // a CSS colour
  const char* name;             // the layer's class
  const char* legend = nullptr; // what the colour scale calls it (the name when null)
};

// The SVG of layers over one another (the first at the bottom; a cell is drawn by the topmost
// layer that has entries in it), each shade one path of run-length rows: "M x y.5 h w", a stroke
// of one cell's width, per run of equal shade in a row of cells.
std::string DensitySvg(const std::vector<Layer>& layers, const char* title);

// The colour scale of the layers, one column each (the topmost layer first): a swatch per shade
// that some count takes, darkest at the top, each labelled with the entries per cell it stands for
// ("1", "2-3", …), under the layer's legend and its range "1 to <most>". Every swatch is a
// <rect class="swatch" data-low= data-high=> in the layer's colour at its shade's opacity.
std::string ColourScaleSvg(const std::vector<Layer>& layers);

// The picture and its colour scale side by side.
std::string DensityFigure(const std::vector<Layer>& layers, const char* title);
}
}
