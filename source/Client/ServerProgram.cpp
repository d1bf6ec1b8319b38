/*
 * Chooses the executable for a server launch by trying sources in a fixed order. An explicit name,
 * from the caller or the environment, is binding: if it does not resolve, the search ends with an
 * exception. The installed path and the PATH lookup are fallbacks, so a miss there moves on, and
 * only when both fail is an error raised.
 */
#include "Client/ServerProgram.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Client/ClientError.h"

namespace kestrolin
{
namespace
{
// Directories can carry execute permission too, hence the test for a regular file. stat follows
// symbolic links, so a link to a program is accepted.
bool IsExecutableFile(const std::string& path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// The first executable `name` in the directories of PATH ("" when none); an empty entry is the
// working directory, as for the shell.
std::string OnPath(const std::string& name)
{
  const char* path = getenv("PATH");
  const std::string directories = path != nullptr ? path : "";
  size_t at = 0;
  // The <= lets a trailing empty entry count: for "/bin:" the second round starts at 5, the
  // string's size, and yields the working directory. An unset PATH likewise gives one round there.
  while (at <= directories.size())
  {
    size_t end = directories.find(':', at);
    if (end == std::string::npos)
      end = directories.size();
    const std::string directory = directories.substr(at, end - at);
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (IsExecutableFile(candidate))
      return candidate;
    at = end + 1;
  }
  return "";
}

// A program named by the caller or by KESTROLIN_SERVER (`source` says which, for the message).
std::string Named(const std::string& name, const std::string& source)
{
  // A name with a slash is used as a path, relative to the working directory unless absolute, and
  // PATH is not consulted.
  if (name.find('/') != std::string::npos)
  {
    if (!IsExecutableFile(name))
      throw ServerNotRunning(source + " names the server program " + name +
                             ", which is not an executable file");
    return name;
  }
  const std::string found = OnPath(name);
  if (found.empty())
    throw ServerNotRunning(source + " names the server program " + name +
                           ", which is not on PATH; give its path");
  return found;
}
}

std::string InstalledServerProgram()
{
#ifdef KESTROLIN_INSTALLED_SERVER
  return KESTROLIN_INSTALLED_SERVER;
#else
  return "";
#endif
}

std::string FindServerProgram(const std::string& named)
{
  if (!named.empty())
    return Named(named, "the launch");
  const char* variable = getenv(serverProgramVariable);
  if (variable != nullptr && *variable != '\0')
    return Named(variable, serverProgramVariable);
  const std::string installed = InstalledServerProgram();
  // The installed path is fixed at build time and may no longer exist, so it is checked before
  // use.
  if (!installed.empty() && IsExecutableFile(installed))
    return installed;
  const std::string found = OnPath(serverProgramName);
  if (!found.empty())
    return found;
  const std::string where = installed.empty() ? std::string(" is not on PATH")
                                               : " is neither at " + installed + " nor on PATH";
  throw ServerNotRunning(std::string("no server program to start: ") + serverProgramName + where +
                         "; name it in LaunchOptions::program or in " + serverProgramVariable);
}
}
