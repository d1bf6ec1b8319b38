#pragma once

#include <stdint.h>

#include "Solver/SolverParameters.h"

namespace kestrolin
{
// Decimal conversions of environment variables: an absent variable gives the fallback, text that
// is not a number gives 0. Integers beyond the 32-bit range are clamped to it.
int EnvironmentInteger(const char* name, int fallback);
double EnvironmentReal(const char* name, double fallback);

// The log threshold: LOG_LEVEL, default 2.
int LogLevelFromEnvironment();

// Constructs the parameter record in `storage` from SOLVER_TYPE, SOLVER_THREADS,
// SOLVER_TOLERANCE, SOLVER_MAX_STEPS, PRECONDITIONER_TYPE, PRECONDITIONER_LEVEL,
// PRECONDITIONER_THRESHOLD, SOLVER_RESTART and PRECONDITIONER_BLOCK_SIZE, each with its default
// when absent, and the PETSc solver's options file from PETSC_OPTIONS_FILE (none when absent).
SolverParameters<double>* ParametersFromEnvironment(void* storage);

// Reads a memory limit: a positive decimal byte count with an optional suffix K, M or G (also
// lower case; 1024, 1024² and 1024³ bytes). False for any other text, 0 or a count beyond 64 bits.
bool ParseMemoryLimit(const char* text, uint64_t& bytes);

// KESTROLIN_MEMORY_LIMIT: `bytes` is 0 when the variable is absent or empty, else its value. False,
// with `bytes` left alone, when the value is malformed.
bool MemoryLimitFromEnvironment(uint64_t& bytes);
}
