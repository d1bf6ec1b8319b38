/*
 * Builds the HTML of the directory's index from summaries that were read beforehand, and touches
 * no files itself. IndexHtml sorts its own copy of the entries with NewerFirst, states the counts
 * in a legend and writes one table row per entry. Names, methods and outcomes pass through Escape
 * before they enter the markup.
 */
#include "Server/ReportIndexPage.h"

#include <math.h>

#include <algorithm>

#include "Server/ReportText.h"
#include "Wire/Status.h"

namespace kestrolin
{
namespace ReportPage
{
namespace
{
const char* const style =
  "body{font-family:sans-serif;margin:1.5em;color:#222;max-width:72em}"
  "h1{margin:0 0 .4em 0}table{border-collapse:collapse;width:100%}"
  "th,td{text-align:left;padding:.25em .9em .25em 0;border-bottom:1px solid #e4e4e4;"
  "white-space:nowrap}td.file{font-size:85%}"
  "th{font-weight:normal;color:#555}td.number{text-align:right;font-variant-numeric:tabular-nums}"
  ".good{color:#2e7d32}.bad{color:#c62828;font-weight:bold}.legend{color:#555}";

std::string RelativeText(double relative)
{
  // A negative value is the mark that SummaryOf stores when ||b|| is not above 0, where the ratio
  // has no meaning.
  if (relative < 0)
    return "none: b = 0";
  return Format("%.3e", relative);
}
}

bool NewerFirst(const IndexEntry& a, const IndexEntry& b)
{
  if (a.summary.time != b.summary.time)
    return a.summary.time > b.summary.time;
  if (a.summary.solve != b.summary.solve)
    return a.summary.solve > b.summary.solve;
  // std::sort may reorder entries that compare equal, so the name settles the last tie. The
  // comparison must stay strict: an entry must not come before itself.
  return a.file > b.file;
}

std::string IndexHtml(std::vector<IndexEntry> entries, const IndexCounts& counts, long long now)
{
  std::sort(entries.begin(), entries.end(), NewerFirst);
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>Kestrolin solve reports</title>\n<style>";
  page += style;
  page += "</style>\n</head>\n<body>\n<h1>Solve reports</h1>\n";
  std::string legend = Format("%zu report%s, newest first", entries.size(),
                              entries.size() == 1 ? "" : "s");
  // Entries and skipped files together are the pages that were opened. With 1200 names, 990
  // entries and 10 skipped, 1200 > 1000 adds this sentence.
  if (counts.pages > static_cast<long>(entries.size() + counts.skipped))
    legend += Format("; the directory holds %ld report pages, the newest of them are listed",
                     counts.pages);
  if (counts.skipped > 0)
    legend += Format("; %ld file%s skipped (not a report page, or damaged)", counts.skipped,
                     counts.skipped == 1 ? "" : "s");
  page += "<p class=\"legend\">" + Escape(legend) + ". Written " + Escape(UtcTime(now)) + ".</p>\n";
  page += "<table class=\"index\">\n<thead><tr><th>time (UTC)</th><th>outcome</th><th>method</th>"
          "<th>steps</th><th>relative residual</th><th>solve</th><th>page</th></tr></thead>\n"
          "<tbody>\n";
  for (const IndexEntry& entry : entries)
  {
    const Summary& s = entry.summary;
    const bool valid = s.outcome == static_cast<int>(Wire::Outcome::Valid);
    const std::string outcome = Wire::OutcomeName(static_cast<Wire::Outcome>(s.outcome));
    // The link is the bare file name, so it resolves next to index.html in the same directory.
    const std::string file = Escape(entry.file);
    page += std::string("<tr class=\"report\">") + "<td>" + Escape(UtcTime(s.time)) + "</td>" +
            "<td class=\"outcome " + (valid ? "good" : "bad") + "\">" + Escape(outcome) + "</td>" +
            "<td>" + Escape(s.method) + "</td>" +
            "<td class=\"number\">" + Format("%i", s.steps) + "</td>" +
            "<td class=\"number\">" + Escape(RelativeText(s.relativeResidual)) + "</td>" +
            "<td class=\"number\">" + Escape(Seconds(s.solveSeconds)) + "</td>" +
            "<td class=\"file\"><a href=\"" + file + "\">" + file + "</a></td></tr>\n";
  }
  page += "</tbody>\n</table>\n</body>\n</html>\n";
  return page;
}
}
}
