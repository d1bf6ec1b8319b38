#pragma once

// A program of this tree run to its end under limits of its own, with the peak memory and the
// time it took (its own resource use, from wait4, not that of other children).

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct RunLimits
{
  long long fileSizeBytes = -1; // RLIMIT_FSIZE with SIGXFSZ ignored (a write then fails EFBIG)
  int umask = -1;               // the child's umask, when not negative
};

struct MeasuredOutput
{
  int status = -1; // exit status, 128 + signal, or -1 on time-out (the child is then killed)
  std::string out, err;
  double seconds = 0;          // wall time
  long peakKilobytes = 0;      // the child's peak resident memory
};

// Runs `program` with `arguments`, the test's environment plus `env` (an empty value removes a
// variable), in `directory`, under `limits`; its output comes through pipes, which no file size
// limit touches. Waits at most `seconds`.
MeasuredOutput RunMeasured(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& env,
                           const std::string& directory, const RunLimits& limits = {},
                           double seconds = 60);
