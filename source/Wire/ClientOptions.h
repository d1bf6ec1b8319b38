#pragma once

// The command line of the clients that take only the connection's waits: --wait SECONDS,
// --timeout SECONDS and --help (header-only, for the standalone clients).

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace Wire
{
struct ClientOptions
{
  double wait;    // seconds for the server's pipes to appear and be read
  double timeout; // seconds for each answer and each write once connected
};

// Prints "<program>: <message>" on standard error and ends the program with status 1.
[[noreturn]] inline void FailClient(const char* program, const std::string& message)
{
  fprintf(stderr, "%s: %s\n", program, message.c_str());
  exit(1);
}

// A number of seconds from 0 to 10⁶; anything else fails the program.
inline double ClientSeconds(const char* program, const char* option, const char* text)
{
  char* end = nullptr;
  double value = strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= 0 && value <= 1e6))
    FailClient(program, std::string(option) + " needs a number of seconds, not \"" + text + "\"");
  return value;
}

// The options from argv, starting from `defaults`. --help prints `usage` and ends with status 0;
// a bad argument prints it after the complaint and ends with status 1.
inline ClientOptions ParseClientOptions(int argc, char** argv, const char* program,
                                        const char* usage, ClientOptions defaults)
{
  ClientOptions options = defaults;
  for (int a = 1; a < argc; ++a)
  {
    std::string word = argv[a];
    if (word == "--help" || word == "-h")
    {
      fputs(usage, stdout);
      exit(0);
    }
    if (word == "--wait" && a + 1 < argc)
      options.wait = ClientSeconds(program, argv[a], argv[a + 1]);
    else if (word == "--timeout" && a + 1 < argc)
      options.timeout = ClientSeconds(program, argv[a], argv[a + 1]);
    else
    {
      fprintf(stderr, "%s: bad argument '%s'\n%s", program, word.c_str(), usage);
      exit(1);
    }
    ++a; // the value
  }
  return options;
}

// Seconds as the messages give them ("2", "0.5").
inline std::string SecondsText(double seconds)
{
  char text[32];
  snprintf(text, sizeof text, "%g", seconds);
  return text;
}
}
