#include "File/File.h"

#include <unistd.h>

namespace kestrolin
{
namespace
{
// Stream buffer of the data stream: many small commands are read from it, and one refill can take
// all that the pipe holds.
const size_t dataStreamBufferBytes = 1 << 20;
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

void File::Connect(int descriptor, int mode)
{
  stream = fdopen(descriptor, mode == 1 ? "rb" : "wb");
  if (stream == nullptr)
  {
    close(descriptor);
    TRACE("Throw: File::exception_open", "File::Connect");
    throw ExceptionOpen();
  }
  if (mode == 2)
    setvbuf(stream, nullptr, _IONBF, 0);
  else
    setvbuf(stream, nullptr, _IOFBF, dataStreamBufferBytes);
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
