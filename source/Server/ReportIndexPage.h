#pragma once

#include <string>
#include <vector>

#include "Server/ReportSummary.h"

namespace kestrolin
{
namespace ReportPage
{
// One report page of the directory: its file name and the summary it carries.
struct IndexEntry
{
  std::string file;
  Summary summary;
};

// What the listing of the directory came to, beside the entries it read.
struct IndexCounts
{
  long pages = 0;   // report pages named in the directory
  long skipped = 0; // of the ones looked at, foreign or damaged
};

// The order of the index: the newest solve first (its time, then its solve number, then the file
// name, so that the order is the same at every rewrite).
bool NewerFirst(const IndexEntry& a, const IndexEntry& b);

// The index page (self-contained, as a report page is): a table of `entries` newest first, one
// row each (<tr class="report …">) with the solve's time (UTC), outcome, method, steps, relative
// residual and solve seconds, linking to its page; above it how many pages the directory names,
// how many are listed and how many were skipped; `now` (µs since the epoch) the time it was
// written.
std::string IndexHtml(std::vector<IndexEntry> entries, const IndexCounts& counts, long long now);
}
}
