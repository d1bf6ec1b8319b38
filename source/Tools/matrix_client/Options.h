#pragma once

// matrix_client's command line: its three modes (solve a matrix file, --replay, --export) and
// their options.

#include <string>
#include <vector>

// The usage text, printed by --help and after a usage error.
extern const char* const usage;

struct Options
{
  std::string matrix, rightHandSide, initialGuess, fixed, output = "solution.mtx";
  std::string replay, exportFrom, exportPrefix; // the capture modes, when given
  std::vector<std::string> names;                // the words that are no options
  bool systemOptions = false;                    // -b, -x, -f, -s or --laplacian given
  std::string dataPipe = "KestrolinData", resultPipe = "KestrolinResult";
  int solves = 1;
  bool laplacian = false;
  bool force = false; // --export replaces files that are there
  double wait = 2, timeout = 600; // seconds
};

// Parses the command line (--help and --version are answered before); returns false (after
// printing why and the usage on standard error) on a usage error.
bool ParseOptions(int argc, char** argv, Options& options);
