/*
 * Lists the settings of a run as name and value pairs and renders them as a table. SettingRows
 * decides from the solver and preconditioner types which settings the run uses and words their
 * values, taking the actual stagnation window and ordering from the solver's figures.
 * SettingsTable turns the rows into HTML and escapes them there, so the values must be plain text
 * and not markup.
 */
#include "Server/ReportSettings.h"

#include "Server/ReportText.h"
#include "Solver/MethodNames.h"
#include "Solver/SolverCatalogue.h"

namespace kestrolin
{
namespace ReportPage
{
namespace
{
// "1 cg (Conjugate gradient)": the code, the short name and the listing's name.
std::string CodeAndName(int code, const char* shortName, const char* text)
{
  // A null short name is left out, which gives "1 (Conjugate gradient)". The text is appended as
  // it is and must not be null.
  return Format("%i", code) + (shortName != nullptr ? std::string(" ") + shortName : "") + " (" +
         text + ")";
}

// A count as configured, with the one requested when the server corrected it.
std::string Corrected(int value, int requested)
{
  return value == requested ? Format("%i", value) : Format("%i (%i requested)", value, requested);
}
}

std::vector<SettingRow> SettingRows(const SolverParameters<double>& p, const SolveFigures& figures)
{
  const bool petsc = p.type == kPetscSolverType;
  const bool iterative = p.type == static_cast<int>(SolverType::ConjugateGradient) ||
                         p.type == static_cast<int>(SolverType::BiconjugateGradient) ||
                         p.type == static_cast<int>(SolverType::GeneralizedMinimalResidual) ||
                         petsc;
  // PETSc counts as iterative, so its tolerances and step limit are shown as used, but the
  // preconditioner, level, threshold and block size are marked as unused for it.
  const bool preconditioned = iterative && !petsc;
  const int preconditioner = p.preconditionerType;
  std::vector<SettingRow> rows;
  rows.push_back({"solver", CodeAndName(p.type, SolverShortName(p.type), SolverText(p.type))});
  rows.push_back({"preconditioner",
                  CodeAndName(preconditioner, PreconditionerShortName(preconditioner),
                              PreconditionerText(preconditioner)),
                  preconditioned});
  std::string threads = Corrected(p.threads, p.requestedThreads);
  // Replaces the corrected count: a number taken from the affinity is labelled as automatic,
  // without the requested one.
  if (p.threadsFromAffinity)
    threads = Format("%i (auto: the CPUs this process may use)", p.threads);
  rows.push_back({"threads", threads});
  // The symbols are written as UTF-8 bytes, matching the charset the page declares. The literal is
  // split before the b because b is a hexadecimal digit and would otherwise be read as part of the
  // escape \x96.
  rows.push_back({"tolerance",
                  (p.tolerance == p.requestedTolerance
                     ? Format("%g", p.tolerance)
                     : Format("%g (%g requested)", p.tolerance, p.requestedTolerance)) +
                    " on \xE2\x80\x96" "b \xE2\x88\x92 A\xC2\xB7x\xE2\x80\x96",
                  iterative});
  rows.push_back({"relative tolerance",
                  p.relativeTolerance == 0 ? std::string("0 (none)")
                                           : Format("%g \xC3\x97 \xE2\x80\x96" "b\xE2\x80\x96",
                                                    p.relativeTolerance),
                  iterative});
  rows.push_back({"step limit", Format("%i", p.maxSteps), iterative});
  // Zero turns the test off, a positive number is the window itself, and a negative one leaves it
  // to the method. With -1 configured and 50 in the figures the row reads "50 steps (the method's
  // own)"; without a figure it names no number.
  std::string window;
  if (p.stagnationSteps == 0)
    window = "0 (never stop for stagnation)";
  else if (p.stagnationSteps > 0)
    window = Format("%i steps", p.stagnationSteps);
  else if (figures.stagnationWindow > 0)
    window = Format("%i steps (the method's own)", figures.stagnationWindow);
  else
    window = "the method's own";
  rows.push_back({"stagnation window", window, iterative});
  rows.push_back({"divergence factor",
                  p.divergenceFactor == 0 ? std::string("0 (never stop for divergence)")
                                          : Format("%g", p.divergenceFactor),
                  iterative});
  rows.push_back({"restart", Format("%i", p.restart),
                  p.type == static_cast<int>(SolverType::GeneralizedMinimalResidual)});
  rows.push_back({"level", Corrected(p.level, p.requestedLevel), preconditioned});
  const bool approximate =
    preconditioner == static_cast<int>(PreconditionerType::SparseApproximateInverse);
  const bool multigrid =
    preconditioner == static_cast<int>(PreconditionerType::AlgebraicMultigrid);
  // The preconditioner type may be set even when the solver ignores it, so both conditions are
  // needed before the row counts as used.
  rows.push_back({"threshold", Format("%g", p.threshold),
                  preconditioned && (approximate || multigrid)});
  rows.push_back({"block size", Format("%i", p.blockSize), preconditioned && multigrid});
  // This row and the ordering row are absent where they do not apply, unlike the settings above,
  // which stay in the table marked as unused.
  if (petsc)
    rows.push_back({"options file", p.optionsFile[0] != '\0' ? p.optionsFile : "(none)"});
  if (!iterative)
    rows.push_back({"ordering",
                    (figures.orderingMethod.empty() ? std::string("unknown")
                                                    : figures.orderingMethod) +
                      (figures.ordering.reused ? ", reused from the last system of this pattern"
                                               : "")});
  return rows;
}

std::string SettingsTable(const std::vector<SettingRow>& rows, const std::string& method)
{
  std::string table = "<table class=\"settings\">\n";
  for (const SettingRow& row : rows)
  {
    // An unused setting keeps its configured value and gains a third cell that names the method.
    if (row.used)
      table += "<tr><th>" + Escape(row.name) + "</th><td>" + Escape(row.value) + "</td></tr>\n";
    else
      table += "<tr class=\"unused\"><th>" + Escape(row.name) + "</th><td>" + Escape(row.value) +
               "</td><td class=\"note\">not used by " + Escape(method) + "</td></tr>\n";
  }
  return table + "</table>\n";
}
}
}
