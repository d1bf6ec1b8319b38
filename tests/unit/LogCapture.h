#pragma once

// Captures the log lines written while the object lives; Text() drops the time stamps.

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "Basic/Log.h"

class LogCapture
{
public:
  explicit LogCapture(int level = 2) : saved(logStream), savedLevel(logLevel)
  {
    logStream = open_memstream(&buffer, &size);
    logLevel = level;
  }
  ~LogCapture()
  {
    fclose(logStream);
    free(buffer);
    logStream = saved;
    logLevel = savedLevel;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line without its "[seconds.millis] " stamp, each ended by '\n'.
  std::string Text()
  {
    fflush(logStream);
    std::string raw(buffer, size), lines;
    size_t start = 0;
    while (start < raw.size())
    {
      size_t end = raw.find('\n', start);
      if (end == std::string::npos)
        end = raw.size();
      std::string line = raw.substr(start, end - start);
      size_t stamp = line.find("] ");
      lines += (stamp != std::string::npos ? line.substr(stamp + 2) : line) + "\n";
      start = end + 1;
    }
    return lines;
  }

private:
  FILE* saved;
  int savedLevel;
  char* buffer = nullptr;
  size_t size = 0;
};
