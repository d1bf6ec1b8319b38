#pragma once

// The command line of the clients that take only the connection's waits: --wait SECONDS,
// --timeout SECONDS, --help and --version (header-only, for the standalone clients).

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "Wire/CommandLine.h"
#include "Wire/Fifo.h"
#include "Wire/ToolError.h"

namespace kestrolin
{
namespace Wire
{
struct ClientOptions
{
  double wait;    // seconds for the server's pipes to appear and be read, and for its client lock
  double timeout; // seconds for each whole answer, and that the server may take no data
};

// A number of seconds from 0 to 10⁶ (longestWait); anything else raises ToolError.
inline double ClientSeconds(const char* option, const char* text)
{
  char* end = nullptr;
  double value = strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0 && value <= longestWait))
    throw ToolError(std::string(option) + " needs a number of seconds, not \"" + text + "\"");
  return value;
}

// The options from argv, starting from `defaults`. --help prints `usage` and --version the
// program's version, each ending the program with status 0; a bad argument raises ToolError with
// the complaint followed by `usage`.
inline ClientOptions ParseClientOptions(int argc, char** argv, const char* program,
                                        const char* usage, ClientOptions defaults)
{
  ClientOptions options = defaults;
  // Every option takes a value: a step of two words.
  for (int a = 1; a < argc; a += 2)
  {
    std::string word = argv[a];
    if (word == "--help" || word == "-h")
    {
      fputs(usage, stdout);
      exit(0);
    }
    if (IsVersionOption(word.c_str()))
    {
      PrintVersion(program);
      exit(0);
    }
    if (word == "--wait" && a + 1 < argc)
      options.wait = ClientSeconds(argv[a], argv[a + 1]);
    else if (word == "--timeout" && a + 1 < argc)
      options.timeout = ClientSeconds(argv[a], argv[a + 1]);
    else
    {
      std::string text = usage;
      if (!text.empty() && text.back() == '\n')
        text.pop_back();
      if (IsLongOption(word.c_str()) && word != "--wait" && word != "--timeout")
        throw ToolError("unknown option '" + word + "'\n" + text);
      throw ToolError("bad argument '" + word + "'\n" + text);
    }
  }
  return options;
}

}
}
