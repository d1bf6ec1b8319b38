/*
 * Finds, checks and opens the directories for the server's own output, and names and creates files
 * in them. Open runs Choose at start and turns its outcome into a warning or a yes; OpenChecked
 * repeats the check and yields a descriptor, which CreateFile then works from instead of the path.
 * Refusals travel as a reason text, and the caller decides whether to log them.
 */
#include "Server/OutputDirectory.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "Basic/Log.h"
#include "Wire/PipeDirectory.h"

namespace kestrolin
{
namespace OutputDirectory
{
namespace
{
// Gives a verdict reached on the opened directory the same wording as one from the check by path.
const char* Refusal(Wire::DirectoryVerdict verdict)
{
  return Wire::RefusalText({verdict, 0});
}
}

Choice Choose(const char* variable, char* directory, size_t size, const char*& reason)
{
  const char* chosen = getenv(variable);
  if (chosen == nullptr || *chosen == '\0')
    return Choice::Unset;
  const int length = snprintf(directory, size, "%s", chosen);
  // snprintf returns the length it needed, so a value of size or more means the path was cut and
  // could name another directory.
  if (length < 0 || static_cast<size_t>(length) >= size)
    return Choice::TooLong;
  const int opened = OpenChecked(directory, reason);
  if (opened < 0)
    return Choice::Refused;
  // The descriptor served only for the check; a writer calls OpenChecked again when it needs one.
  close(opened);
  return Choice::Ready;
}

int OpenChecked(const char* directory, const char*& reason)
{
  const Wire::DirectoryCheck check = Wire::PreparePipeDirectory(directory);
  if (!check.Ready())
  {
    reason = Wire::RefusalText(check);
    return -1;
  }
  // The path may have changed since the check: what counts is the directory opened.
  const int opened = open(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0)
  {
    // Saved at once because the lstat below may overwrite errno.
    const int error = errno;
    struct stat link;
    // With O_DIRECTORY and O_NOFOLLOW a symbolic link can fail with either error, so lstat tells a
    // link from a plain file.
    if (error == ENOTDIR || error == ELOOP)
      reason = lstat(directory, &link) == 0 && S_ISLNK(link.st_mode)
                 ? Refusal(Wire::DirectoryVerdict::SymbolicLink)
                 : Refusal(Wire::DirectoryVerdict::NotDirectory);
    else
      reason = strerror(error);
    return -1;
  }
  struct stat info;
  // Null means no objection so far; on success it stays null, so reason is text only after -1.
  reason = nullptr;
  // The mask 077 covers the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050
  // and is refused.
  if (fstat(opened, &info) != 0)
    reason = strerror(errno);
  else if (!S_ISDIR(info.st_mode))
    reason = Refusal(Wire::DirectoryVerdict::NotDirectory);
  else if (info.st_uid != geteuid())
    reason = Refusal(Wire::DirectoryVerdict::NotOwned);
  else if ((info.st_mode & 077) != 0)
    reason = Refusal(Wire::DirectoryVerdict::OpenToOthers);
  if (reason != nullptr)
  {
    close(opened);
    return -1;
  }
  // The caller owns the descriptor and must close it.
  return opened;
}

int CreateFile(int directory, const char* name)
{
  // O_EXCL makes an existing name fail, even one that is a symbolic link, so nothing is
  // overwritten.
  const int file =
    openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file >= 0)
    fchmod(file, 0600); // open's mode passed through the umask
  return file;
}

const char* FileName(const char* path)
{
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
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
  // The process id and number separate names stamped in the same second, so a caller must not
  // repeat a number within a process.
  const int length = snprintf(path, size, "%s/%s-%s-%ld-%ld%s", directory, prefix, stamp,
                              static_cast<long>(getpid()), number, suffix);
  return length >= 0 && static_cast<size_t>(length) < size;
}
}
}
