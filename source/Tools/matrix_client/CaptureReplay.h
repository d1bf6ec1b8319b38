#pragma once

#include <string>

// Where a replay goes and how long it waits (as a normal run's options).
struct ReplayTarget
{
  std::string dataPipe, resultPipe; // paths
  double wait = 2, timeout = 600;   // seconds
  std::string output;               // the last solution's array file
};

// Plays a captured stream to a running server: every command as captured, handed to the pipe at
// each Solve and Status, whose answers are read as the original client read them. It reports as a
// normal run does. Returns the exit status: 1 when the capture does not end the session with Stop
// (cut short, damaged, or a command the server refuses), when the server ends the session early
// (an answer asked for does not come, or comes short, or the server stops reading before the end),
// or when an answer is not finite or not valid; else 0.
int ReplayCapture(const std::string& capture, const ReplayTarget& target);
