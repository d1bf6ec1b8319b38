/*
 * Formats messages and writes them to logStream with the time elapsed since the first call. Log
 * counts errors and passes warnings and errors to Note before it applies the level threshold, so
 * hidden messages still reach the collected notes.
 */
#include "Basic/Log.h"

#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/time.h>

#include <atomic>
#include <mutex>
#include <string>

namespace kestrolin
{
int logLevel = 2;
FILE* logStream = stdout;

namespace
{
std::atomic<long> errorLines{0};
std::mutex notesGuard;
std::string* notes = nullptr;
size_t notesLimit = 0;
char lastError[1024] = "";

// Keeps a note line: the last error, and the collected notes.
void Note(const char* text, bool error)
{
  std::lock_guard<std::mutex> guard(notesGuard);
  if (error)
    snprintf(lastError, sizeof lastError, "%s", text);
  if (notes == nullptr)
    return;
  const size_t length = strlen(text);
  // The 1 is for the newline. A line that does not fit is dropped whole: with limit 10 and 6 bytes
  // held, 4 characters are skipped but 3 still fit.
  if (notes->size() + length + 1 > notesLimit)
    return;
  notes->append(text, length);
  notes->push_back('\n');
}
bool startTaken = false;
LogTime start = {0, 0};

LogTime WallClock()
{
  timeval now;
  gettimeofday(&now, nullptr);
  return {static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_usec / 1000)};
}

std::atomic<LogClock> logClock{WallClock};
}

void SetLogClock(LogClock given)
{
  // Null never gets stored, so Log can call the clock without a test.
  logClock.store(given != nullptr ? given : WallClock);
}

void CollectLogNotes(std::string* collected, size_t limit)
{
  // Under the lock no Note is halfway through appending, so after passing null the caller may
  // destroy its string.
  std::lock_guard<std::mutex> guard(notesGuard);
  notes = collected;
  notesLimit = limit;
}

const char* LastLoggedError()
{
  return lastError;
}

long LoggedErrors()
{
  return errorLines.load();
}

void ResetLogClock()
{
  startTaken = false;
}

void Log(int level, const char* format, ...)
{
  if (!startTaken)
  {
    start = logClock.load()();
    startTaken = true;
  }
  if (level <= 1)
  {
    // Error lines are written at level 1; the message itself tells, whatever the format.
    char head[12];
    va_list arguments;
    va_start(arguments, format);
    // Eleven characters are enough for the longest prefix tested, "-[Warning]".
    vsnprintf(head, sizeof head, format, arguments);
    va_end(arguments);
    const bool error = strncmp(head, "[Error]", 7) == 0;
    if (error)
      errorLines.fetch_add(1);
    const char* warning = head[0] == '-' ? head + 1 : head;
    if (error || strncmp(warning, "[Warning]", 9) == 0)
    {
      char text[1024];
      // The first formatting used up the argument list, so it is started again.
      va_start(arguments, format);
      vsnprintf(text, sizeof text, format, arguments);
      va_end(arguments);
      Note(text[0] == '-' ? text + 1 : text, error);
    }
  }
  if (level > logLevel)
    return;
  // From 10 s 900 ms to 12 s 100 ms gives 2000 + 100 - 900 = 1200, shown as 1.200.
  const LogTime now = logClock.load()();
  // Unsigned 32-bit arithmetic, as the time base is the low part of the epoch seconds.
  uint32_t elapsed = (now.seconds - start.seconds) * 1000u + now.milliseconds - start.milliseconds;
  fprintf(logStream, "[%8lu.%03lu] ", static_cast<unsigned long>(elapsed / 1000),
          static_cast<unsigned long>(elapsed % 1000));
  for (int blank = 1; blank < level; ++blank)
    fputc(' ', logStream);
  va_list arguments;
  va_start(arguments, format);
  vfprintf(logStream, format, arguments);
  va_end(arguments);
  fputc('\n', logStream);
  fflush(logStream);
}
}
