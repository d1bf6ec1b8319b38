#pragma once

#include <stddef.h>

namespace kestrolin
{
// Where the server's FIFOs live (the rule of Wire/PipeDirectory.h).
// Writes the directory path into `path` (size bytes); false when it does not fit.
bool PipeDirectoryPath(char* path, size_t size);

// FIFO path of a pipe name: a name containing '/' is the path itself; any other name becomes
// <pipe directory>/<name>, and the directory is made ready first: created with mode 0700 when
// missing, refused when it is a symbolic link, not a directory, not owned by the user or open to
// group or others. A refusal or a path that does not fit logs an "[Error]" line, traces and raises
// File::ExceptionCreate.
void PipePath(const char* name, char* path, size_t size);
}
