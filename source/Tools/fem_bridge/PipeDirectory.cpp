/*
 * Turns the verdict of the shared directory check into an error message for the user. Ready
 * returns silently and the other verdicts listed throw, which ends start-up before the lock file
 * or a FIFO is made in the directory.
 */
#include "PipeDirectory.h"

#include "Wire/ToolError.h"
#include "Wire/PipeDirectory.h"

using namespace kestrolin;

void EnsurePipeDirectory(const std::string& directory)
{
  const Wire::DirectoryCheck check = Wire::PreparePipeDirectory(directory.c_str());
  // A new verdict needs its own case here, since leaving the switch returns to the caller just as
  // Ready does.
  switch (check.verdict)
  {
  case Wire::DirectoryVerdict::Ready:
    return;
  case Wire::DirectoryVerdict::CannotCreate:
    throw Wire::ToolError("cannot create the pipe directory " + directory + ": " +
                      Wire::RefusalText(check));
  case Wire::DirectoryVerdict::CannotInspect:
    throw Wire::ToolError("cannot inspect the pipe directory " + directory + ": " +
                      Wire::RefusalText(check));
  case Wire::DirectoryVerdict::SymbolicLink:
  case Wire::DirectoryVerdict::NotDirectory:
    throw Wire::ToolError("the pipe directory " + directory + " is not a directory (or is a symlink)");
  case Wire::DirectoryVerdict::NotOwned:
    throw Wire::ToolError("the pipe directory " + directory + " is not owned by this user");
  case Wire::DirectoryVerdict::OpenToOthers:
    throw Wire::ToolError("the pipe directory " + directory + " grants group or other access");
  }
}
