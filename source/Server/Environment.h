#pragma once

#include <stdint.h>

#include "Solver/SolverParameters.h"

namespace kestrolin
{
// Settings from environment variables, read strictly (Solver/SettingText.h): decimal, blank
// space around the value allowed. An absent or empty variable gives the fallback; any other text
// that is not a value of the kind (trailing text, a word, a real for an integer, an integer
// beyond the int range, a real beyond a double) logs one "[Error] Parameters: <NAME> is "…",
// …; give …" line and raises File::ExceptionFormat. `example` is the value the line shows.
int EnvironmentInteger(const char* name, int fallback, const char* example);
double EnvironmentReal(const char* name, double fallback, const char* example);

// The log threshold: LOG_LEVEL, default 2; a value that is not an integer gives 2 here, so that
// CheckLogLevel's refusal is seen.
int LogLevelFromEnvironment();
// Refuses a LOG_LEVEL that is not an integer, as EnvironmentInteger does.
void CheckLogLevel();

// Constructs the parameter record in `storage` from SOLVER_TYPE (a code or a name),
// SOLVER_THREADS (a count or auto), SOLVER_TOLERANCE, SOLVER_MAX_STEPS, PRECONDITIONER_TYPE (a
// code or a name), PRECONDITIONER_LEVEL, PRECONDITIONER_THRESHOLD, SOLVER_RESTART,
// PRECONDITIONER_BLOCK_SIZE, SOLVER_RELATIVE_TOLERANCE, SOLVER_STAGNATION_STEPS and
// SOLVER_DIVERGENCE_FACTOR, each with its default when absent, and the PETSc solver's options
// file from PETSC_OPTIONS_FILE (none when absent). A malformed value refuses the run as
// EnvironmentInteger does, and nothing is constructed.
SolverParameters<double>* ParametersFromEnvironment(void* storage);

// Reads a memory limit: a positive decimal byte count with an optional suffix K, M or G (also
// lower case; 1024, 1024² and 1024³ bytes). False for any other text, 0 or a count beyond 64 bits.
bool ParseMemoryLimit(const char* text, uint64_t& bytes);

// KESTROLIN_MEMORY_LIMIT: `bytes` is 0 when the variable is absent or empty, else its value. False,
// with `bytes` left alone, when the value is malformed.
bool MemoryLimitFromEnvironment(uint64_t& bytes);
}
