#pragma once

#include <stddef.h>
#include <stdio.h>

#include "Basic/Exception.h"
#include "Basic/String.h"
#include "Basic/Trace.h"

namespace kestrolin
{
// Thin wrapper of one buffered standard stream: the parameters file, one direction of the
// client's connection (a FIFO, or the socket), or any stream handed over with Attach. Every failure is traced and raised as one of the nested exceptions.
// The destructor does not close the stream; only Close does.
class File
{
public:
  class ExceptionOpen : public Exception
  {
  };
  class ExceptionCreate : public Exception
  {
  };
  class ExceptionFlush : public Exception
  {
  };
  class ExceptionFormat : public Exception
  {
  };
  class ExceptionEOF : public Exception
  {
  };
  class ExceptionRead : public Exception
  {
  };
  class ExceptionWrite : public Exception
  {
  };

  File() : stream(nullptr) {}
  ~File() {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens path for binary reading.
  void Open(const char* path);

  // Attaches a stream to a connected descriptor (the server's end of a FIFO, or a descriptor of
  // the socket's connection), which the stream then owns: mode 1 the server reads, through a
  // large buffer; mode 2 it writes, unbuffered, so each block is one write and a client that has
  // gone fails it at once. ConnectPipes (File/NamedPipe.h) makes the descriptors.
  void Connect(int descriptor, int mode);

  // Uses an already open stream (tests, fuzzing, in-memory streams).
  void Attach(FILE* openStream) { stream = openStream; }
  FILE* Stream() const { return stream; }
  bool IsOpen() const { return stream != nullptr; }

  // Closes the stream; the result of the close is ignored.
  void Close();
  void Flush();

  // Writes `bytes` bytes as one block.
  void Write(const void* data, size_t bytes)
  {
    if (bytes > 0 && fwrite(data, bytes, 1, stream) != 1)
    {
      TRACE("Throw: File::exception_write", "File::Write");
      throw ExceptionWrite();
    }
  }

  // One byte; the end of the stream or a read error raises ExceptionEOF.
  char Read();

  // Reads `bytes` bytes as one block; a block of zero bytes reads nothing and succeeds (the
  // vectors of an empty system, an empty row).
  // Only the thread running the command loop reads a stream, so the unlocked calls are safe.
  void Read(void* data, size_t bytes)
  {
    if (bytes > 0 && fread_unlocked(data, bytes, 1, stream) != 1)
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

  // Scans one value: "%i" (a leading 0 is octal, 0x hexadecimal) or "%lf".
  void Read(int& value) { ScanValue("%i", &value); }
  void Read(double& value) { ScanValue("%lf", &value); }

  // Scans one word of at most width characters into buffer (width + 1 bytes).
  void Read(char* buffer, int width);

  // Skips blank space and lines that start with c (comment lines) before the next item.
  void SkipComments(char c);

private:
  template <class Value>
  void ScanValue(const char* format, Value* value)
  {
    if (fscanf(stream, format, value) != 1)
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

  FILE* stream;
};
}
