/*
 * Collects formatted text in memory and writes it out when the buffer is full, holding back the
 * first write error until Finish raises it. Overwrite works on the path itself; the other two
 * kinds fill a file the object made, which the destructor removes unless Publish was reached.
 * Callers print, then call Finish, then Publish.
 */
#include "OutputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Wire/ToolError.h"

using namespace kestrolin;

namespace
{
const size_t bufferBytes = 1 << 16;
}

OutputFile::OutputFile(const std::string& path, Creation creation)
  : path(path), creation(creation), buffer(bufferBytes)
{
  switch (creation)
  {
  case Creation::Overwrite:
    descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0)
      Fail("cannot be written", errno);
    // Leaves with `made` empty, so the destructor never removes an overwritten file, and without
    // the change of mode below.
    return;
  case Creation::New:
    descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0 && errno == EEXIST)
      throw Wire::ToolError(path + " exists already: nothing is written; choose another " +
                            "PREFIX, or give --force to replace it (a symbolic link is replaced " +
                            "itself, never followed)");
    if (descriptor < 0)
      Fail("cannot be created", errno);
    made = path;
    break;
  case Creation::Replace:
  {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      throw Wire::ToolError(path + " is a directory: it cannot be replaced by a file");
    // Beside the target, because rename cannot cross file systems.
    std::string temporary = path + ".new-XXXXXX";
    descriptor = mkostemp(&temporary[0], O_CLOEXEC);
    if (descriptor < 0)
      Fail("cannot be written", errno);
    made = temporary;
    break;
  }
  }
  fchmod(descriptor, 0600); // the mode passed through the umask
}

OutputFile::~OutputFile()
{
  if (descriptor >= 0)
    close(descriptor);
  if (!published && !made.empty())
    unlink(made.c_str());
}

void OutputFile::Print(const char* format, ...)
{
  // The second round formats again after Drain has made room; va_start is repeated because
  // vsnprintf uses up the argument list.
  for (int attempt = 0; attempt < 2; ++attempt)
  {
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(buffer.data() + used, buffer.size() - used, format, arguments);
    va_end(arguments);
    if (length < 0)
      return;
    // Strictly less, as vsnprintf also needs a byte for the closing zero: with 10 bytes left, 9
    // characters fit and 10 do not.
    if (used + static_cast<size_t>(length) < buffer.size())
    {
      used += static_cast<size_t>(length);
      return;
    }
    Drain();
    if (static_cast<size_t>(length) >= buffer.size())
      buffer.resize(static_cast<size_t>(length) + 1);
  }
}

void OutputFile::Drain()
{
  const char* bytes = buffer.data();
  size_t count = used;
  // Emptied even after an error: later text is dropped.
  used = 0;
  while (count > 0 && error == 0)
  {
    const ssize_t written = write(descriptor, bytes, count);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
    {
      error = written < 0 ? errno : EIO;
      return;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

void OutputFile::Finish()
{
  Drain();
  // Cleared before anything can throw, so the destructor does not close it again.
  const int descriptorToClose = descriptor;
  descriptor = -1;
  const int closed = close(descriptorToClose);
  if (error == 0 && closed != 0)
    error = errno;
  if (error != 0)
    Fail("cannot be written", error);
}

void OutputFile::Publish()
{
  // If the rename fails, `published` stays false and the destructor removes the temporary file.
  if (creation == Creation::Replace && rename(made.c_str(), path.c_str()) != 0)
    Fail("cannot be replaced", errno);
  published = true;
}

void OutputFile::Fail(const std::string& what, int cause)
{
  throw Wire::ToolError(path + " " + what + " (" + strerror(cause) + ")");
}
