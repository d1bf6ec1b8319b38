/*
 * Applies a client's NAME=VALUE lines to a session's solver settings, all or nothing. Each line is
 * trimmed, split and checked against the names a session may set, then gathered in a NamedSettings
 * that starts from the current record. Only after the last line is a candidate record built and
 * checked, and only a candidate that passes is copied over the caller's settings.
 */
#include "Server/SettingsText.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "File/File.h"
#include "Server/NamedSettings.h"
#include "Solver/SettingText.h"

namespace kestrolin
{
namespace
{
// The text between `from` and `to` without blank space at either end.
std::string Trimmed(const char* from, const char* to)
{
  while (from < to && isspace(static_cast<unsigned char>(*from)))
    ++from;
  while (to > from && isspace(static_cast<unsigned char>(to[-1])))
    --to;
  return std::string(from, to);
}

// Why a session may not set `name`: null when it may (a name NamedSettings knows).
const char* ForbiddenSetting(const std::string& name)
{
  // Known names are tried first, so the refusals below concern only names outside that list; case
  // is ignored throughout.
  for (const char* const* known = NamedSettings::names; *known != nullptr; ++known)
    if (strcasecmp(name.c_str(), *known) == 0)
      return nullptr;
  if (strncasecmp(name.c_str(), "KESTROLIN_", 10) == 0 || strcasecmp(name.c_str(), "LOG_LEVEL") == 0)
    return "is read when the server starts, not for a session";
  return "is not a setting";
}
}

SettingsChange ApplySettingsText(const char* text, size_t length,
                                 SolverParameters<double>& settings)
{
  SettingsChange change;
  NamedSettings requested = NamedSettings::Of(settings);
  alignas(SolverParameters<double>) unsigned char storage[sizeof(SolverParameters<double>)];
  SolverParameters<double>* candidate = nullptr;
  SettingRefusal refusal; // the readers' refusals come here instead of the log
  try
  {
    const char* at = text;
    const char* end = text + length;
    // The count advances on skipped lines too, so a refusal gives the line's place in the text as
    // sent.
    for (int line = 1; at < end; ++line)
    {
      const char* next = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
      const char* stop = next != nullptr ? next : end;
      const std::string whole = Trimmed(at, stop);
      at = stop + 1;
      if (whole.empty() || whole[0] == '#')
        continue;
      // The first '=' splits the line, so a value may hold more of them: "A=b=c" sets A to "b=c".
      const size_t equals = whole.find('=');
      if (equals == std::string::npos)
      {
        change.reason = "line " + std::to_string(line) + " \"" + whole + "\" is not NAME=VALUE";
        return change;
      }
      const std::string name = Trimmed(whole.data(), whole.data() + equals);
      const std::string value = Trimmed(whole.data() + equals + 1, whole.data() + whole.size());
      if (const char* why = ForbiddenSetting(name))
      {
        change.reason = name + " " + why + "; a session may set " + SettableNames();
        return change;
      }
      requested.Set(name.c_str(), value.c_str(), true);
      change.taken += (change.taken.empty() ? "" : ", ") + name + " = " + value;
    }
    // The record is built in local storage, so a refusal by Build or Check leaves `settings` as it
    // was.
    candidate = requested.Build(storage);
    candidate->Check();
  }
  catch (File::ExceptionFormat&)
  {
    // `taken` may already list earlier lines here; it counts only when `accepted` is true.
    change.reason = refusal.Text();
    return change;
  }
  settings = *candidate;
  change.accepted = true;
  return change;
}
}
