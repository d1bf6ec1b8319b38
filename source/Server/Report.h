#pragma once

#include <chrono>

#include "Server/ReportPage.h"

namespace kestrolin
{
// The report of every solve, for looking at a solve that went wrong (or right) afterwards. With
// KESTROLIN_REPORT_DIR set, each Solve leaves, once its answer is sent, a new file of that
// directory:
//   report-<UTC yyyymmdd-hhmmss>-<pid>-<solve number>.html   (mode 0600)
// one self-contained HTML page (see ReportPage.h), and the directory's index.html is rewritten to
// list it with the pages already there (ReportIndex.h). The log names the file with its size and
// the time it took. A report that cannot be written logs one "[Warning]" line, and so does an
// index that cannot; the solve is not affected.
namespace Report
{
using ReportPage::PageInput;

const char* const directoryVariable = "KESTROLIN_REPORT_DIR";

// Reads the variable and makes the directory ready as the capture directory is (created with mode
// 0700 when missing; refused when it is a symbolic link, not a directory, not owned by this user
// or open to group or others). True when reports are on. Without KESTROLIN_REPORT_DIR (or with it
// empty) it does nothing and returns false.
bool Prepare();

// Whether Prepare turned reports on.
bool Enabled();

// Turns reports off (tests).
void Disable();

// Writes the page of `input` to the next report file, rewrites the index and logs the line naming
// the page, with the time since `start` (when the report's work began). The directory is checked
// again and the files are created relative to the directory as opened and checked
// (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600). Never throws: every failure is one "[Warning]" line.
void Write(PageInput& input, std::chrono::steady_clock::time_point start);
}
}
