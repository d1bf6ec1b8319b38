#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/SolveFigures.h"
#include "Wire/Status.h"

namespace kestrolin
{
// The page of a solve report: one self-contained HTML file (inline CSS and SVG, no scripts,
// nothing fetched) with the outcome at the top, the system and its density picture, and the
// figures and pictures of the method (the residual curve of a Krylov method, the factor's fill of
// a direct one). Everything here works on untracked memory, so that a report never moves the
// server's memory figures.
namespace ReportPage
{
// The most cells of a side of a density picture.
const int maxCells = 512;
// Shades of a density picture, on a log scale of the entries per cell.
const int shades = 8;
// The most entries of L whose pattern a report walks for the fill picture.
const long long maxWalkedEntries = 20000000;

// Text for HTML content and attribute values: & < > " ' replaced by their references, control
// characters other than tab and newline dropped.
std::string Escape(const std::string& text);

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

// One layer of a density picture: the non-empty cells of `grid`, in `colour`, darker with more
// entries.
struct Layer
{
  const DensityGrid* grid;
  const char* colour; // a CSS colour
  const char* name;   // the layer's class and legend text
};

// The SVG of layers over one another (the first at the bottom; a cell is drawn by the topmost
// layer that has entries in it), each shade one path of run-length rows: "M x y.5 h w", a stroke
// of one cell's width, per run of equal shade in a row of cells.
std::string DensitySvg(const std::vector<Layer>& layers, const char* title);

// The SVG of the relative residual ‖r‖/‖b‖ = √(r·r)/‖b‖ against the step, on a log scale: one
// point of the polyline of class "residual" per value of `squaredResiduals` (a value that is not
// positive lies on the bottom edge, one not finite on the top edge), and the tolerance line
// tolerance/‖b‖. A ‖b‖ that is 0 or not finite plots ‖r‖ itself.
std::string ResidualSvg(const std::vector<double>& squaredResiduals, double rightHandSideNorm,
                        double tolerance);

// The SVG of the entries of each column of L against the column, as a curve (the most entries of
// each run of columns when there are more columns than points).
std::string ProfileSvg(const std::vector<int>& columnCounts);

// The pattern of the factor of A (1-based rows, after elimination, in elimination order) from
// its elimination tree on the pattern of A + Aᵀ: the column counts of L, found in time about
// nnz(A); then, unless L has more than `most` entries, its fill walked row by row: the cells of
// entries of L not in A (and with `upperToo` those of U = Lᵀ) in `fill`.
struct FactorPattern
{
  bool countsKnown = false;
  bool complete = false;     // the fill was walked
  long long entries = 0;     // of L, diagonal included
  long long fillEntries = 0; // of L not in A
  DensityGrid fill;
  std::vector<int> columnCounts;
};
FactorPattern WalkFactorPattern(const CSRMatrix<double>& A, bool upperToo,
                                long long most = maxWalkedEntries);

// Figures of the client's system.
struct SystemFigures
{
  int n = 0;
  long long nonzeros = 0;
  int fixedEquations = 0;
  bool symmetric = false; // in pattern and values, to kSymmetryTolerance
  int dominantRows = 0;   // rows with |a_ii| ≥ Σ_{j≠i} |a_ij|
};
// A's rows sorted by column, as the server keeps them.
SystemFigures Summarize(const CSRMatrix<double>& A, const Vector<bool>& fixedEquations);

// Everything a page shows.
struct PageInput
{
  long solveNumber = 0;
  Wire::Status status;
  bool solutionValid = false;
  std::string solverName;
  int threads = 1;
  SystemFigures system;
  const DensityGrid* density = nullptr;
  SolveFigures figures;
  // Direct solvers the server orders: the factored matrix and its factor's pattern.
  const DensityGrid* factoredDensity = nullptr;
  const FactorPattern* factor = nullptr;
  bool upperToo = false;
  bool refused = false;
};

std::string Html(const PageInput& input);
}
}
