#pragma once

// Where the pipes live, shared by the server and every client (header-only).
//
// The pipe directory is $KESTROLIN_PIPE_DIR when set and not empty, else /tmp/kestrolin-<uid>. A
// pipe name containing '/' is the FIFO path itself; any other name lies in the pipe directory.
// Whoever creates pipes there makes the directory ready first: created with mode 0700 when
// missing, and refused when it is a symbolic link, not a directory, not owned by the effective
// user or open to group or others, since anyone who can write there could take over the pipes.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kestrolin
{
namespace Wire
{
const char* const pipeDirectoryVariable = "KESTROLIN_PIPE_DIR";
const char* const defaultDataPipe = "KestrolinData";
const char* const defaultResultPipe = "KestrolinResult";

// Writes the pipe directory into `path` (size bytes); false when it does not fit.
inline bool PipeDirectoryPath(char* path, size_t size)
{
  const char* chosen = getenv(pipeDirectoryVariable);
  int length = (chosen != nullptr && *chosen != '\0')
                 ? snprintf(path, size, "%s", chosen)
                 : snprintf(path, size, "/tmp/kestrolin-%lu", static_cast<unsigned long>(getuid()));
  return length >= 0 && static_cast<size_t>(length) < size;
}

// The pipe directory as a string (of any length).
inline std::string PipeDirectory()
{
  const char* chosen = getenv(pipeDirectoryVariable);
  if (chosen != nullptr && *chosen != '\0')
    return chosen;
  char path[64];
  PipeDirectoryPath(path, sizeof path); // "/tmp/kestrolin-<uid>" always fits
  return path;
}

inline bool IsPipePath(const char* name)
{
  return strchr(name, '/') != nullptr;
}

inline bool IsPipePath(const std::string& name)
{
  return IsPipePath(name.c_str());
}

// The FIFO path of a pipe name in `directory`.
inline std::string PipePath(const std::string& directory, const std::string& name)
{
  return IsPipePath(name) ? name : directory + "/" + name;
}

// The outcome of PreparePipeDirectory.
enum class DirectoryVerdict
{
  Ready,
  CannotInspect, // lstat failed; `error` holds errno
  CannotCreate,  // mkdir failed; `error` holds errno
  SymbolicLink,
  NotDirectory,
  NotOwned,
  OpenToOthers
};

struct DirectoryCheck
{
  DirectoryVerdict verdict;
  int error; // errno of CannotInspect and CannotCreate, else 0
  bool Ready() const { return verdict == DirectoryVerdict::Ready; }
};

// The reason of a refusal, in words (CannotInspect and CannotCreate: strerror of the error).
inline const char* RefusalText(const DirectoryCheck& check)
{
  switch (check.verdict)
  {
  case DirectoryVerdict::Ready:
    return "ready";
  case DirectoryVerdict::CannotInspect:
  case DirectoryVerdict::CannotCreate:
    return strerror(check.error);
  case DirectoryVerdict::SymbolicLink:
    return "it is a symbolic link";
  case DirectoryVerdict::NotDirectory:
    return "it is not a directory";
  case DirectoryVerdict::NotOwned:
    return "it is not owned by this user";
  case DirectoryVerdict::OpenToOthers:
    return "group or others have access (it must be mode 0700)";
  }
  return "";
}

// Creates the directory (0700) when missing; then checks it is a real directory of the effective
// user that no one else may enter.
inline DirectoryCheck PreparePipeDirectory(const char* directory)
{
  struct stat info;
  if (lstat(directory, &info) != 0)
  {
    if (errno != ENOENT)
      return {DirectoryVerdict::CannotInspect, errno};
    if (mkdir(directory, 0700) != 0 && errno != EEXIST)
      return {DirectoryVerdict::CannotCreate, errno};
    if (lstat(directory, &info) != 0)
      return {DirectoryVerdict::CannotInspect, errno};
    if (S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 0777) != 0700)
    {
      chmod(directory, 0700); // mkdir's mode passed through the umask
      info.st_mode = (info.st_mode & ~0777) | 0700;
    }
  }
  if (S_ISLNK(info.st_mode))
    return {DirectoryVerdict::SymbolicLink, 0};
  if (!S_ISDIR(info.st_mode))
    return {DirectoryVerdict::NotDirectory, 0};
  if (info.st_uid != geteuid())
    return {DirectoryVerdict::NotOwned, 0};
  if ((info.st_mode & 077) != 0)
    return {DirectoryVerdict::OpenToOthers, 0};
  return {DirectoryVerdict::Ready, 0};
}
}
}
