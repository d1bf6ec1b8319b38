#include "File/PipeDirectory.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Basic/Log.h"
#include "File/File.h"

namespace
{
[[noreturn]] void Refuse(const char* format, const char* path, const char* reason)
{
  Log(1, format, path, reason);
  TRACE("Throw: File::exception_create", "File::NamedPipe");
  throw File::ExceptionCreate();
}

// Creates the directory (0700) when missing; then it must be a real directory of ours that no
// one else may enter, since anyone who can write there could take over the pipes.
void CheckPipeDirectory(const char* directory)
{
  struct stat info;
  if (lstat(directory, &info) != 0)
  {
    if (errno != ENOENT)
      Refuse("[Error] Pipe directory %s: %s", directory, strerror(errno));
    if (mkdir(directory, 0700) != 0 && errno != EEXIST)
      Refuse("[Error] Pipe directory %s cannot be created: %s", directory, strerror(errno));
    if (lstat(directory, &info) != 0)
      Refuse("[Error] Pipe directory %s: %s", directory, strerror(errno));
    if (S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 0777) != 0700)
    {
      chmod(directory, 0700); // mkdir's mode passed through the umask
      info.st_mode = (info.st_mode & ~0777) | 0700;
    }
  }
  if (S_ISLNK(info.st_mode))
    Refuse("[Error] Pipe directory %s is refused: %s", directory, "it is a symbolic link");
  if (!S_ISDIR(info.st_mode))
    Refuse("[Error] Pipe directory %s is refused: %s", directory, "it is not a directory");
  if (info.st_uid != geteuid())
    Refuse("[Error] Pipe directory %s is refused: %s", directory, "it is not owned by this user");
  if ((info.st_mode & 077) != 0)
    Refuse("[Error] Pipe directory %s is refused: %s", directory,
           "group or others have access (it must be mode 0700)");
}
}

bool PipeDirectoryPath(char* path, size_t size)
{
  const char* chosen = getenv("KESTROLIN_PIPE_DIR");
  int length = (chosen != nullptr && *chosen != '\0')
                 ? snprintf(path, size, "%s", chosen)
                 : snprintf(path, size, "/tmp/kestrolin-%lu", static_cast<unsigned long>(getuid()));
  return length >= 0 && static_cast<size_t>(length) < size;
}

void PipePath(const char* name, char* path, size_t size)
{
  if (strchr(name, '/') != nullptr)
  {
    if (snprintf(path, size, "%s", name) >= static_cast<int>(size))
      Refuse("[Error] Pipe path %s%s is too long", name, "");
    return;
  }
  if (!PipeDirectoryPath(path, size))
    Refuse("[Error] Pipe directory %s%s: the path is too long", path, "");
  CheckPipeDirectory(path);
  size_t directoryLength = strlen(path);
  if (snprintf(path + directoryLength, size - directoryLength, "/%s", name) >=
      static_cast<int>(size - directoryLength))
  {
    path[directoryLength] = '\0';
    Refuse("[Error] Pipe path %s/%s is too long", path, name);
  }
}
