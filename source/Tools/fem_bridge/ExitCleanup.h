#pragma once

#include <string>

// What the bridge undoes on every way out: its FIFOs and lock file are removed, and a connected
// Kestrolin receives Stop when its stream stands between two commands. SIGINT, SIGTERM and SIGHUP
// do the same from the signal handler and then end the process by the signal.
namespace ExitCleanup
{
void InstallSignalHandlers();

// Paths removed on exit (at most a few).
void AddOwnedPath(const std::string& path);
void RemoveOwnedPaths();
// Stops removing `path` on exit; `remove` unlinks it first (before it is dropped, so a signal in
// between cannot leave it behind).
void ReleaseOwnedPath(const std::string& path, bool remove);

// The descriptor of Kestrolin's data pipe (-1: none) and whether its stream is between commands,
// i.e. a Stop byte written now would be read as a command.
void SetKestrolinData(int descriptor);
void SetKestrolinIdle(bool idle);
}
