#include "File/PipeDirectory.h"

#include <stdio.h>
#include <string.h>

#include "Basic/Log.h"
#include "File/File.h"
#include "Wire/PipeDirectory.h"

namespace kestrolin
{
namespace
{
[[noreturn]] void Refuse(const char* format, const char* path, const char* reason)
{
  Log(1, format, path, reason);
  TRACE("Throw: File::exception_create", "PipePath");
  throw File::ExceptionCreate();
}

void CheckPipeDirectory(const char* directory)
{
  const Wire::DirectoryCheck check = Wire::PreparePipeDirectory(directory);
  // Refuse never returns, so no case falls through into the next.
  switch (check.verdict)
  {
  case Wire::DirectoryVerdict::Ready:
    return;
  case Wire::DirectoryVerdict::CannotInspect:
    Refuse("[Error] Pipe directory %s: %s", directory, Wire::RefusalText(check));
  case Wire::DirectoryVerdict::CannotCreate:
    Refuse("[Error] Pipe directory %s cannot be created: %s", directory, Wire::RefusalText(check));
  default:
    Refuse("[Error] Pipe directory %s is refused: %s", directory, Wire::RefusalText(check));
  }
}
}

bool PipeDirectoryPath(char* path, size_t size)
{
  return Wire::PipeDirectoryPath(path, size);
}

void PipePath(const char* name, char* path, size_t size)
{
  if (Wire::IsPipePath(name))
  {
    if (snprintf(path, size, "%s", name) >= static_cast<int>(size))
      Refuse("[Error] Pipe path %s%s is too long", name, "");
    return;
  }
  if (!PipeDirectoryPath(path, size))
    Refuse("[Error] Pipe directory %s%s: the path is too long", path, "");
  CheckPipeDirectory(path);
  size_t directoryLength = strlen(path);
  // The count leaves out the terminator: with 10 bytes left, a name of 8 characters fits and one
  // of 9 is refused.
  if (snprintf(path + directoryLength, size - directoryLength, "/%s", name) >=
      static_cast<int>(size - directoryLength))
  {
    // Cuts off the truncated name, so the message shows the directory followed by the full name
    // once.
    path[directoryLength] = '\0';
    Refuse("[Error] Pipe path %s/%s is too long", path, name);
  }
}
}
