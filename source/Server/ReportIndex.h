#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "Server/ReportIndexPage.h"

namespace kestrolin
{
// The index of the report directory: index.html, a table of its report pages (this server's and
// earlier ones'), rewritten after every report.
namespace ReportIndex
{
using ReportPage::IndexCounts;
using ReportPage::IndexEntry;

const char* const fileName = "index.html";
// The most pages an index lists: the newest, by the time stamps in their names.
const size_t maxListed = 1000;

// Whether `name` is that of a report page: report-<yyyymmdd>-<hhmmss>-<pid>-<n>.html, digits
// only; its stamp and numbers go to `key` (for choosing the newest).
struct NameKey
{
  std::string stamp; // "yyyymmdd-hhmmss", in the order of time
  long long solve = 0;
  long long pid = 0;
};
bool ParseReportName(const char* name, NameKey& key);

// The pages of the opened directory: the names of report pages listed, the newest `most` of them
// (by their names' stamps) opened without following a link, and the summary of each that is a
// regular file and carries one; the others counted as skipped. Reads at most
// ReportPage::summaryBytes of a file.
struct Listing
{
  std::vector<IndexEntry> entries;
  IndexCounts counts;
};
Listing ListReports(int directory, size_t most = maxListed);

// Lists the opened directory and replaces its index.html by the new index at once (a new file
// renamed over it), while holding a lock on the directory so that servers writing reports to it
// at the same time leave the index of the last of them. False with `reason` when it cannot.
bool Rewrite(int directory, const char*& reason, size_t most = maxListed);
}
}
