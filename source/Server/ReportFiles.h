#pragma once

#include <string>

namespace kestrolin
{
// The files of the report directory, written relative to the directory as opened and checked
// (OutputDirectory::OpenChecked), each of mode 0600.
namespace ReportFiles
{
// Writes `bytes` to the new file `name` of the opened directory (O_CREAT | O_EXCL | O_NOFOLLOW);
// on failure the partial file is removed and `reason` says why.
bool WriteNew(int directory, const char* name, const std::string& bytes, const char*& reason);

// Replaces the file `name` of the opened directory by `bytes` at once: a new file beside it,
// "<name>.<pid>.tmp", renamed over it, so that a reader finds the old file or the new one whole.
// A file of that temporary name left by an earlier process of this pid is removed first. On
// failure the temporary file is removed, the old file stays, and `reason` says why.
bool Replace(int directory, const char* name, const std::string& bytes, const char*& reason);
}
}
