#pragma once

// One end of a FIFO for tests that play a peer (a fake server): opened without blocking on the
// other side, read with a deadline, so a peer that never comes fails the test instead of hanging.

#include <stddef.h>

#include <string>

class FifoEnd
{
public:
  FifoEnd() = default;
  ~FifoEnd();
  FifoEnd(const FifoEnd&) = delete;
  FifoEnd& operator=(const FifoEnd&) = delete;

  // Opens the read end at once. Open it before the writer opens its end: the end of the stream
  // (the writer closing) shows only to a reader that was there before the writer came.
  bool OpenRead(const std::string& path);
  // Opens the write end once a reader has the FIFO open; false on time-out.
  bool OpenWrite(const std::string& path, double seconds = 10);

  // Reads until `count` bytes, the end of the stream or the deadline; returns the bytes read.
  size_t Read(void* bytes, size_t count, double seconds = 10);
  // True when the stream ends (no writer left) within the deadline without further bytes.
  bool AtEnd(double seconds = 10);
  // True when no byte arrives and the stream does not end within `seconds`.
  bool Quiet(double seconds);
  bool Write(const void* bytes, size_t count);
  bool IsOpen() const { return descriptor >= 0; }
  void Close();

private:
  int descriptor = -1;
};
