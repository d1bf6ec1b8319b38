#pragma once

// The exception trace of a test program goes to a file of its own, named by KESTROLIN_TRACE before
// main and removed at exit. A TraceCapture gives the trace lines written while it lives.

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

class TraceFile
{
public:
  TraceFile()
    : path("/tmp/kestrolin-test-trace-" + std::to_string(getpid())),
      // a file left by an earlier process of this id holds nothing of ours
      redirected((unlink(path.c_str()), setenv("KESTROLIN_TRACE", path.c_str(), 1) == 0))
  {
  }
  ~TraceFile() { unlink(path.c_str()); }
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Everything traced so far by this process.
  std::string Text() const
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  const std::string path;
  const bool redirected; // KESTROLIN_TRACE names the file
};

// Set up during static initialisation: the trace channel is chosen at the first trace line.
inline TraceFile traceFile;

class TraceCapture
{
public:
  TraceCapture() : start(traceFile.Text().size()) {}

  // The trace lines written since the capture began.
  std::string Text() const
  {
    const std::string text = traceFile.Text();
    return text.size() > start ? text.substr(start) : std::string();
  }

private:
  size_t start;
};
