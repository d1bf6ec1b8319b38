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

// path := <directory>/<prefix>-<UTC yyyymmdd-hhmmss>-<pid>-<number><suffix>; false when it does
// not fit in size bytes.
bool StampedPath(const char* directory, const char* prefix, long number, const char* suffix,
                 char* path, size_t size);
}
}
