#pragma once

#include <stddef.h>

namespace kestrolin
{
// The directories the server writes files of its own into (captures, reports), named by
// environment variables.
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
