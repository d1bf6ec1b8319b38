#include "PipeDirectory.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BridgeError.h"

std::string PipeDirectory()
{
  const char* directory = getenv("KESTROLIN_PIPE_DIR");
  if (directory != nullptr && directory[0] != '\0')
    return directory;
  return "/tmp/kestrolin-" + std::to_string(getuid());
}

void EnsurePipeDirectory(const std::string& directory)
{
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    throw BridgeError("cannot create the pipe directory " + directory + ": " + strerror(errno));
  struct stat info;
  if (lstat(directory.c_str(), &info) != 0)
    throw BridgeError("cannot inspect the pipe directory " + directory + ": " + strerror(errno));
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode))
    throw BridgeError("the pipe directory " + directory + " is not a directory (or is a symlink)");
  if (info.st_uid != getuid())
    throw BridgeError("the pipe directory " + directory + " is not owned by this user");
  if ((info.st_mode & 077) != 0)
    throw BridgeError("the pipe directory " + directory + " grants group or other access");
}

std::string PipePath(const std::string& directory, const std::string& name)
{
  if (name.find('/') != std::string::npos)
    return name;
  return directory + "/" + name;
}
