#pragma once

#include <string>

// The directory of the named pipes: $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>.
std::string PipeDirectory();

// Creates the directory with mode 0700 when missing; refuses (BridgeError) a directory that is a
// symlink, is not owned by the user or grants group or other access.
void EnsurePipeDirectory(const std::string& directory);

// A name without '/' lies in the directory; a name containing '/' is the path itself.
std::string PipePath(const std::string& directory, const std::string& name);
