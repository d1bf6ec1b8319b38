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
}
}
