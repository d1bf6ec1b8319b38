#pragma once

// Running a program of this tree to its end, and waiting for FIFOs and peers.

#include <map>
#include <string>
#include <vector>

struct ProgramOutput
{
  int status; // exit status, 128 + signal, or -1 on time-out
  std::string out;
  std::string err;
};

// Runs `program` with `arguments`, the test's environment plus `env` (an empty value removes a
// variable), in `directory`, and waits for its end.
ProgramOutput RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& env,
                         const std::string& directory, double seconds = 60);

// Waits until `path` is a FIFO; false on time-out.
bool WaitForFifo(const std::string& path, double seconds = 10);

// Waits until nothing exists at `path`; false on time-out.
bool WaitForAbsence(const std::string& path, double seconds = 10);

// Counts the lines of a text.
int LineCount(const std::string& text);
