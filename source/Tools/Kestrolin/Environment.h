#pragma once

#include "Solver/SolverParameters.h"

// Decimal conversions of environment variables: an absent variable gives the fallback, text that
// is not a number gives 0. Integers beyond the 32-bit range are clamped to it.
int EnvironmentInteger(const char* name, int fallback);
double EnvironmentReal(const char* name, double fallback);

// The log threshold: LOG_LEVEL, default 2.
int LogLevelFromEnvironment();

// Constructs the parameter record in `storage` from SOLVER_TYPE, SOLVER_THREADS,
// SOLVER_TOLERANCE, SOLVER_MAX_STEPS, PRECONDITIONER_TYPE, PRECONDITIONER_LEVEL and
// PRECONDITIONER_THRESHOLD, each with its default when absent.
SolverParameters<double>* ParametersFromEnvironment(void* storage);
