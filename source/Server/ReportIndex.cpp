#include "Server/ReportIndex.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <queue>

#include "Server/ReportFiles.h"

namespace kestrolin
{
namespace ReportIndex
{
namespace
{
// Reads the digits at `text` up to `stop` (at least one, at most 18) into `value`; the position
// after them, or null.
const char* Digits(const char* text, char stop, long long& value)
{
  value = 0;
  int count = 0;
  while (*text >= '0' && *text <= '9' && count < 18)
  {
    value = value * 10 + (*text - '0');
    ++text;
    ++count;
  }
  return count > 0 && *text == stop ? text : nullptr;
}

// Orders names oldest first, by their stamp, then solve number, then pid.
struct Candidate
{
  NameKey key;
  std::string name;
  bool operator>(const Candidate& other) const
  {
    if (key.stamp != other.key.stamp)
      return key.stamp > other.key.stamp;
    if (key.solve != other.key.solve)
      return key.solve > other.key.solve;
    return key.pid > other.key.pid;
  }
};

// The summary of the page `name` of the opened directory, when it is a regular file that carries
// one.
bool ReadEntry(int directory, const std::string& name, IndexEntry& entry)
{
  const int file =
    openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0)
    return false;
  struct stat info;
  char text[ReportPage::summaryBytes];
  size_t length = 0;
  if (fstat(file, &info) == 0 && S_ISREG(info.st_mode))
    while (length < sizeof text)
    {
      const ssize_t got = read(file, text + length, sizeof text - length);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      length += static_cast<size_t>(got);
    }
  close(file);
  entry.file = name;
  return length > 0 && ReportPage::ReadSummary(text, length, entry.summary);
}

// Takes the lock of the opened directory, waiting at most about a second for another server
// that holds it; false when it was not taken (the index is written all the same).
bool Lock(int directory)
{
  for (int attempt = 0; attempt < 100; ++attempt)
  {
    if (flock(directory, LOCK_EX | LOCK_NB) == 0)
      return true;
    if (errno != EWOULDBLOCK && errno != EINTR)
      return false;
    const struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

long long NowMicroseconds()
{
  return std::chrono::duration_cast<std::chrono::microseconds>(
           std::chrono::system_clock::now().time_since_epoch())
    .count();
}
}

bool ParseReportName(const char* name, NameKey& key)
{
  const char* const prefix = "report-";
  if (strncmp(name, prefix, strlen(prefix)) != 0)
    return false;
  const char* at = name + strlen(prefix);
  // yyyymmdd-hhmmss
  for (int k = 0; k < 15; ++k)
    if (k == 8 ? at[k] != '-' : !(at[k] >= '0' && at[k] <= '9'))
      return false;
  key.stamp.assign(at, 15);
  at += 15;
  if (*at != '-')
    return false;
  at = Digits(at + 1, '-', key.pid);
  if (at == nullptr)
    return false;
  at = Digits(at + 1, '.', key.solve);
  return at != nullptr && strcmp(at, ".html") == 0;
}

Listing ListReports(int directory, size_t most)
{
  Listing listing;
  // A descriptor of its own, so that the listing starts at the first entry.
  const int own = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0)
    return listing;
  DIR* entries = fdopendir(own);
  if (entries == nullptr)
  {
    close(own);
    return listing;
  }
  // The newest `most` names: a heap whose top is the oldest kept.
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<Candidate>> newest;
  while (const dirent* entry = readdir(entries))
  {
    Candidate candidate;
    if (!ParseReportName(entry->d_name, candidate.key))
      continue;
    ++listing.counts.pages;
    candidate.name = entry->d_name;
    newest.push(std::move(candidate));
    if (newest.size() > most)
      newest.pop();
  }
  closedir(entries);
  while (!newest.empty())
  {
    IndexEntry entry;
    if (ReadEntry(directory, newest.top().name, entry))
      listing.entries.push_back(std::move(entry));
    else
      ++listing.counts.skipped;
    newest.pop();
  }
  return listing;
}

bool Rewrite(int directory, const char*& reason, size_t most)
{
  const bool locked = Lock(directory);
  const Listing listing = ListReports(directory, most);
  const std::string page = ReportPage::IndexHtml(listing.entries, listing.counts,
                                                 NowMicroseconds());
  const bool written = ReportFiles::Replace(directory, fileName, page, reason);
  if (locked)
    flock(directory, LOCK_UN);
  return written;
}
}
}
