#include "File/File.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "File/NamedPipe.h"
#include "File/PipeDirectory.h"
#include "Wire/Fifo.h"

namespace kestrolin
{
#ifndef F_SETPIPE_SZ
#define F_SETPIPE_SZ 1031
#endif

namespace
{
// Pipe buffer the server asks for, in both directions: 640 KiB.
const int pipeBufferBytes = 655360;
// Stream buffer of the data pipe: many small commands are read from it, and one refill can take
// all that the pipe holds.
const size_t dataStreamBufferBytes = 1 << 20;

int OpenFlags(int mode)
{
  if (mode == 1)
    return O_RDONLY;
  if (mode == 2)
    return O_WRONLY;
  return O_RDWR;
}

const char* StreamMode(int mode)
{
  if (mode == 1)
    return "rb";
  if (mode == 2)
    return "wb";
  return "w+b";
}
}

void File::Open(const char* path)
{
  stream = fopen(path, "rb");
  if (stream == nullptr)
  {
    TRACE("Throw: File::exception_open", "File::Open");
    throw ExceptionOpen();
  }
}

String File::NamedPipe(const char* name, int mode, PipeSetUp* setUp, int section)
{
  char path[PATH_MAX];
  PipePath(name, path, sizeof path);
  if (setUp != nullptr && setUp->abandoned)
    return String(path); // the other section failed: nothing to wait for
  if (!CreateFifo(path))
  {
    if (setUp != nullptr)
      snprintf(setUp->failures[section], sizeof setUp->failures[section],
               "[Error] Pipe %s cannot be created: %s", path,
               errno == EBUSY    ? "another server holds it"
               : errno == EEXIST ? "something that is not a FIFO is in the way"
                                 : strerror(errno));
    TRACE("Throw: File::exception_create", "File::NamedPipe");
    throw ExceptionCreate();
  }
  if (setUp != nullptr)
  {
    strcpy(setUp->paths[section], path);
    setUp->created[section] = true;
    if (!setUp->AwaitBothCreated(section))
      return String(path);
  }
  int descriptor = Wire::ConnectFifo(path, OpenFlags(mode));
  if (descriptor < 0)
  {
    if (setUp != nullptr)
      snprintf(setUp->failures[section], sizeof setUp->failures[section],
               "[Error] Pipe %s cannot be opened: %s", path, strerror(errno));
    TRACE("Throw: File::exception_create", "File::NamedPipe");
    throw ExceptionCreate();
  }
  if (setUp != nullptr && setUp->abandoned)
  {
    close(descriptor); // opened by the failing section, not by a client
    return String(path);
  }
  fcntl(descriptor, F_SETPIPE_SZ, pipeBufferBytes); // a refusal is not fatal
  stream = fdopen(descriptor, StreamMode(mode));
  if (stream == nullptr)
  {
    TRACE("Throw: File::exception_open", "File::NamedPipe");
    throw ExceptionOpen();
  }
  // Solutions go out unbuffered, one write per block, so a closed result pipe fails the write.
  if (mode == 2)
    setvbuf(stream, nullptr, _IONBF, 0);
  else
    setvbuf(stream, nullptr, _IOFBF, dataStreamBufferBytes);
  return String(path);
}

void File::Close()
{
  if (stream != nullptr)
    fclose(stream);
  stream = nullptr;
}

void File::Flush()
{
  if (fflush(stream) != 0)
  {
    TRACE("Throw: File::exception_flush", "File::Flush");
    throw ExceptionFlush();
  }
}

char File::Read()
{
  int c = getc_unlocked(stream);
  if (c == EOF)
  {
    TRACE("Throw: File::exception_eof", "File::Read");
    throw ExceptionEOF();
  }
  return static_cast<char>(c);
}

void File::Read(char* buffer, int width)
{
  char format[32];
  snprintf(format, sizeof format, "%%%is", width);
  if (fscanf(stream, format, buffer) != 1)
  {
    if (feof(stream))
    {
      TRACE("Throw: File::exception_eof", "File::Read");
      throw ExceptionEOF();
    }
    TRACE("Throw: File::exception_read", "File::Read");
    throw ExceptionRead();
  }
}

// Blank space, then any number of lines starting with c. A comment line directly following
// another one must start with c in its first column: blank space is skipped only once.
void File::SkipComments(char c)
{
  if (fscanf(stream, "%*[ \t\r\n]") == EOF)
    return;
  char comment[] = "%1[ ]";
  comment[3] = c;
  char found[2];
  // One character equal to c starts a comment; the rest of its line and the line breaks that end
  // it are skipped. When c is directly followed by a line break nothing is skipped, and the next
  // round stops at that line break.
  while (fscanf(stream, comment, found) == 1)
    if (fscanf(stream, "%*[^\r\n]%*[\r\n]") == EOF)
      return;
}
}
