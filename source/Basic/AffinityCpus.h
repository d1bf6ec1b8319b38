#pragma once

namespace kestrolin
{
// The number of CPUs in this process's affinity mask (the CPUs it may run on: taskset, cgroup
// cpusets), for masks of any size; at least 1. When the mask cannot be read, the CPUs online.
int AffinityCpuCount();
}
