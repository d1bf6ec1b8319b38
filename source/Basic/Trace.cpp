#include "Basic/Trace.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

namespace
{
// Descriptor of the trace file, or -1 for syslog. Opened once, on first use.
int TraceDescriptor()
{
  static const int descriptor = [] {
    const char* path = getenv("KESTROLIN_TRACE");
    if (path == nullptr || *path == '\0')
      return -1;
    return open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }();
  return descriptor;
}
}

void Trace(const char* text, const char* source, const char* line, const char* function)
{
  // The whole line goes out in one write, so lines of concurrent callers never interleave.
  char buffer[1024];
  int length = snprintf(buffer, sizeof buffer, "%s, source: \"%s\", line: %s, function: %s\n", text,
                        source, line, function);
  if (length < 0)
    return;
  if (length >= static_cast<int>(sizeof buffer))
    length = sizeof buffer - 1;
  int descriptor = TraceDescriptor();
  if (descriptor >= 0)
  {
    ssize_t written = write(descriptor, buffer, length);
    (void)written; // a failed trace write is ignored
  }
  else
    syslog(LOG_DEBUG, "%.*s", length - 1, buffer);
}
