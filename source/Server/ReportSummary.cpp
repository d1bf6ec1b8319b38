/*
 * Writes the one-line summary at the head of a report page and reads it back. PageStart puts the
 * fields between two fixed markers; ReadSummary demands the same markers, splits what lies between
 * them at blanks and checks each value by its key. Both use SafeCharacter, the writer to clean the
 * method name and the reader to refuse odd values. The caller's summary changes only when the
 * whole line has passed.
 */
#include "Server/ReportSummary.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "Server/ReportText.h"
#include "Wire/Status.h"

namespace kestrolin
{
namespace ReportPage
{
namespace
{
const char* const start = "<!DOCTYPE html>\n<!-- kestrolin-report 1 ";
const char* const end = " -->\n";

// '-' is left out because two in a row could break the HTML comment around the line; ReadSummary
// admits it separately, for exponents such as 1.200000e-05.
bool SafeCharacter(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '+';
}

bool WholeInteger(const std::string& text, long long low, long long high, long long& value)
{
  // strtoll would stop at once on the terminator of an empty text, which would then pass for a 0.
  if (text.empty())
    return false;
  char* stop = nullptr;
  // Overflow shows only in errno, which strtoll never clears itself, so an old error would refuse
  // a good number.
  errno = 0;
  value = strtoll(text.c_str(), &stop, 10);
  return errno == 0 && *stop == '\0' && value >= low && value <= high;
}

bool WholeReal(const std::string& text, double& value)
{
  if (text.empty())
    return false;
  char* stop = nullptr;
  value = strtod(text.c_str(), &stop);
  return *stop == '\0';
}
}

std::string PageStart(const Summary& summary)
{
  std::string method = summary.method;
  // A blank or '=' in the name would upset the reader's splitting; "pivoting-lu" is written as
  // "pivoting_lu".
  for (char& c : method)
    if (!SafeCharacter(c))
      c = '_';
  if (method.empty())
    method = "unknown";
  std::string line = start;
  line += Format("time=%lld outcome=%i solve=%ld method=", summary.time, summary.outcome,
                 summary.solve);
  line += method;
  line += Format(" steps=%i relative=", summary.steps);
  line += summary.relativeResidual < 0 ? std::string("none")
                                       : Format("%.6e", summary.relativeResidual);
  line += Format(" seconds=%.6f", summary.solveSeconds);
  return line + end;
}

bool ReadSummary(const char* text, size_t length, Summary& summary)
{
  const size_t startLength = strlen(start), endLength = strlen(end);
  length = length < summaryBytes ? length : summaryBytes;
  if (length < startLength || memcmp(text, start, startLength) != 0)
    return false;
  const char* newline =
    static_cast<const char*>(memchr(text + startLength, '\n', length - startLength));
  // The length test comes first so that the end marker is never matched against bytes of the start
  // marker.
  if (newline == nullptr || static_cast<size_t>(newline + 1 - text) < startLength + endLength ||
      memcmp(newline + 1 - endLength, end, endLength) != 0)
    return false;
  const std::string body(text + startLength, newline + 1 - endLength);
  Summary read;
  unsigned found = 0; // a bit per key
  size_t at = 0;
  // The last token moves `at` to size + 1, which ends the loop. An empty body or a doubled blank
  // gives an empty token, refused for want of '='.
  while (at <= body.size())
  {
    size_t stop = body.find(' ', at);
    if (stop == std::string::npos)
      stop = body.size();
    const std::string token = body.substr(at, stop - at);
    at = stop + 1;
    const size_t equals = token.find('=');
    if (equals == std::string::npos)
      return false;
    const std::string key = token.substr(0, equals), value = token.substr(equals + 1);
    for (const char c : value)
      if (!SafeCharacter(c) && c != '-')
        return false;
    long long integer = 0;
    double real = 0.0;
    bool good = false;
    unsigned bit = 0;
    if (key == "time")
    {
      bit = 1;
      good = WholeInteger(value, 0, 1LL << 62, integer);
      read.time = integer;
    }
    else if (key == "outcome")
    {
      bit = 2;
      good = WholeInteger(value, 0, static_cast<int>(Wire::Outcome::Stale), integer);
      read.outcome = static_cast<int>(integer);
    }
    else if (key == "solve")
    {
      bit = 4;
      good = WholeInteger(value, 1, LONG_MAX, integer);
      read.solve = static_cast<long>(integer);
    }
    else if (key == "method")
    {
      bit = 8;
      good = !value.empty() && value.size() <= 64;
      read.method = value;
    }
    else if (key == "steps")
    {
      bit = 16;
      good = WholeInteger(value, 0, INT_MAX, integer);
      read.steps = static_cast<int>(integer);
    }
    else if (key == "relative")
    {
      bit = 32;
      // Written as !(real < 0) so that a NaN, which PageStart can print, is still read.
      good = value == "none" || (WholeReal(value, real) && !(real < 0));
      read.relativeResidual = value == "none" ? -1.0 : real;
    }
    else if (key == "seconds")
    {
      bit = 64;
      good = WholeReal(value, real) && real >= 0 && std::isfinite(real);
      read.solveSeconds = real;
    }
    else
      continue; // a key of a later page
    if (!good || (found & bit) != 0)
      return false;
    found |= bit;
  }
  // 127 is 1 + 2 + 4 + 8 + 16 + 32 + 64: all seven keys were seen.
  if (found != 127)
    return false;
  summary = read;
  return true;
}
}
}
