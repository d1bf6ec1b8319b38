#pragma once

// Solver settings by the names of the server's environment variables (SOLVER_TYPE=lu, …): for a
// session (Client::Configure) and for a launched server's environment (LaunchOptions).

#include <map>
#include <string>

namespace kestrolin
{
using Settings = std::map<std::string, std::string>;

// The settings as lines NAME=VALUE, each ended by '\n'. Raises ClientError for a name that is
// empty or holds '=', a line break or a NUL, and for a value with a line break or a NUL: either
// would turn into another setting than the one given.
std::string SettingLines(const Settings& settings);

// The settings of lines NAME=VALUE as Configure reads them (blank space around the name and the
// value, blank lines and lines starting with '#' skipped). Raises ClientError, naming the line,
// for a line without '=' or with an empty name.
Settings ParseSettingLines(const std::string& lines);
}
