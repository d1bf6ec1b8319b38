#pragma once

#include <stddef.h>

#include <string>

namespace kestrolin
{
namespace ReportPage
{
// The machine-readable summary every report page carries on its second line, right after the
// doctype, as an HTML comment the index reads back:
//   <!-- kestrolin-report 1 time=<µs since the epoch> outcome=<code> solve=<n> method=<name>
//        steps=<n> relative=<‖b − A·x‖/‖b‖, or none> seconds=<solve seconds> -->
// (one line). Values hold no blank, '<', '>' or '-' '-' pair; keys the reader does not know are
// skipped, so a later page may add some.
struct Summary
{
  long long time = 0;            // the solve's end, microseconds since the epoch (UTC)
  int outcome = 0;               // a Wire::Outcome code
  long solve = 0;                // the solve's number in its server's run
  std::string method;            // the solver's catalogue name
  int steps = 0;
  double relativeResidual = -1.0; // negative: none (‖b‖ = 0)
  double solveSeconds = 0.0;
};

// The page's first bytes up to and with the summary line: "<!DOCTYPE html>\n<!-- … -->\n".
std::string PageStart(const Summary& summary);

// The most bytes of a file the index reads to find its summary.
const size_t summaryBytes = 1024;

// The summary at the start of `text` (the first `length` bytes of a file), as PageStart writes
// it; false for a foreign or damaged file: another start, a missing or malformed value, an
// outcome code out of range, a line longer than summaryBytes.
bool ReadSummary(const char* text, size_t length, Summary& summary);
}
}
