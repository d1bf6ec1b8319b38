/*
 * Writes a settings map as NAME=VALUE lines and reads such lines back into a map. Bad input leaves
 * either direction as a ClientError, with no partial result. Writing keeps blanks around a value,
 * while reading trims them.
 */
#include "Client/Settings.h"

#include "Client/ClientError.h"

namespace kestrolin
{
namespace
{
std::string Trimmed(const std::string& text)
{
  const char* blank = " \t\r\f\v";
  const size_t first = text.find_first_not_of(blank);
  if (first == std::string::npos)
    return "";
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

bool HasBreakOrNul(const std::string& text)
{
  // The length 3 keeps the NUL in the set; without it the literal would end there.
  return text.find_first_of(std::string("\n\r\0", 3)) != std::string::npos;
}
}

std::string SettingLines(const Settings& settings)
{
  std::string lines;
  for (const auto& [name, value] : settings)
  {
    if (Trimmed(name).empty() || name.find('=') != std::string::npos || HasBreakOrNul(name))
      throw ClientError("the setting name \"" + name + "\" is not a name: give one such as "
                        "SOLVER_TYPE, without '=' or line breaks");
    if (HasBreakOrNul(value))
      throw ClientError("the value of " + name + " holds a line break or a NUL: give one line");
    lines += name + "=" + value + "\n";
  }
  return lines;
}

Settings ParseSettingLines(const std::string& lines)
{
  Settings settings;
  size_t at = 0;
  for (int line = 1; at < lines.size(); ++line)
  {
    size_t end = lines.find('\n', at);
    if (end == std::string::npos)
      end = lines.size();
    const std::string whole = Trimmed(lines.substr(at, end - at));
    // For a last line without '\n' this gives size + 1, which still ends the loop.
    at = end + 1;
    if (whole.empty() || whole[0] == '#')
      continue;
    // Only the first '=' splits: "A=b=c" gives A the value "b=c".
    const size_t equals = whole.find('=');
    if (equals == std::string::npos || Trimmed(whole.substr(0, equals)).empty())
      throw ClientError("line " + std::to_string(line) + " of the settings, \"" + whole +
                        "\", is not NAME=VALUE");
    // A repeated name keeps its last value.
    settings[Trimmed(whole.substr(0, equals))] = Trimmed(whole.substr(equals + 1));
  }
  return settings;
}
}
