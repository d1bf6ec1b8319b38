/*
 * Writes one HTML page per solve into a directory that is checked at start-up and again before
 * each file. Prepare must succeed first: it fills the shared directory and switches reports on,
 * and until then Write returns at once. Write then numbers the solve, builds the path, renders the
 * page in memory and stores it in one go, so a rendering failure leaves no file behind.
 */
#include "Server/Report.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <string>

#include "Basic/Log.h"
#include "Server/OutputDirectory.h"
#include "Wire/PipeDirectory.h"

namespace kestrolin
{
namespace Report
{
namespace
{
// The directory below is meaningful only while this is true.
bool enabled = false;
char directory[PATH_MAX];
long reports = 0;

const OutputDirectory::Output output{directoryVariable, "Report", "reports"};

// The whole page into a new file (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600); on failure the partial
// file is removed and the reason is in `reason`.
bool WriteFile(const char* path, const std::string& page, const char*& reason)
{
  const int file = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file < 0)
  {
    reason = strerror(errno);
    return false;
  }
  fchmod(file, 0600); // open's mode passed through the umask
  const char* bytes = page.data();
  size_t count = page.size();
  while (count > 0)
  {
    const ssize_t written = write(file, bytes, count);
    // A signal arrived before any byte was written, so the same bytes are tried again.
    if (written < 0 && errno == EINTR)
      continue;
    // A write of zero bytes counts as a failure too, otherwise the loop could spin forever.
    if (written <= 0)
    {
      // Taken before close and unlink, which may overwrite errno.
      reason = written < 0 ? strerror(errno) : "nothing written";
      close(file);
      unlink(path);
      return false;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  // Some file systems report a failed write only at close, so the file counts as written only
  // after this succeeds.
  if (close(file) != 0)
  {
    reason = strerror(errno);
    unlink(path);
    return false;
  }
  return true;
}
}

bool Prepare()
{
  enabled = OutputDirectory::Open(output, directory, sizeof directory);
  if (!enabled)
    return false;
  Log(1, "Reports: one per solve in %s", directory);
  return true;
}

bool Enabled()
{
  return enabled;
}

void Disable()
{
  enabled = false;
}

void Write(PageInput& input, std::chrono::steady_clock::time_point start)
{
  if (!enabled)
    return;
  // The number is used up before anything can fail, so a failed report leaves a gap and the next
  // file still carries its own solve's number.
  input.solveNumber = ++reports;
  char path[PATH_MAX];
  if (!OutputDirectory::StampedPath(directory, "report", input.solveNumber, ".html", path,
                                    sizeof path))
  {
    Log(1, "[Warning] Report of solve %ld cannot be written: the path of its file is too long",
        input.solveNumber);
    return;
  }
  // Checked again: the directory may have changed since the server started.
  const Wire::DirectoryCheck check = Wire::PreparePipeDirectory(directory);
  if (!check.Ready())
  {
    Log(1, "[Warning] Report %s cannot be written: the directory is refused (%s)", path,
        Wire::RefusalText(check));
    return;
  }
  const char* reason = "";
  // Building the page allocates strings; running out of memory here must cost the report and not
  // the solve.
  try
  {
    const std::string page = ReportPage::Html(input);
    if (!WriteFile(path, page, reason))
    {
      Log(1, "[Warning] Report %s cannot be written (%s)", path, reason);
      return;
    }
    const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Log(1, "Report: %s, %zu bytes, %.3f s", path, page.size(), seconds);
  }
  catch (std::bad_alloc&)
  {
    Log(1, "[Warning] Report %s cannot be written (out of memory)", path);
  }
}
}
}
