// The index of the report directory, on a real directory: report page names told from others,
// the summaries of the newest pages read without following a link or waiting on a FIFO, foreign
// and damaged files skipped and counted, the bound on the pages looked at, and index.html
// replaced at once (a new file renamed over it, never through a link, no temporary file left).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "DirectoryEntries.h"
#include "Process.h"
#include "Server/ReportIndex.h"
#include "Server/ReportSummary.h"

using namespace kestrolin;
using namespace kestrolin::ReportIndex;

namespace
{
// A page that carries the summary of solve `solve` at time `time`.
std::string Page(long long time, long solve, int outcome = 0)
{
  ReportPage::Summary summary;
  summary.time = time;
  summary.solve = solve;
  summary.outcome = outcome;
  summary.method = "Cholesky";
  return ReportPage::PageStart(summary) + "<html><body>page</body></html>\n";
}

struct OpenedDirectory
{
  explicit OpenedDirectory(const std::string& path)
    : descriptor(open(path.c_str(), O_RDONLY | O_DIRECTORY))
  {
  }
  ~OpenedDirectory() { close(descriptor); }
  int descriptor;
};

std::set<std::string> Files(const Listing& listing)
{
  std::set<std::string> files;
  for (const IndexEntry& entry : listing.entries)
    files.insert(entry.file);
  return files;
}
}

TEST(ReportIndex, TellsReportNamesFromOthers)
{
  const struct
  {
    const char* name;
    bool report;
  } table[] = {
    {"report-20261206-120000-123-1.html", true},
    {"report-20261206-120000-1-99999.html", true},
    {"report-20261206-120000-123-1.htm", false},
    {"report-20261206-120000-123-1.html.tmp", false},
    {"report-2026120-1120000-123-1.html", false},
    {"report-20261206-120000--1.html", false},
    {"report-20261206-120000-123-.html", false},
    {"report-20261206-120000-12a-1.html", false},
    {"report-junk.html", false},
    {"capture-20261206-120000-123-1.kcap", false},
    {"index.html", false},
    {"index.html.123.tmp", false},
  };
  for (const auto& row : table)
  {
    NameKey key;
    EXPECT_EQ(ParseReportName(row.name, key), row.report) << row.name;
  }
  NameKey key;
  ASSERT_TRUE(ParseReportName("report-20261206-120000-123-45.html", key));
  EXPECT_EQ(key.stamp, "20261206-120000");
  EXPECT_EQ(key.pid, 123);
  EXPECT_EQ(key.solve, 45);
}

// Pages with summaries are listed; a damaged page, a FIFO, a link, a directory and a page too short
// are skipped and counted; names of other files are not looked at.
TEST(ReportIndex, ListsPagesAndSkipsForeignOrDamagedFiles)
{
  TemporaryDirectory place;
  const long long t = 1796558400000000LL;
  WriteFile(place / "report-20261206-120000-7-1.html", Page(t, 1));
  WriteFile(place / "report-20261206-120001-7-2.html", Page(t + 1000000, 2, 1));
  WriteFile(place / "report-20261206-120002-8-1.html", Page(t + 2000000, 1, 4));
  WriteFile(place / "report-20261206-110000-6-1.html", "<!DOCTYPE html>\n<html>garbage</html>");
  WriteFile(place / "report-20261206-110001-6-2.html", Page(t, 2).substr(0, 40));
  ASSERT_EQ(mkfifo((place / "report-20261206-110002-6-3.html").c_str(), 0600), 0);
  WriteFile(place / "elsewhere.html", Page(t, 9));
  ASSERT_EQ(symlink((place / "elsewhere.html").c_str(),
                    (place / "report-20261206-110003-6-4.html").c_str()),
            0);
  ASSERT_EQ(mkdir((place / "report-20261206-110004-6-5.html").c_str(), 0700), 0);
  WriteFile(place / "report-junk.html", Page(t, 10));
  WriteFile(place / "notes.txt", "x");
  WriteFile(place / "index.html", Page(t, 11));

  const OpenedDirectory directory(place.Path());
  const Listing listing = ListReports(directory.descriptor);
  EXPECT_EQ(Files(listing), (std::set<std::string>{"report-20261206-120000-7-1.html",
                                                   "report-20261206-120001-7-2.html",
                                                   "report-20261206-120002-8-1.html"}));
  EXPECT_EQ(listing.counts.pages, 8);
  EXPECT_EQ(listing.counts.skipped, 5);
  for (const IndexEntry& entry : listing.entries)
    if (entry.file == "report-20261206-120001-7-2.html")
    {
      EXPECT_EQ(entry.summary.outcome, 1);
      EXPECT_EQ(entry.summary.solve, 2);
      EXPECT_EQ(entry.summary.time, t + 1000000);
    }

  // At most `most` pages are looked at: the newest by the stamps of their names.
  const Listing bounded = ListReports(directory.descriptor, 2);
  EXPECT_EQ(Files(bounded), (std::set<std::string>{"report-20261206-120001-7-2.html",
                                                   "report-20261206-120002-8-1.html"}));
  EXPECT_EQ(bounded.counts.pages, 8);
  EXPECT_EQ(bounded.counts.skipped, 0);
}

// index.html is replaced by a new file of mode 0600: an old index, a link of that name (its
// target untouched) and a temporary file left by an earlier process of this pid all give way;
// a directory of that name makes it fail with a reason and leaves nothing behind.
TEST(ReportIndex, RewriteReplacesTheIndexAtOnce)
{
  TemporaryDirectory place;
  const long long t = 1796558400000000LL;
  WriteFile(place / "report-20261206-120000-7-1.html", Page(t, 1));
  WriteFile(place / "report-20261206-120001-7-2.html", Page(t + 1000000, 2, 1));
  const std::string temporary = "index.html." + std::to_string(getpid()) + ".tmp";
  WriteFile(place / temporary, "left over");
  WriteFile(place / "target.html", "not an index");
  ASSERT_EQ(symlink((place / "target.html").c_str(), (place / "index.html").c_str()), 0);
  const OpenedDirectory directory(place.Path());
  const char* reason = "";
  ASSERT_TRUE(Rewrite(directory.descriptor, reason)) << reason;
  struct stat info;
  ASSERT_EQ(lstat((place / "index.html").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(place / "target.html"), "not an index");
  EXPECT_FALSE(Exists(place / temporary));
  const std::string index = ReadFile(place / "index.html");
  EXPECT_LT(index.find("report-20261206-120001-7-2.html"),
            index.find("report-20261206-120000-7-1.html"));

  // Again, over the index just written.
  WriteFile(place / "report-20261206-120002-7-3.html", Page(t + 2000000, 3));
  ASSERT_TRUE(Rewrite(directory.descriptor, reason)) << reason;
  EXPECT_NE(ReadFile(place / "index.html").find("report-20261206-120002-7-3.html"),
            std::string::npos);
  std::vector<std::string> names = Entries(place.Path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "report-20261206-120000-7-1.html",
                                             "report-20261206-120001-7-2.html",
                                             "report-20261206-120002-7-3.html", "target.html"}));

  TemporaryDirectory other;
  ASSERT_EQ(mkdir((other / "index.html").c_str(), 0700), 0);
  const OpenedDirectory blocked(other.Path());
  EXPECT_FALSE(Rewrite(blocked.descriptor, reason));
  EXPECT_STRNE(reason, "");
  EXPECT_EQ(Entries(other.Path()), std::vector<std::string>{"index.html"});
}
