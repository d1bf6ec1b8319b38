#pragma once

#include <string>
#include <vector>

#include "Solver/SolveFigures.h"
#include "Solver/SolverParameters.h"

namespace kestrolin
{
namespace ReportPage
{
// One setting of a solve as the report's table shows it: every setting of the parameters record,
// each marked whether the configured method uses it (the ones the server's listing shows).
struct SettingRow
{
  std::string name;
  std::string value;
  bool used = true;
};

// The solver and the preconditioner (code, short name and name), the threads, the tolerance, the
// relative tolerance, the step limit, the stagnation window (the one in force from `figures` when
// the method's own is configured), the divergence factor, the restart length, the level, the
// threshold, the block size; the PETSc options file for the PETSc solver; and for a direct
// method the ordering `figures` names.
std::vector<SettingRow> SettingRows(const SolverParameters<double>& parameters,
                                    const SolveFigures& figures);

// The table of the rows: name, value, and for a setting the method does not use, a note saying so.
std::string SettingsTable(const std::vector<SettingRow>& rows, const std::string& method);
}
}
