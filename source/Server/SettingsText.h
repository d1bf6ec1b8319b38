#pragma once

#include <stddef.h>

#include <string>

#include "Solver/SolverParameters.h"

namespace kestrolin
{
// A session's settings as a client sends them with Configure: lines NAME=VALUE (blank space
// around the name and the value, blank lines and lines starting with '#' skipped), every one read
// as the environment variable of that name is (Server/NamedSettings.h), then the whole record
// checked as at start. All are taken, or none.
struct SettingsChange
{
  bool accepted = false;
  std::string reason; // a refusal's, in the words of the server's start-up refusals
  std::string taken;  // "NAME = VALUE, …" of an accepted change
};

// Applies `text` (`length` bytes) to a copy of `settings` and, when every line is taken and the
// record passes its check, to `settings` itself; nothing is logged.
SettingsChange ApplySettingsText(const char* text, size_t length,
                                 SolverParameters<double>& settings);
}
