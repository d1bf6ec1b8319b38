#include "PipeDirectory.h"

#include "BridgeError.h"
#include "Wire/PipeDirectory.h"

void EnsurePipeDirectory(const std::string& directory)
{
  const Wire::DirectoryCheck check = Wire::PreparePipeDirectory(directory.c_str());
  switch (check.verdict)
  {
  case Wire::DirectoryVerdict::Ready:
    return;
  case Wire::DirectoryVerdict::CannotCreate:
    throw BridgeError("cannot create the pipe directory " + directory + ": " +
                      Wire::RefusalText(check));
  case Wire::DirectoryVerdict::CannotInspect:
    throw BridgeError("cannot inspect the pipe directory " + directory + ": " +
                      Wire::RefusalText(check));
  case Wire::DirectoryVerdict::SymbolicLink:
  case Wire::DirectoryVerdict::NotDirectory:
    throw BridgeError("the pipe directory " + directory + " is not a directory (or is a symlink)");
  case Wire::DirectoryVerdict::NotOwned:
    throw BridgeError("the pipe directory " + directory + " is not owned by this user");
  case Wire::DirectoryVerdict::OpenToOthers:
    throw BridgeError("the pipe directory " + directory + " grants group or other access");
  }
}
