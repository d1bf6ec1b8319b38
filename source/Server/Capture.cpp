#include "Server/Capture.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "Basic/Log.h"
#include "Server/OutputDirectory.h"
#include "Server/Environment.h"

namespace kestrolin
{
namespace Capture
{
namespace
{
// Stream buffer of the capturing data stream, as large as the plain one's.
const size_t streamBufferBytes = 1 << 20;

bool enabled = false;
uint64_t limit = defaultLimit;
char directory[PATH_MAX];
long connections = 0;

// The one capturing stream of the process (the server serves one connection): fixed storage, so
// the read path allocates nothing.
struct Tee
{
  FILE* pipe;    // the plain data stream; only its descriptor is read
  int source;    // its descriptor
  int file;      // the capture file, -1 once capture has stopped
  uint64_t kept; // bytes in the file
  char path[PATH_MAX];
};
Tee tee;

void StopCapture()
{
  close(tee.file);
  tee.file = -1;
}

// Appends what was read to the file, up to the limit; write failures stop the capture, never the
// session.
void Keep(const char* bytes, size_t count)
{
  bool atLimit = false;
  if (count > limit - tee.kept)
  {
    count = static_cast<size_t>(limit - tee.kept);
    atLimit = true;
  }
  while (count > 0)
  {
    const ssize_t written = write(tee.file, bytes, count);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
    {
      Log(1, "[Warning] Capture file %s cannot be written (%s): capture stopped after %llu bytes",
          tee.path, written < 0 ? strerror(errno) : "nothing written",
          static_cast<unsigned long long>(tee.kept));
      StopCapture();
      return;
    }
    tee.kept += static_cast<uint64_t>(written);
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  if (atLimit)
  {
    Log(1, "Capture stopped at the limit of %llu bytes (%s): %s keeps the first %llu bytes",
        static_cast<unsigned long long>(limit), limitVariable, tee.path,
        static_cast<unsigned long long>(tee.kept));
    StopCapture();
  }
}

ssize_t ReadAndKeep(void*, char* buffer, size_t size)
{
  const ssize_t got = read(tee.source, buffer, size);
  if (got > 0 && tee.file >= 0)
    Keep(buffer, static_cast<size_t>(got));
  return got;
}

int CloseBoth(void*)
{
  if (tee.file >= 0)
    StopCapture();
  fclose(tee.pipe);
  return 0;
}

const OutputDirectory::Output output{directoryVariable, "Capture", "capture"};

void Refuse(const char* reason)
{
  OutputDirectory::WarnRefused(output, directory, reason);
}

}

bool Prepare()
{
  enabled = false;
  const char* chosen = getenv(directoryVariable);
  if (chosen == nullptr || *chosen == '\0')
    return false;
  // The limit first: a refused one leaves no directory behind.
  const char* limitText = getenv(limitVariable);
  limit = defaultLimit;
  if (limitText != nullptr && *limitText != '\0' && !ParseMemoryLimit(limitText, limit))
  {
    Log(1, "[Warning] %s \"%s\" is refused (give a positive byte count with an optional K, M or G "
           "suffix); the server goes on without capture",
        limitVariable, limitText);
    return false;
  }
  enabled = OutputDirectory::Open(output, directory, sizeof directory);
  return enabled;
}

void Start(File& dataPipe)
{
  if (!enabled)
    return;
  ++connections;
  tee.pipe = dataPipe.Stream();
  tee.source = fileno(tee.pipe);
  tee.kept = 0;
  tee.file = -1;
  if (!OutputDirectory::StampedPath(directory, "capture", connections, ".kcap", tee.path,
                                    sizeof tee.path))
  {
    Refuse("the path of a capture file is too long");
    return;
  }
  // Checked again: the directory may have changed while the server waited for its client. The
  // file is made in the directory as opened and checked, whatever its path names by then.
  const char* reason = "";
  const int opened = OutputDirectory::OpenChecked(directory, reason);
  if (opened < 0)
  {
    Refuse(reason);
    return;
  }
  const char* name = OutputDirectory::FileName(tee.path);
  tee.file = OutputDirectory::CreateFile(opened, name);
  if (tee.file < 0)
  {
    Log(1, "[Warning] Capture file %s cannot be created (%s); the server goes on without capture",
        tee.path, strerror(errno));
    close(opened);
    return;
  }
  cookie_io_functions_t functions = {ReadAndKeep, nullptr, nullptr, CloseBoth};
  FILE* stream = fopencookie(nullptr, "rb", functions);
  if (stream == nullptr)
  {
    Log(1, "[Warning] Capture file %s: no stream for it (%s); the server goes on without capture",
        tee.path, strerror(errno));
    close(tee.file);
    tee.file = -1;
    unlinkat(opened, name, 0);
    close(opened);
    return;
  }
  close(opened);
  setvbuf(stream, nullptr, _IOFBF, streamBufferBytes);
  dataPipe.Attach(stream);
  Log(1, "Capture: the data stream goes to %s (limit %llu bytes)", tee.path,
      static_cast<unsigned long long>(limit));
}
}
}
