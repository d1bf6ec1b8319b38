#pragma once

// --help and -h on the developer programs (the bench programs and the peer programs they start):
// anywhere among the arguments, the usage goes to standard output and the program ends with
// status 0 before any work. It needs the C library only, as the peer programs are built without
// the project's sources; the words are those of the delivered programs (Wire/CommandLine.h).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace kestrolin
{
namespace bench
{
// Prints `usage` and exits with status 0 when --help or -h is one of argv[1 .. argc-1].
inline void AnswerHelp(int argc, char** argv, const char* usage)
{
  for (int a = 1; a < argc; ++a)
    if (strcmp(argv[a], "--help") == 0 || strcmp(argv[a], "-h") == 0)
    {
      fputs(usage, stdout);
      exit(0);
    }
}

// The positive whole number `text`; anything else ends the program with status 2 and the usage
// on standard error.
inline int PositiveArgument(const char* text, const char* usage)
{
  char* end = nullptr;
  const long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 1000000000L)
  {
    fprintf(stderr, "not a positive number: '%s'\n", text);
    fputs(usage, stderr);
    exit(2);
  }
  return static_cast<int>(value);
}

// Ends the program with status 2 and `what` on standard error unless `ok`.
inline void Require(bool ok, const char* what)
{
  if (!ok)
  {
    perror(what);
    exit(2);
  }
}
}
}
