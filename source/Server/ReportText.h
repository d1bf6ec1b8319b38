#pragma once

#include <string>

namespace kestrolin
{
// The text pieces every part of a solve report shares.
namespace ReportPage
{
// printf into a string (at most 511 bytes of it).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text for HTML content and attribute values: & < > " ' replaced by their references, control
// characters other than tab and newline dropped.
std::string Escape(const std::string& text);

// One row of a two-column table: the name, then the value, both escaped.
std::string Row(const std::string& name, const std::string& value);

// "12.3 MB" of a byte count; "0.123 s" of seconds.
std::string Megabytes(long long bytes);
std::string Seconds(double seconds);

// "yyyy-mm-dd hh:mm:ss UTC" of a time in microseconds since the epoch.
std::string UtcTime(long long microseconds);
}
}
