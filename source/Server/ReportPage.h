#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Server/ReportCurves.h"
#include "Server/ReportDensity.h"
#include "Server/ReportFactorPattern.h"
#include "Server/ReportHint.h"
#include "Server/ReportSettings.h"
#include "Server/ReportSummary.h"
#include "Server/ReportText.h"
#include "Solver/ResidualFigures.h"
#include "Solver/SolveFigures.h"
#include "Solver/SolverParameters.h"
#include "Wire/Status.h"

namespace kestrolin
{
// The page of a solve report: one self-contained HTML file (inline CSS and SVG, no scripts,
// nothing fetched) with the outcome at the top (with the date, the server's version and, for a
// solve that is not valid, a hint of what went wrong and what to do), the status record's
// figures, the method's figures and pictures (the residual curve of a Krylov method, the
// factor's fill of a direct one), every setting of the solve, and the system with its density
// picture. Its second line is the summary the directory's index reads (ReportSummary.h).
// Everything here works on untracked memory, so that a report never moves the server's memory
// figures.
namespace ReportPage
{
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
  long long time = 0;     // the solve's end, microseconds since the epoch (UTC)
  std::string version;    // the server's
  Wire::Status status;
  bool solutionValid = false;
  std::string solverName;
  int threads = 1;
  // The settings of the run; none: the page has no settings table.
  const SolverParameters<double>* parameters = nullptr;
  SystemFigures system;
  const DensityGrid* density = nullptr;
  SolveFigures figures;
  // The server's measure of the answer's residual (null: not measured, as for a refusal).
  const ResidualFigures* residual = nullptr;
  // Direct solvers the server orders: the factored matrix and its factor's pattern.
  const DensityGrid* factoredDensity = nullptr;
  const FactorPattern* factor = nullptr;
  bool upperToo = false;
  bool refused = false;
};

// The summary of the page (ReportSummary.h).
Summary SummaryOf(const PageInput& input);

// The hint of a page (ReportHint.h): none for a valid solve.
Hint HintOfPage(const PageInput& input);

std::string Html(const PageInput& input);
}
}
