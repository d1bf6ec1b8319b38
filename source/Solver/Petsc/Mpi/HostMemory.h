#pragma once

#include <stdint.h>

#include "Solver/Petsc/PetscRuntime.h"

namespace kestrolin
{
// The server's tracked heap as the module sees it, through the host the server lent it.
namespace HostMemory
{
void Set(const PetscHost* host);

// Counts `bytes` as held (the peak follows), or releases them.
void Count(uint64_t bytes);
void Uncount(uint64_t bytes);

// Whether the server's memory limit is set and the tracked heap holds more than it.
bool OverLimit();
}
}
