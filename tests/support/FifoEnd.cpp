/*
 * Wraps one descriptor, a FIFO end or a connected socket, whose opening and reading are bounded by
 * deadlines on the monotonic clock. The open calls first drop the descriptor held before, so one
 * object can be reused. Reads wait in poll until data or a hang-up shows and then let read tell
 * the two apart, while writes go to a blocking descriptor and have no deadline.
 */
#include "FifoEnd.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "Wire/Socket.h"

namespace
{
double Seconds()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// Waits for input or hang-up; false on time-out.
bool WaitReadable(int descriptor, double deadline)
{
  while (true)
  {
    // Recomputed on each pass, so an interrupted poll does not extend the wait. The cast cuts
    // towards zero: with 0.4 ms left it gives 0, and poll still checks once without sleeping.
    int left = static_cast<int>((deadline - Seconds()) * 1000);
    if (left < 0)
      return false;
    pollfd request = {descriptor, POLLIN, 0};
    int ready = poll(&request, 1, left);
    if (ready > 0)
      return true;
    if (ready < 0 && errno != EINTR)
      return false;
  }
}
}

FifoEnd::~FifoEnd()
{
  Close();
}

bool FifoEnd::OpenRead(const std::string& path)
{
  Close();
  descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return descriptor >= 0;
}

bool FifoEnd::OpenWrite(const std::string& path, double seconds)
{
  Close();
  double deadline = Seconds() + seconds;
  while ((descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
  {
    // ENXIO means that no process has the FIFO open for reading yet; other errors, such as a
    // missing path, fail at once.
    if (errno != ENXIO || Seconds() > deadline)
      return false;
    usleep(2000);
  }
  // With O_NONBLOCK left on, a full pipe would give EAGAIN, which Write treats as failure.
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return true;
}

bool FifoEnd::ConnectSocket(const std::string& path)
{
  Close();
  descriptor = kestrolin::Wire::ConnectSocket(path.c_str());
  if (descriptor < 0)
    return false;
  socket = true;
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return true;
}

size_t FifoEnd::Read(void* bytes, size_t count, double seconds)
{
  double deadline = Seconds() + seconds;
  size_t received = 0;
  while (received < count && descriptor >= 0 && WaitReadable(descriptor, deadline))
  {
    ssize_t got = read(descriptor, static_cast<char*>(bytes) + received, count - received);
    if (got == 0)
      break;
    if (got < 0 && errno != EAGAIN && errno != EINTR)
      break;
    if (got > 0)
      received += got;
  }
  return received;
}

bool FifoEnd::AtEnd(double seconds)
{
  char byte;
  double deadline = Seconds() + seconds;
  // A wake-up without data or end (EAGAIN, EINTR) is waited through; data is not the end.
  while (descriptor >= 0 && WaitReadable(descriptor, deadline))
  {
    // A byte that arrives here is consumed and lost to a later Read.
    ssize_t got = read(descriptor, &byte, 1);
    if (got >= 0)
      return got == 0;
    if (errno == ECONNRESET)
      return true; // a socket the peer closed, or reset before it was served
    if (errno != EAGAIN && errno != EINTR)
      return false;
  }
  return false;
}

bool FifoEnd::Quiet(double seconds)
{
  // Hang-up also counts as readable, so an ended stream is not quiet; nothing is consumed.
  return descriptor >= 0 && !WaitReadable(descriptor, Seconds() + seconds);
}

bool FifoEnd::Write(const void* bytes, size_t count)
{
  size_t sent = 0;
  while (sent < count)
  {
    // A socket's peer that has gone fails the send instead of raising SIGPIPE.
    ssize_t written =
      socket ? send(descriptor, static_cast<const char*>(bytes) + sent, count - sent, MSG_NOSIGNAL)
             : write(descriptor, static_cast<const char*>(bytes) + sent, count - sent);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    // A write may take fewer bytes than asked; the loop continues after them.
    sent += written;
  }
  return true;
}

void FifoEnd::StopReading()
{
  if (socket)
    shutdown(descriptor, SHUT_RD);
}

void FifoEnd::Close()
{
  if (descriptor >= 0)
    close(descriptor);
  descriptor = -1;
  // Reset so that a FIFO opened next is written with write, since send works on sockets only.
  socket = false;
}
