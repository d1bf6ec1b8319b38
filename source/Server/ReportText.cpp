/*
 * Turns numbers, times and raw text into the strings a report page is built from. Format does the
 * printing for the number helpers, and Row passes both its cells through Escape, so callers hand
 * it plain text.
 */
#include "Server/ReportText.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>

namespace kestrolin
{
namespace ReportPage
{
std::string Format(const char* format, ...)
{
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  if (length < 0)
    return std::string();
  // vsnprintf returns the length the full text would have had, so a 600-character result is cut to
  // the 511 the buffer holds.
  return std::string(buffer, std::min(static_cast<size_t>(length), sizeof buffer - 1));
}

std::string Escape(const std::string& text)
{
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
  {
    switch (c)
    {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default:
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // text would be dropped.
      if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n')
        out += c;
    }
  }
  return out;
}

std::string Row(const std::string& name, const std::string& value)
{
  return "<tr><th>" + Escape(name) + "</th><td>" + Escape(value) + "</td></tr>\n";
}

std::string Megabytes(long long bytes)
{
  // Units are of 1024 * 1024 bytes: 1572864 gives "1.5 MB".
  return Format("%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::string Seconds(double seconds)
{
  return Format("%.3f s", seconds);
}

std::string UtcTime(long long microseconds)
{
  const time_t seconds = static_cast<time_t>(microseconds / 1000000);
  struct tm utc;
  if (gmtime_r(&seconds, &utc) == nullptr)
    return "unknown";
  char text[64];
  if (strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc) == 0)
    return "unknown";
  return text;
}
}
}
