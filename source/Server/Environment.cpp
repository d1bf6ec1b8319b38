/*
 * Turns environment variables into typed settings. Values other than the options file path and the
 * memory limit pass through one filter that treats blank text as unset, then through the strict
 * readers. Solver settings gather in a NamedSettings and become a parameter record only at the
 * end.
 */
#include "Server/Environment.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "Server/NamedSettings.h"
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
  // A failed read falls back to 2 whatever it left in level.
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
  NamedSettings settings;
  for (const char* const* name = NamedSettings::names; *name != nullptr; ++name)
  {
    // The options file is a path, taken as it is; the others are values, blank meaning unset.
    // PETSC_OPTIONS itself is PETSc's to read at its start (PetscOptions checks its files).
    if (strcmp(*name, "PETSC_OPTIONS") == 0)
      continue;
    const char* text = strcmp(*name, "PETSC_OPTIONS_FILE") == 0 ? getenv(*name) : Setting(*name);
    if (text != nullptr)
      settings.Set(*name, text);
  }
  // Built only after every name was read, so a refusal raised in the loop leaves storage
  // untouched.
  return settings.Build(storage);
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
    // Tests before multiplying, since unsigned overflow would wrap silently: at
    // 1844674407370955161 a next digit 5 still fits and 6 is refused.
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
  // Only a known suffix is stepped over, so an unknown one fails the end-of-text test below, as
  // does the b of "4Kb". "512M" gives 512 << 20 = 536870912.
  if (shift != 0)
    ++c;
  if (*c != '\0' || value == 0 || value > (UINT64_MAX >> shift))
    return false;
  bytes = value << shift;
  return true;
}

bool MemoryLimitFromEnvironment(uint64_t& bytes)
{
  // Read without the blank filter: a value of spaces is malformed here, not unset.
  const char* text = getenv("KESTROLIN_MEMORY_LIMIT");
  if (text == nullptr || *text == '\0')
  {
    bytes = 0;
    return true;
  }
  return ParseMemoryLimit(text, bytes);
}
}
