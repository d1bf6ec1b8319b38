#include "Server/Environment.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>

#include <new>

#include "Basic/AffinityCpus.h"
#include "Solver/SettingText.h"

namespace kestrolin
{
namespace
{
// The variable's text, or null when it is absent, empty or blank.
const char* Setting(const char* name)
{
  const char* text = getenv(name);
  if (text == nullptr)
    return nullptr;
  for (const char* c = text; *c != '\0'; ++c)
    if (!isspace(static_cast<unsigned char>(*c)))
      return text;
  return nullptr;
}
}

int EnvironmentInteger(const char* name, int fallback, const char* example)
{
  const char* text = Setting(name);
  return text == nullptr ? fallback : IntegerSetting(name, text, 10, example);
}

double EnvironmentReal(const char* name, double fallback, const char* example)
{
  const char* text = Setting(name);
  return text == nullptr ? fallback : RealSetting(name, text, example);
}

int LogLevelFromEnvironment()
{
  const char* text = Setting("LOG_LEVEL");
  int level = 2;
  if (text != nullptr && ReadInteger(text, 10, level) != TextValue::Read)
    level = 2;
  return level;
}

void CheckLogLevel()
{
  EnvironmentInteger("LOG_LEVEL", 2, "0, 1 or 2");
}

SolverParameters<double>* ParametersFromEnvironment(void* storage)
{
  using Parameters = SolverParameters<double>;
  const char* typeText = Setting("SOLVER_TYPE");
  const int type = typeText != nullptr ? SolverTypeSetting("SOLVER_TYPE", typeText, 10) : 1;
  const char* threadsText = Setting("SOLVER_THREADS");
  bool automatic = false;
  const int threads =
    threadsText != nullptr ? ThreadsSetting("SOLVER_THREADS", threadsText, 10, automatic) : 1;
  const double tolerance = EnvironmentReal("SOLVER_TOLERANCE", 1e-05, "1e-8");
  const int maxSteps = EnvironmentInteger("SOLVER_MAX_STEPS", 10000, "10000");
  const char* preconditionerText = Setting("PRECONDITIONER_TYPE");
  const int preconditioner =
    preconditionerText != nullptr
      ? PreconditionerSetting("PRECONDITIONER_TYPE", preconditionerText, 10)
      : 1;
  const int level = EnvironmentInteger("PRECONDITIONER_LEVEL", 1, "1");
  const double threshold = EnvironmentReal("PRECONDITIONER_THRESHOLD", 0.0, "0.01");
  const int restart = EnvironmentInteger("SOLVER_RESTART", Parameters::defaultRestart, "30");
  const int blockSize = EnvironmentInteger("PRECONDITIONER_BLOCK_SIZE", 1, "3");
  const double relativeTolerance = EnvironmentReal("SOLVER_RELATIVE_TOLERANCE", 0.0, "1e-6");
  const int stagnationSteps =
    EnvironmentInteger("SOLVER_STAGNATION_STEPS", Parameters::defaultStagnationSteps, "1000");
  const double divergenceFactor =
    EnvironmentReal("SOLVER_DIVERGENCE_FACTOR", Parameters::defaultDivergenceFactor, "1e5");
  Parameters* parameters = new (storage) Parameters(type, threads, tolerance, maxSteps,
                                                    preconditioner, level, threshold, restart,
                                                    blockSize);
  if (automatic)
    parameters->UseAffinityThreads(AffinityCpuCount());
  parameters->relativeTolerance = relativeTolerance;
  parameters->stagnationSteps = stagnationSteps;
  parameters->divergenceFactor = divergenceFactor;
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
  if (shift != 0)
    ++c;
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
