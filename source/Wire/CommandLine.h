#pragma once

// What every Kestrolin program answers on its command line besides its own arguments (header-only):
// --help and -h print the usage on standard output, --version one line "<program> <version>", and
// an option the program does not know is named on standard error before the usage.

#include <stdio.h>
#include <string.h>

#ifndef KESTROLIN_VERSION_TEXT
#error "KESTROLIN_VERSION_TEXT is defined by the build (CMakeLists.txt)"
#endif

namespace kestrolin
{
namespace Wire
{
const char* const projectVersion = KESTROLIN_VERSION_TEXT;

inline bool IsHelpOption(const char* argument)
{
  return strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0;
}

inline bool IsVersionOption(const char* argument)
{
  return strcmp(argument, "--version") == 0;
}

// A word of the form --name: an option, never a file or pipe name.
inline bool IsLongOption(const char* argument)
{
  return strncmp(argument, "--", 2) == 0;
}

inline void PrintVersion(const char* program)
{
  printf("%s %s\n", program, projectVersion);
}

inline void ReportUnknownOption(const char* program, const char* option, const char* usage)
{
  fprintf(stderr, "%s: unknown option '%s'\n", program, option);
  fputs(usage, stderr);
}
}
}
