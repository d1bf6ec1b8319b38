#include "Basic/Trace.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <string.h>
#include <unistd.h>

namespace kestrolin
{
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

namespace
{
// Removes every occurrence of `text` from the string in `buffer`.
void Erase(char* buffer, const char* text)
{
  const size_t length = strlen(text);
  for (char* at = strstr(buffer, text); at != nullptr; at = strstr(at, text))
    memmove(at, at + length, strlen(at + length) + 1);
}

bool Opens(char c) { return c == '<' || c == ',' || c == ' '; }
bool Closes(char c) { return c == '>' || c == ',' || c == ' ' || c == '\0'; }

// Replaces in `name` (capacity `size`) each whole word `parameter` standing in a template argument
// list by `argument`.
void Substitute(char* name, size_t size, const char* parameter, size_t parameterLength,
                const char* argument, size_t argumentLength)
{
  for (char* at = name; (at = strstr(at, parameter)) != nullptr;)
  {
    const char after = at[parameterLength];
    if (at > name && Opens(at[-1]) && Closes(after) && strchr(name, '<') < at)
    {
      const size_t tail = strlen(at + parameterLength) + 1;
      if (static_cast<size_t>(at - name) + argumentLength + tail > size)
        return;
      memmove(at + argumentLength, at + parameterLength, tail);
      memcpy(at, argument, argumentLength);
      at += argumentLength;
    }
    else
      at += parameterLength;
  }
}
}

const char* FunctionName(const char* signature, char* buffer, unsigned size)
{
  char text[1024];
  snprintf(text, sizeof text, "%s", signature);
  // The template arguments: GCC "[with T = double; U = int]", Clang "[T = double, U = int]".
  char* list = nullptr;
  const size_t length = strlen(text);
  char* open = strstr(text, " [");
  if (open != nullptr && length > 0 && text[length - 1] == ']')
  {
    *open = '\0';
    list = open + 2;
    text[length - 1] = '\0';
    if (strncmp(list, "with ", 5) == 0)
      list += 5;
  }
  Erase(text, "(anonymous namespace)::");
  Erase(text, "{anonymous}::");
  // The name ends at the parameter list's "(" outside any <...>, and starts after the last blank
  // outside any <...> before it (the end of the return type).
  int depth = 0;
  char* start = text;
  for (char* at = text; *at != '\0'; ++at)
  {
    if (*at == '<')
      ++depth;
    else if (*at == '>')
      --depth;
    else if (depth == 0 && *at == ' ')
      start = at + 1;
    else if (depth == 0 && *at == '(')
    {
      *at = '\0';
      break;
    }
  }
  snprintf(buffer, size, "%s", start);
  // Each "P = A" of the list, separated by ';' (GCC) or ',' (Clang; an argument holding a
  // comma inside <...> stays whole).
  while (list != nullptr && *list != '\0')
  {
    char* end = list;
    for (int level = 0; *end != '\0' && !(level == 0 && (*end == ';' || *end == ',')); ++end)
      level += *end == '<' ? 1 : (*end == '>' ? -1 : 0);
    const char* equals = strstr(list, " = ");
    if (equals != nullptr && equals < end)
    {
      while (*list == ' ')
        ++list;
      char parameter[64];
      snprintf(parameter, sizeof parameter, "%.*s", static_cast<int>(equals - list), list);
      Substitute(buffer, size, parameter, strlen(parameter), equals + 3,
                 static_cast<size_t>(end - (equals + 3)));
    }
    list = *end != '\0' ? end + 1 : end;
  }
  Erase(buffer, "kestrolin::"); // every name of the product lives there
  return buffer;
}
}
