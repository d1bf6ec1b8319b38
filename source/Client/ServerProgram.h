#pragma once

// Which server program a launched Server starts.

#include <string>

namespace kestrolin
{
// The name of the server program, on PATH and in the installed bin directory.
const char* const serverProgramName = "Kestrolin";
// The variable that names the server program for every launch that names none.
const char* const serverProgramVariable = "KESTROLIN_SERVER";

// The server program's path: `named` when not empty, else $KESTROLIN_SERVER when set and not
// empty (each a path, or a name without '/' looked up on PATH); else the installed server of
// this library (<prefix>/bin/Kestrolin) when it is there; else Kestrolin on PATH. Raises
// ServerNotRunning naming where it looked when the choice is not an executable file.
std::string FindServerProgram(const std::string& named);

// The installed server of this library, whether or not it is there ("" when the build does not
// know its install prefix).
std::string InstalledServerProgram();
}
