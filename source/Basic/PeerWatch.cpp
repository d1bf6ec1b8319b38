#include "Basic/PeerWatch.h"

#include <poll.h>
#include <time.h>

#include <atomic>

#include "Basic/Trace.h"

namespace kestrolin
{
namespace PeerWatch
{
namespace
{
std::atomic<int> watched{-1};
std::atomic<long long> nextLook{0};

// Milliseconds of the coarse monotonic clock.
long long Milliseconds()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
}

void Watch(int answerDescriptor)
{
  watched.store(answerDescriptor);
  nextLook.store(0);
}

void Check(const char* where)
{
  const int descriptor = watched.load(std::memory_order_relaxed);
  if (descriptor < 0)
    return;
  const long long now = Milliseconds();
  if (now < nextLook.load(std::memory_order_relaxed))
    return;
  nextLook.store(now + 50, std::memory_order_relaxed);
  // POLLERR: a FIFO whose readers have all closed; POLLHUP: a socket whose peer has closed. A
  // peer that only shut its sending side down still reads: no stop.
  pollfd request = {descriptor, 0, 0};
  if (poll(&request, 1, 0) == 1 && (request.revents & (POLLERR | POLLHUP)) != 0)
  {
    TRACE("Throw: PeerWatch::Gone", where);
    throw Gone();
  }
}
}
}
