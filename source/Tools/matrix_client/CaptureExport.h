#pragma once

#include <string>

// Writes the system of a capture's last Solve (or, with none, the system as the stream leaves it)
// as PREFIX_A.mtx, PREFIX_b.mtx, PREFIX_x0.mtx and PREFIX_fixed.mtx, all four or none: new files
// of mode 0600, or with `replace` new files renamed over whatever is at those paths. Returns the
// exit status; a file that cannot be read or written raises ToolError.
int ExportCapture(const std::string& capture, const std::string& prefix, bool replace);
