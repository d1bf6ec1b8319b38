#pragma once

#include <limits.h>

#include <string>

#include "Solver/SolverParameters.h"

namespace kestrolin
{
// The solver settings by the names of their environment variables (SOLVER_TYPE, SOLVER_TOLERANCE,
// …): the values asked for, before the parameter record derives what it uses from them. The
// environment at start and a client's Configure during a session both go through Set, so a name
// means the same and is read as strictly (Solver/SettingText.h) in both.
struct NamedSettings
{
  int type = 1;
  int threads = 1;
  bool automaticThreads = false; // SOLVER_THREADS=auto
  double tolerance = 1e-5;
  int maxSteps = 10000;
  int preconditioner = 1;
  int level = 1;
  double threshold = 0.0;
  int restart = SolverParameters<double>::defaultRestart;
  int blockSize = 1;
  double relativeTolerance = 0.0;
  int stagnationSteps = SolverParameters<double>::defaultStagnationSteps;
  double divergenceFactor = SolverParameters<double>::defaultDivergenceFactor;
  char optionsFile[PATH_MAX] = "";
  char sessionOptions[1024] = ""; // PETSC_OPTIONS of a session (Configure only)

  // The settings that gave this record.
  static NamedSettings Of(const SolverParameters<double>& parameters);

  // Sets the setting `name` from `text`. False, with nothing set, when no setting has the name;
  // a text that is not a value of the setting's kind raises as RefuseSetting does. PETSC_OPTIONS
  // is a session's only (`session`): at start PETSc reads the environment's itself.
  bool Set(const char* name, const char* text, bool session = false);

  // The record, constructed in storage (the thread count of auto from the affinity mask).
  SolverParameters<double>* Build(void* storage) const;

  // Every name, in the order the environment is read; null-terminated.
  static const char* const names[];
};

// The names, as one text: "SOLVER_TYPE, SOLVER_THREADS, … or PETSC_OPTIONS_FILE".
std::string SettableNames();
}
