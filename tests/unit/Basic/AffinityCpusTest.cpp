/*
 * Saves the process's CPU mask, narrows it to one and then two of its own CPUs, compares
 * AffinityCpuCount with the size of the mask in force, and restores the saved mask.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <gtest/gtest.h>

#include <sched.h>

#include <vector>

#include "Basic/AffinityCpus.h"

using namespace kestrolin;

// The count follows the process's own mask as it is narrowed to one CPU, then two, and back.
TEST(AffinityCpus, CountsTheCpusOfTheAffinityMask)
{
  cpu_set_t saved;
  CPU_ZERO(&saved);
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved))
      allowed.push_back(cpu);
  EXPECT_EQ(AffinityCpuCount(), static_cast<int>(allowed.size()));
  for (size_t count : {size_t(1), size_t(2)})
  {
    // With a single allowed CPU the two-CPU case is skipped, as allowed[size - 1 - k] would wrap
    // below index 0 at k = 1.
    if (allowed.size() < count)
      continue;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (size_t k = 0; k < count; ++k)
      CPU_SET(allowed[allowed.size() - 1 - k], &narrow);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
    EXPECT_EQ(AffinityCpuCount(), static_cast<int>(count));
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(AffinityCpuCount(), static_cast<int>(allowed.size()));
}
