/*
 * Turns the figures of one finished solve into a self-contained HTML page. Html writes the summary
 * first and then the sections from top to bottom; each section is a helper that returns a piece of
 * markup and reads nothing but its arguments. Summarize works out the system's figures from the
 * matrix beforehand, and the caller passes them in with the rest of PageInput. SummaryOf and
 * HintOfPage reduce the same input to the line the index reads and to the advice shown under the
 * outcome. Pointers in PageInput may be null, and the part that depends on them is then left out.
 */
#include "Server/ReportPage.h"

#include <math.h>

#include <algorithm>

#include "Solver/Direct/Symmetry.h"

namespace kestrolin
{
namespace ReportPage
{
namespace
{
// The selectors must match the class names in the markup: outcome, good, bad and hint come from
// Header, legend from the sections below. Renaming one side alone loses the styling without any
// error.
const char* const style =
  "body{font-family:sans-serif;margin:1.5em;color:#222;max-width:60em}"
  "h1{margin:0 0 .2em 0}h2{border-bottom:1px solid #ccc;padding-bottom:.2em;margin-top:1.5em}"
  ".outcome{padding:.8em 1em;border-radius:6px;margin-bottom:1em}"
  ".outcome p{margin:.3em 0}"
  ".good{background:#e3f4e1;border:1px solid #6ab04c}"
  ".bad{background:#fbe3e1;border:1px solid #d9534f}"
  ".hint{background:#fff6e0;border:1px solid #e0a030;padding:.8em 1em;border-radius:6px;"
  "margin-bottom:1em;line-height:1.4}"
  "table{border-collapse:collapse}th,td{text-align:left;padding:.15em .8em .15em 0;"
  "vertical-align:top}th{font-weight:normal;color:#555}"
  "tr.unused td,tr.unused th{color:#999}td.note{font-style:italic}"
  "svg{display:block;margin:.8em 0;background:#fff}svg text{font-size:11px;fill:#333}"
  "svg.plot{width:100%;height:auto}svg text.axis{font-size:13px}"
  ".picture{display:flex;flex-wrap:wrap;gap:1.5em;align-items:flex-start}"
  ".frame{fill:none;stroke:#888}.grid{stroke:#ddd}"
  ".residual{fill:none;stroke:#1f4e9a;stroke-width:1.5}"
  ".tolerance{stroke:#d9534f;stroke-dasharray:6 4}svg text.tolerance-label{fill:#b52b27}"
  ".profile{fill:none;stroke:#b8621b;stroke-width:1.2}"
  ".legend{font-size:90%;color:#555}";

// The box at the top: the outcome in the status record's and the log's words, the solve, the
// method, the date and the version; then the hint of a solve that is not valid.
std::string Header(const PageInput& input)
{
  // The colour of the box follows the status record's outcome, while the word after "Solution"
  // follows solutionValid. They are separate inputs, and nothing here makes them agree.
  const Wire::Status& status = input.status;
  const std::string outcome = Wire::OutcomeName(status.outcome);
  std::string page = std::string("<div class=\"outcome ") +
                     (status.outcome == Wire::Outcome::Valid ? "good" : "bad") + "\">\n";
  page += "<h1 id=\"outcome\">" + Escape(outcome) + "</h1>\n";
  page += "<p>Solution: " + Escape(input.solutionValid ? "valid" : "INVALID") +
          " &middot; status record outcome: " + Escape(outcome) + "</p>\n";
  page += "<p>Solve " + Escape(Format("%ld", input.solveNumber)) + " &middot; solver " +
          Escape(input.solverName) + " &middot; " +
          Escape(Format("%i thread%s", input.threads, input.threads == 1 ? "" : "s")) + "</p>\n";
  page += "<p id=\"when\">" + Escape(UtcTime(input.time)) + " &middot; Kestrolin " +
          Escape(input.version.empty() ? std::string("(version unknown)") : input.version) +
          "</p>\n</div>\n";
  // An empty reason stands for a valid solve and leaves the box out. The reason also goes into
  // data-reason, so it can be read from the page without parsing the text.
  const Hint hint = HintOfPage(input);
  if (!hint.reason.empty())
    page += "<div class=\"hint\" id=\"hint\" data-reason=\"" + Escape(hint.reason) +
            "\"><strong>What to do:</strong> " + Escape(hint.text) + "</div>\n";
  return page;
}

// The status record's figures.
std::string SolveSection(const Wire::Status& status)
{
  std::string page = "<h2>Solve</h2>\n<table>\n";
  page += Row("steps", Format("%i", status.steps));
  page += Row("||b-A*x||", Format("%.5e", status.residualNorm));
  // A ||b|| that is NaN passes neither of the tests below, so the table then has no row for the
  // relative residual.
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
  return page + "</table>\n";
}

// A Krylov method's convergence: its figures and the residual curve.
std::string ConvergenceSection(const PageInput& input)
{
  const SolveFigures& figures = input.figures;
  std::string page = "<h2>Convergence</h2>\n<table>\n";
  page += Row("tolerance", Format("%.5e (on ||b-A*x||)", figures.tolerance));
  page += Row("step limit", Format("%i", figures.maxSteps));
  page += Row("steps shown", Format("%zu", figures.squaredResiduals.size()));
  // Rows for figures that were not taken are left out instead of showing a zero. For the entries 0
  // is a real count, and only a negative number means there is none.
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
    page += ResidualSvg(figures.squaredResiduals, input.status.rightHandSideNorm,
                        figures.tolerance);
  return page;
}

// Every setting of the run, marked where the method does not use it.
std::string SettingsSection(const PageInput& input)
{
  // Returns nothing at all, so that no heading stands above a missing table.
  if (input.parameters == nullptr)
    return std::string();
  return "<h2>Settings</h2>\n" +
         SettingsTable(SettingRows(*input.parameters, input.figures), input.solverName);
}

// The client's system and its density picture.
std::string SystemSection(const PageInput& input)
{
  const SystemFigures& system = input.system;
  std::string page = "<h2>System</h2>\n<table>\n";
  page += Row("equations", Format("%i", system.n));
  // The average and the percentage below are guarded against n = 0, which would divide by zero.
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
    // Rounded up, as the cells may not divide n evenly: 1000 equations on 300 cells give (1000 +
    // 299) / 300 = 4, and 200 on 200 give 1, which selects the singular word.
    const int side = (system.n + input.density->cells - 1) / input.density->cells;
    page += Format("<p class=\"legend\">The pattern of A on %i &times; %i cells (at most %i "
                   "%s a side each); darker cells hold more entries (log scale, most %u).</p>\n",
                   input.density->cells, input.density->cells, side,
                   side == 1 ? "equation" : "equations", input.density->Maximum());
    page += DensityFigure({{input.density, "#1f4e9a", "matrix", "A"}}, "Density of A");
  }
  return page;
}

// A direct method's figures: the factor's size and the times of its phases.
std::string FactorizationTable(const PageInput& input)
{
  const SolveFigures& figures = input.figures;
  std::string page = "<h2>Factorization</h2>\n<table>\n";
  // The solver's own count of L comes first. The pattern's count is used only when there are no
  // fronts, so nnz(L) appears once at most.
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
  // The fill needs the complete pattern; known column counts alone are not enough for this row.
  if (input.factor != nullptr && input.factor->complete)
    page += Row("fill (entries of L not in A)", Format("%lld", input.factor->fillEntries));
  // The phases are held by reference, not copied: the loop recognises the solve row by comparing
  // addresses with figures.solve, and a copy would never match. The order of the array is the
  // order of the rows.
  const struct
  {
    const char* name;
    const PhaseFigures& phase;
  } phases[] = {{"ordering", figures.ordering},
                {"analysis", figures.analysis},
                {"factorization", figures.factorization},
                {"solve", figures.solve}};
  // A negative heldBytes means no memory figure, and the row then ends after its time.
  auto held = [](const PhaseFigures& phase) {
    return phase.heldBytes >= 0 ? ", then holds " + Megabytes(phase.heldBytes) : std::string();
  };
  for (const auto& phase : phases)
  {
    // On reaching the solve row with neither analysis nor factorization measured, one combined row
    // is put in before it, which keeps the rows in the order of the work.
    if (&phase.phase == &figures.solve && !figures.analysis.Measured() &&
        !figures.factorization.Measured() && figures.build.Measured())
    {
      // Only the whole build was measured: what it took beside the ordering.
      const double rest = figures.build.seconds -
                          (figures.ordering.Measured() ? figures.ordering.seconds : 0.0);
      // A build of 5 s with an ordering of 2 s leaves 3 s. The difference is held at 0 so that an
      // ordering time above the build time cannot show as a negative duration.
      page += Row("analysis and factorization", Seconds(std::max(0.0, rest)) + held(figures.build));
    }
    // Tested before Measured, so that a reused phase says so instead of showing a time. A phase
    // that is neither reused nor measured gets no row.
    if (phase.phase.reused)
      page += Row(phase.name, "reused from the last system of this pattern");
    else if (phase.phase.Measured())
      page += Row(phase.name, Seconds(phase.phase.seconds) + held(phase.phase));
  }
  return page + "</table>\n";
}

// A direct method's pictures: the factor over A with its colour scale, and the entries of each
// column of L.
std::string FactorizationPictures(const PageInput& input)
{
  std::string page;
  const FactorPattern* factor = input.factor;
  // The picture lays two grids over each other, so it needs both the complete pattern of the
  // factor and a grid of the factored matrix that has cells.
  if (factor != nullptr && factor->complete && input.factoredDensity != nullptr &&
      input.factoredDensity->cells > 0)
  {
    page += std::string("<p class=\"legend\">") + (input.upperToo ? "L and U" : "L") +
            " over A in elimination order: A's entries in blue, the fill in orange (log "
            "scale).</p>\n";
    page += DensityFigure({{&factor->fill, "#e07b16", "fill", "fill of the factor"},
                           {input.factoredDensity, "#1f4e9a", "matrix", "A"}},
                          "Factor over A");
  }
  else if (factor != nullptr && factor->countsKnown)
    page += Format("<p>L has %lld entries, more than %lld: its picture is left out.</p>\n",
                   factor->entries, maxWalkedEntries);
  // The pattern's column counts are preferred, and the solver's own stand in when there is no
  // pattern or its counts are unknown. Both may be empty, and then no profile is drawn. The
  // pointer refers to the caller's data, so nothing is copied.
  const std::vector<int>* counts = factor != nullptr && factor->countsKnown
                                     ? &factor->columnCounts
                                     : &input.figures.columnCounts;
  if (!counts->empty())
  {
    page += "<p class=\"legend\">Entries of each column of L (diagonal included).</p>\n";
    page += ProfileSvg(*counts);
  }
  return page;
}
}

// Goes over the matrix twice. The first pass gathers each row's largest absolute value along with
// the nonzeros and the dominant rows. The symmetry test needs the maxima of two rows at once, row
// j possibly lying after row i, so it cannot be merged into the first pass.
SystemFigures Summarize(const CSRMatrix<double>& A, const Vector<bool>& fixedEquations)
{
  SystemFigures figures;
  const int n = A.Rows();
  figures.n = n;
  // Rows and columns count from 1, so there is one element more than rows and element 0 stays
  // unused.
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
    // Equality counts: a diagonal of 4 beside -1 and -3 gives 4 >= 4. A row whose diagonal is
    // absent or zero does not count, even when it has no other entries and 0 >= 0 would hold.
    figures.dominantRows += diagonal >= others && diagonal > 0.0 ? 1 : 0;
  }
  for (int i = 1; i <= fixedEquations.Count(); ++i)
    figures.fixedEquations += fixedEquations[i] ? 1 : 0;
  // Symmetric when every entry has a mirror within the tolerance (an absent one reads as 0).
  bool symmetric = true;
  // Both loops stop at the first entry without a match, so an unsymmetric matrix is often settled
  // early.
  for (int i = 1; i <= n && symmetric; ++i)
  {
    const int* columns = A.Indices(i);
    const double* values = A.Values(i);
    for (int k = 1; k <= A.Length(i) && symmetric; ++k)
    {
      const int j = columns[k];
      // FindInRow gives 0 for an entry that is not stored, which cannot be mistaken for a position
      // because those start at 1. An entry without a mirror still passes when it is itself within
      // the bound.
      const int mirrorAt = A.FindInRow(j, i);
      const double mirror = mirrorAt != 0 ? A.Values(j)[mirrorAt] : 0.0;
      // The bound scales with the larger of the two rows: with maxima of 10 and 2 it is 10 times
      // kSymmetryTolerance. It comes out the same from either side of the pair, so (i,j) and (j,i)
      // are judged alike.
      const double bound = kSymmetryTolerance * std::max(rowMaximum[i], rowMaximum[j]);
      symmetric = fabs(values[k] - mirror) <= bound;
    }
  }
  figures.symmetric = symmetric;
  return figures;
}

