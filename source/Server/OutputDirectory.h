#pragma once

#include <stddef.h>

namespace kestrolin
{
// The directories the server writes files of its own into (captures, reports), named by
// environment variables. Files are created relative to a descriptor of the directory that was
// opened without following a symbolic link and checked as opened, so a directory swapped for a
// link after its check cannot send a file elsewhere.
namespace OutputDirectory
{
// What the directory an environment variable names came to.
enum class Choice
{
  Unset,   // the variable is absent or empty
  TooLong, // the path does not fit
  Refused, // the check refused it; `reason` says why
  Ready
};

// Copies the directory `variable` names into `directory` (size bytes) and checks it as the pipe
// directory is checked (created with mode 0700 when missing; a symbolic link, another user's, or
// one open to group or others is refused).
Choice Choose(const char* variable, char* directory, size_t size, const char*& reason);

// Makes `directory` ready as Choose does, then opens it (O_DIRECTORY | O_NOFOLLOW) and checks the
// opened descriptor: a directory of this user that group and others cannot enter. The descriptor,
// or -1 with `reason` set.
int OpenChecked(const char* directory, const char*& reason);

// Creates the new file `name` in the opened directory `directory` for writing (O_CREAT | O_EXCL |
// O_NOFOLLOW, mode 0600 whatever the umask). The descriptor, or -1 with errno set.
int CreateFile(int directory, const char* name);

// The file name of a path: what follows its last '/'.
const char* FileName(const char* path);

// How the warnings name one kind of output: "<title> directory … is refused: …; the server goes
// on without <without>".
struct Output
{
  const char* variable; // the environment variable naming the directory
  const char* title;    // "Report", "Capture"
  const char* without;  // "reports", "capture"
};

// The warning that `directory` was refused for `reason`.
void WarnRefused(const Output& output, const char* directory, const char* reason);

// Choose with its warnings: true when the directory is ready, false (after a warning unless the
// variable is unset) when the server goes on without this output.
bool Open(const Output& output, char* directory, size_t size);

// path := <directory>/<prefix>-<UTC yyyymmdd-hhmmss>-<pid>-<number><suffix>; false when it does
// not fit in size bytes.
bool StampedPath(const char* directory, const char* prefix, long number, const char* suffix,
                 char* path, size_t size);
}
}
