/*
 * Writes one HTML page per solve while reports are on. Prepare must succeed first: it fills the
 * directory and sets the flag that Write tests. Write then numbers the report, opens the directory
 * afresh, creates the page and rewrites the index, logging a warning where a step fails.
 */
#include "Server/Report.h"

#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <string>

#include "Basic/Log.h"
#include "Server/OutputDirectory.h"
#include "Server/ReportFiles.h"
#include "Server/ReportIndex.h"

namespace kestrolin
{
namespace Report
{
namespace
{
// State of the whole process, with no locking; directory is meaningful only while enabled is true.
bool enabled = false;
char directory[PATH_MAX];
long reports = 0;

const OutputDirectory::Output output{directoryVariable, "Report", "reports"};

// The descriptor of an opened directory, closed when it goes.
struct OpenedDirectory
{
  int descriptor;
  // Skips the -1 of a refused directory; otherwise closes on every way out of Write.
  ~OpenedDirectory()
  {
    if (descriptor >= 0)
      close(descriptor);
  }
};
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
  // The counter is kept, so numbering continues if Prepare turns reports on again.
  enabled = false;
}

void Write(PageInput& input, std::chrono::steady_clock::time_point start)
{
  if (!enabled)
    return;
  // Counted before any step can fail, so a failed report leaves a gap and its number is not used
  // again.
  input.solveNumber = ++reports;
  char path[PATH_MAX];
  if (!OutputDirectory::StampedPath(directory, "report", input.solveNumber, ".html", path,
                                    sizeof path))
  {
    Log(1, "[Warning] Report of solve %ld cannot be written: the path of its file is too long",
        input.solveNumber);
    return;
  }
  // Checked again: the directory may have changed since the server started. The file is made in
  // the directory as opened and checked, whatever its path names by then.
  const char* reason = "";
  const OpenedDirectory opened{OutputDirectory::OpenChecked(directory, reason)};
  if (opened.descriptor < 0)
  {
    Log(1, "[Warning] Report %s cannot be written: the directory is refused (%s)", path, reason);
    return;
  }
  try
  {
    // The whole page is held in memory before its file is created, so running out of memory here
    // leaves no partial file.
    const std::string page = ReportPage::Html(input);
    if (!ReportFiles::WriteNew(opened.descriptor, OutputDirectory::FileName(path), page, reason))
    {
      Log(1, "[Warning] Report %s cannot be written (%s)", path, reason);
      return;
    }
    // Comes after the page so the index can list it. A failure here only warns: the page stays and
    // its line is still logged.
    if (!ReportIndex::Rewrite(opened.descriptor, reason))
      Log(1, "[Warning] The index of the reports, %s/%s, cannot be written (%s)", directory,
          ReportIndex::fileName, reason);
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
