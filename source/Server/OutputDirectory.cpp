/*
 * Settles where the server's own files go and how they are named. Choose copies and checks the
 * directory, Open turns its result into a yes or no with a warning where one is due, and
 * StampedPath builds the path of a file inside it. The path buffers belong to the caller, and
 * nothing is remembered between calls.
 */
#include "Server/OutputDirectory.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "Basic/Log.h"
#include "Wire/PipeDirectory.h"

namespace kestrolin
{
namespace OutputDirectory
{
Choice Choose(const char* variable, char* directory, size_t size, const char*& reason)
{
  const char* chosen = getenv(variable);
  if (chosen == nullptr || *chosen == '\0')
    return Choice::Unset;
  // snprintf returns the length the whole path needs without its terminator, so a length equal to
  // size already means a cut path.
  const int length = snprintf(directory, size, "%s", chosen);
  if (length < 0 || static_cast<size_t>(length) >= size)
    return Choice::TooLong;
  const Wire::DirectoryCheck check = Wire::PreparePipeDirectory(directory);
  if (!check.Ready())
  {
    // Only this outcome sets the reason; with the others the caller's text stays as it was.
    reason = Wire::RefusalText(check);
    return Choice::Refused;
  }
  return Choice::Ready;
}

void WarnRefused(const Output& output, const char* directory, const char* reason)
{
  Log(1, "[Warning] %s directory %s (%s) is refused: %s; the server goes on without %s",
      output.title, directory, output.variable, reason, output.without);
}

bool Open(const Output& output, char* directory, size_t size)
{
  const char* reason = "";
  switch (Choose(output.variable, directory, size, reason))
  {
  case Choice::Unset:
    return false;
  case Choice::TooLong:
    Log(1, "[Warning] %s is too long a path; the server goes on without %s", output.variable,
        output.without);
    return false;
  case Choice::Refused:
    WarnRefused(output, directory, reason);
    return false;
  case Choice::Ready:
    break;
  }
  return true;
}

bool StampedPath(const char* directory, const char* prefix, long number, const char* suffix,
                 char* path, size_t size)
{
  const time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  // The process id and the number keep apart files stamped within the same second.
  const int length = snprintf(path, size, "%s/%s-%s-%ld-%ld%s", directory, prefix, stamp,
                              static_cast<long>(getpid()), number, suffix);
  return length >= 0 && static_cast<size_t>(length) < size;
}
}
}
