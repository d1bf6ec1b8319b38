#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "Basic/AffinityCpus.h"

#include <errno.h>
#include <sched.h>
#include <unistd.h>

namespace kestrolin
{
int AffinityCpuCount()
{
  // The kernel refuses a mask smaller than its own with EINVAL: double it until it fits.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 22); cpus *= 2)
  {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr)
      break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0)
    {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return count > 0 ? count : 1;
    }
    const int error = errno;
    CPU_FREE(set);
    if (error != EINVAL)
      break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}
}
