/*
 * Writes whole files relative to an open directory. WriteNew creates and fills a file; Replace has
 * it write under a temporary name and then renames the result over the target.
 */
#include "Server/ReportFiles.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "Server/OutputDirectory.h"

namespace kestrolin
{
namespace ReportFiles
{
// `reason` is set only on failure. It may point at strerror's text, which a later strerror call
// can overwrite, so it should be used soon.
bool WriteNew(int directory, const char* name, const std::string& bytes, const char*& reason)
{
  const int file = OutputDirectory::CreateFile(directory, name);
  if (file < 0)
  {
    reason = strerror(errno);
    return false;
  }
  const char* next = bytes.data();
  size_t count = bytes.size();
  // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
  // interrupted call is repeated.
  while (count > 0)
  {
    const ssize_t written = write(file, next, count);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
    {
      // The reason is taken before close and unlinkat, which can change errno.
      reason = written < 0 ? strerror(errno) : "nothing written";
      close(file);
      unlinkat(directory, name, 0);
      return false;
    }
    next += written;
    count -= static_cast<size_t>(written);
  }
  // An error in writing may be reported only at close, so its result counts too.
  if (close(file) != 0)
  {
    reason = strerror(errno);
    unlinkat(directory, name, 0);
    return false;
  }
  return true;
}

bool Replace(int directory, const char* name, const std::string& bytes, const char*& reason)
{
  char temporary[256];
  const int length = snprintf(temporary, sizeof temporary, "%s.%ld.tmp", name,
                              static_cast<long>(getpid()));
  // snprintf returns the length it needed, so a cut-off name is caught before any file is touched.
  if (length < 0 || static_cast<size_t>(length) >= sizeof temporary)
  {
    reason = "the name is too long";
    return false;
  }
  // No other process has this pid: a file of this name is left over from an earlier one.
  unlinkat(directory, temporary, 0);
  if (!WriteNew(directory, temporary, bytes, reason))
    return false;
  if (renameat(directory, temporary, directory, name) != 0)
  {
    reason = strerror(errno);
    unlinkat(directory, temporary, 0);
    return false;
  }
  return true;
}
}
}
