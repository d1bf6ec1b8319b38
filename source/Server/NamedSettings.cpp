/*
 * Maps setting names to typed fields and back to a parameter record. Set reads one text into its
 * field, Build constructs a record from the fields, and Of recovers the fields from a record, so a
 * few settings can be changed and the rest carried over into a new build. The name table drives
 * both the reading of the environment and the text that lists the names.
 */
#include "Server/NamedSettings.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "Basic/AffinityCpus.h"
#include "Basic/Trace.h"
#include "File/File.h"
#include "Solver/SettingText.h"

namespace kestrolin
{
// The order here is the reading order and the order shown by SettableNames; both loops stop at the
// null. A new setting also needs a branch in Set and its copying in Of and Build.
const char* const NamedSettings::names[] = {
  "SOLVER_TYPE",          "SOLVER_THREADS",           "SOLVER_TOLERANCE",
  "SOLVER_MAX_STEPS",     "PRECONDITIONER_TYPE",      "PRECONDITIONER_LEVEL",
  "PRECONDITIONER_THRESHOLD", "SOLVER_RESTART",       "PRECONDITIONER_BLOCK_SIZE",
  "SOLVER_RELATIVE_TOLERANCE", "SOLVER_STAGNATION_STEPS", "SOLVER_DIVERGENCE_FACTOR",
  "PETSC_OPTIONS_FILE",   "PETSC_OPTIONS",            nullptr};

// Takes the requested thread count, tolerance and level rather than the values derived from them,
// so a later Build derives afresh from what was asked.
NamedSettings NamedSettings::Of(const SolverParameters<double>& p)
{
  NamedSettings s;
  s.type = p.type;
  s.threads = p.requestedThreads;
  s.automaticThreads = p.threadsFromAffinity;
  s.tolerance = p.requestedTolerance;
  s.maxSteps = p.maxSteps;
  s.preconditioner = p.preconditionerType;
  s.level = p.requestedLevel;
  s.threshold = p.threshold;
  s.restart = p.restart;
  s.blockSize = p.blockSize;
  s.relativeTolerance = p.relativeTolerance;
  s.stagnationSteps = p.stagnationSteps;
  s.divergenceFactor = p.divergenceFactor;
  snprintf(s.optionsFile, sizeof s.optionsFile, "%s", p.optionsFile);
  snprintf(s.sessionOptions, sizeof s.sessionOptions, "%s", p.sessionOptions);
  return s;
}

bool NamedSettings::Set(const char* name, const char* text, bool session)
{
  // Names match in any letter case, while refusals show the spelling passed to the readers below.
  const auto is = [name](const char* candidate) { return strcasecmp(name, candidate) == 0; };
  if (is("SOLVER_TYPE"))
    type = SolverTypeSetting("SOLVER_TYPE", text, 10);
  else if (is("SOLVER_THREADS"))
  {
    // Both results go through locals, so a refused text changes neither field. A plain count also
    // clears an earlier auto.
    bool automatic = false;
    const int count = ThreadsSetting("SOLVER_THREADS", text, 10, automatic);
    threads = count;
    automaticThreads = automatic;
  }
  else if (is("SOLVER_TOLERANCE"))
    tolerance = RealSetting("SOLVER_TOLERANCE", text, "1e-8");
  else if (is("SOLVER_MAX_STEPS"))
    maxSteps = IntegerSetting("SOLVER_MAX_STEPS", text, 10, "10000");
  else if (is("PRECONDITIONER_TYPE"))
    preconditioner = PreconditionerSetting("PRECONDITIONER_TYPE", text, 10);
  else if (is("PRECONDITIONER_LEVEL"))
    level = IntegerSetting("PRECONDITIONER_LEVEL", text, 10, "1");
  else if (is("PRECONDITIONER_THRESHOLD"))
    threshold = RealSetting("PRECONDITIONER_THRESHOLD", text, "0.01");
  else if (is("SOLVER_RESTART"))
    restart = IntegerSetting("SOLVER_RESTART", text, 10, "30");
  else if (is("PRECONDITIONER_BLOCK_SIZE"))
    blockSize = IntegerSetting("PRECONDITIONER_BLOCK_SIZE", text, 10, "3");
  else if (is("SOLVER_RELATIVE_TOLERANCE"))
    relativeTolerance = RealSetting("SOLVER_RELATIVE_TOLERANCE", text, "1e-6");
  else if (is("SOLVER_STAGNATION_STEPS"))
    stagnationSteps = IntegerSetting("SOLVER_STAGNATION_STEPS", text, 10, "1000");
  else if (is("SOLVER_DIVERGENCE_FACTOR"))
    divergenceFactor = RealSetting("SOLVER_DIVERGENCE_FACTOR", text, "1e5");
  else if (is("PETSC_OPTIONS_FILE"))
    snprintf(optionsFile, sizeof optionsFile, "%s", text);
  else if (is("PETSC_OPTIONS") && session)
  {
    // The array's 1024 bytes include the terminator: 1023 bytes of text fit and 1024 are refused,
    // where snprintf would silently cut an option short.
    if (strlen(text) >= sizeof sessionOptions)
    {
      RefusalLine("PETSC_OPTIONS holds %zu bytes; a session may give at most %zu", strlen(text),
                  sizeof sessionOptions - 1);
      TRACE("Throw: File::exception_format", "NamedSettings::Set");
      throw File::ExceptionFormat();
    }
    snprintf(sessionOptions, sizeof sessionOptions, "%s", text);
  }
  else
    return false;
  return true;
}

SolverParameters<double>* NamedSettings::Build(void* storage) const
{
  // Placement new: storage must be large enough and aligned for the record, and the returned
  // pointer refers into it, so it must not be passed to delete.
  auto* parameters = new (storage) SolverParameters<double>(
    type, threads, tolerance, maxSteps, preconditioner, level, threshold, restart, blockSize);
  // A positive count already held, as Of may bring from an earlier record, is kept; otherwise the
  // CPUs of the affinity mask are counted now.
  if (automaticThreads)
    parameters->UseAffinityThreads(threads > 0 ? threads : AffinityCpuCount());
  // These settings are not constructor arguments, so they are filled in afterwards.
  parameters->relativeTolerance = relativeTolerance;
  parameters->stagnationSteps = stagnationSteps;
  parameters->divergenceFactor = divergenceFactor;
  parameters->SetOptionsFile(optionsFile);
  snprintf(parameters->sessionOptions, sizeof parameters->sessionOptions, "%s", sessionOptions);
  return parameters;
}

std::string SettableNames()
{
  std::string text;
  // The first name gets no separator and the one before the null gets " or ", so the text ends
  // "PETSC_OPTIONS_FILE or PETSC_OPTIONS".
  for (const char* const* name = NamedSettings::names; *name != nullptr; ++name)
    text += std::string(name == NamedSettings::names ? "" : name[1] == nullptr ? " or " : ", ") +
            *name;
  return text;
}
}