Summary SummaryOf(const PageInput& input)
{
  Summary summary;
  summary.time = input.time;
  summary.outcome = static_cast<int>(input.status.outcome);
  summary.solve = input.solveNumber;
  summary.method = input.solverName;
  summary.steps = input.status.steps;
  const double b = input.status.rightHandSideNorm;
  // The index prints a negative ratio as "none: b = 0". A NaN norm also fails the test and gets
  // the same mark.
  summary.relativeResidual = b > 0.0 ? input.status.residualNorm / b : -1.0;
  summary.solveSeconds = input.status.solveSeconds;
  return summary;
}

// The facts point into the input, which therefore has to live until HintOf returns. Without
// parameters the solver type, tolerance and divergence factor keep the zeros of HintFacts.
Hint HintOfPage(const PageInput& input)
{
  HintFacts facts;
  facts.status = &input.status;
  facts.figures = &input.figures;
  facts.residual = input.residual;
  facts.symmetric = input.system.symmetric;
  if (input.parameters != nullptr)
  {
    facts.solverType = input.parameters->type;
    facts.preconditionerType = input.parameters->preconditionerType;
    facts.tolerance = input.parameters->tolerance;
    facts.divergenceFactor = input.parameters->divergenceFactor;
  }
  return HintOf(facts);
}

std::string Html(const PageInput& input)
{
  const std::string outcome = Wire::OutcomeName(input.status.outcome);
  // This has to stay the first piece of the page: the index reads only the first summaryBytes
  // bytes of a file, and a summary pushed further down would make it count the page as skipped.
  std::string page = PageStart(SummaryOf(input));
  page += "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>" +
          Escape(Format("Kestrolin solve %ld: ", input.solveNumber) + outcome + ", " +
                 input.solverName) +
          "</title>\n<style>" + style + "</style>\n</head>\n<body>\n";
  page += Header(input);
  page += SolveSection(input.status);
  if (input.figures.iterative)
    page += ConvergenceSection(input);
  page += SettingsSection(input);
  page += SystemSection(input);
  const SolveFigures& figures = input.figures;
  // Any one of these signs is enough, since a direct method may report fronts, a pattern or just
  // an ordering time. A refused solve gets no factorization section even when some of them are
  // present.
  const bool direct = figures.hasFronts || input.factor != nullptr || figures.ordering.Measured();
  if (direct && !input.refused)
    page += FactorizationTable(input) + FactorizationPictures(input);
  page += "</body>\n</html>\n";
  return page;
}
}
}
