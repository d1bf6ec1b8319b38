#pragma once

// One end of a FIFO for tests that play a peer (a fake server), or a client's end of the server's
// socket: opened without blocking on the other side, read with a deadline, so a peer that never
// comes fails the test instead of hanging.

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
  // Connects to the Unix stream socket at `path` (blocking writes, reads with a deadline); false
  // when nobody listens there.
  bool ConnectSocket(const std::string& path);

  // Reads until `count` bytes, the end of the stream or the deadline; returns the bytes read.
  size_t Read(void* bytes, size_t count, double seconds = 10);
  // True when the stream ends (no writer left) within the deadline without further bytes.
  bool AtEnd(double seconds = 10);
  // True when no byte arrives and the stream does not end within `seconds`.
  bool Quiet(double seconds);
  bool Write(const void* bytes, size_t count);
  // A socket only: no more reading, so the peer's writes fail (EPIPE), as when a client closes
  // its result pipe.
  void StopReading();
  bool IsOpen() const { return descriptor >= 0; }
  void Close();

private:
  int descriptor = -1;
  bool socket = false;
};
