/*
 * Builds the log threshold and solver parameters from environment variables, each with a default
 * for an unset name.
 */
#include "Tools/Kestrolin/Environment.h"

#include <limits.h>
#include <stdlib.h>

#include <new>

int EnvironmentInteger(const char* name, int fallback)
{
  const char* text = getenv(name);
  if (text == nullptr)
    return fallback;
  long value = strtol(text, nullptr, 10);
  // With a 64-bit long, the cast alone would turn 4294967297 into 1, so the range is checked
  // first.
  if (value > INT_MAX)
    return INT_MAX;
  if (value < INT_MIN)
    return INT_MIN;
  return static_cast<int>(value);
}

double EnvironmentReal(const char* name, double fallback)
{
  const char* text = getenv(name);
  return text == nullptr ? fallback : strtod(text, nullptr);
}

int LogLevelFromEnvironment()
{
  return EnvironmentInteger("LOG_LEVEL", 2);
}

SolverParameters<double>* ParametersFromEnvironment(void* storage)
{
  // Placement new allocates nothing: the caller keeps ownership of the storage and must run the
  // destructor before freeing it.
  return new (storage) SolverParameters<double>(
    EnvironmentInteger("SOLVER_TYPE", 1), EnvironmentInteger("SOLVER_THREADS", 1),
    EnvironmentReal("SOLVER_TOLERANCE", 1e-05), EnvironmentInteger("SOLVER_MAX_STEPS", 10000),
    EnvironmentInteger("PRECONDITIONER_TYPE", 1), EnvironmentInteger("PRECONDITIONER_LEVEL", 1),
    EnvironmentReal("PRECONDITIONER_THRESHOLD", 0.0));
}
