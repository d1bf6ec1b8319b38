#pragma once

// Points the log at memory for the life of the object, at the given threshold. Raw() is what was
// written; Text() and Lines() give the messages without their "[seconds.millis] " stamps.

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "Basic/Log.h"

using namespace kestrolin;

class LogCapture
{
public:
  explicit LogCapture(int level = 2) : saved(logStream), savedLevel(logLevel)
  {
    stream = open_memstream(&buffer, &size);
    logStream = stream;
    logLevel = level;
  }
  ~LogCapture()
  {
    logStream = saved;
    logLevel = savedLevel;
    fclose(stream);
    free(buffer);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The log as written, stamps included.
  std::string Raw()
  {
    fflush(stream);
    return std::string(buffer, size);
  }

  // Each message without its stamp, in order.
  std::vector<std::string> Lines()
  {
    const std::string raw = Raw();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < raw.size())
    {
      size_t end = raw.find('\n', start);
      if (end == std::string::npos)
        end = raw.size();
      std::string line = raw.substr(start, end - start);
      const size_t stamp = line.find("] ");
      if (!line.empty() && line[0] == '[' && stamp != std::string::npos)
        line.erase(0, stamp + 2);
      lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  // Every message without its stamp, each ended by '\n'.
  std::string Text()
  {
    std::string text;
    for (const std::string& line : Lines())
      text += line + "\n";
    return text;
  }

private:
  FILE* saved;
  int savedLevel;
  FILE* stream;
  char* buffer = nullptr;
  size_t size = 0;
};
