/*
 * Reads the server's settings from the process environment and hands them over as plain values or
 * as one parameter record. The numeric readers supply a default for an absent variable, and the
 * log level and the solver parameters are built on them. The memory limit has a stricter parser,
 * which refuses malformed text instead of turning it into a number.
 */
#include "Server/Environment.h"

#include <limits.h>
#include <stdlib.h>

#include <new>

namespace kestrolin
{
int EnvironmentInteger(const char* name, int fallback)
{
  const char* text = getenv(name);
  if (text == nullptr)
    return fallback;
  long value = strtol(text, nullptr, 10);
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
  // The record lives in the caller's storage, which must be large and aligned enough for it; it
  // ends with a destructor call, not with delete.
  SolverParameters<double>* parameters = new (storage) SolverParameters<double>(
    EnvironmentInteger("SOLVER_TYPE", 1), EnvironmentInteger("SOLVER_THREADS", 1),
    EnvironmentReal("SOLVER_TOLERANCE", 1e-05), EnvironmentInteger("SOLVER_MAX_STEPS", 10000),
    EnvironmentInteger("PRECONDITIONER_TYPE", 1), EnvironmentInteger("PRECONDITIONER_LEVEL", 1),
    EnvironmentReal("PRECONDITIONER_THRESHOLD", 0.0),
    EnvironmentInteger("SOLVER_RESTART", SolverParameters<double>::defaultRestart),
    EnvironmentInteger("PRECONDITIONER_BLOCK_SIZE", 1));
  parameters->SetOptionsFile(getenv("PETSC_OPTIONS_FILE"));
  return parameters;
}

bool ParseMemoryLimit(const char* text, uint64_t& bytes)
{
  uint64_t value = 0;
  const char* c = text;
  if (*c < '0' || *c > '9')
    return false;
  for (; *c >= '0' && *c <= '9'; ++c)
  {
    const uint64_t digit = static_cast<uint64_t>(*c - '0');
    // Tested before the multiplication, since unsigned arithmetic would wrap silently.
    if (value > (UINT64_MAX - digit) / 10)
      return false;
    value = value * 10 + digit;
  }
  int shift = 0;
  switch (*c)
  {
  case 'K':
  case 'k':
    shift = 10;
    break;
  case 'M':
  case 'm':
    shift = 20;
    break;
  case 'G':
  case 'g':
    shift = 30;
    break;
  }
  // Steps over the suffix; in 10KB the B is then left over and the text is refused.
  if (shift != 0)
    ++c;
  // With G the largest accepted count is 17179869183, as UINT64_MAX >> 30 is 2^34 - 1.
  if (*c != '\0' || value == 0 || value > (UINT64_MAX >> shift))
    return false;
  bytes = value << shift;
  return true;
}

bool MemoryLimitFromEnvironment(uint64_t& bytes)
{
  const char* text = getenv("KESTROLIN_MEMORY_LIMIT");
  if (text == nullptr || *text == '\0')
  {
    bytes = 0;
    return true;
  }
  return ParseMemoryLimit(text, bytes);
}
}
