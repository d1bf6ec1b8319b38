#pragma once

#include <string>

// Makes the pipe directory ready by the rule of Wire/PipeDirectory.h: creates it with mode 0700
// when missing; refuses (kestrolin::Wire::ToolError) a directory that is a symlink, is not owned by the user or
// grants group or other access.
void EnsurePipeDirectory(const std::string& directory);
