/*
 * Updates the server's heap counters through the lent host, so Set must come first.
 */
#include "Solver/Petsc/Mpi/HostMemory.h"

namespace kestrolin
{
namespace HostMemory
{
namespace
{
const PetscHost* lent = nullptr;
}

void Set(const PetscHost* host)
{
  lent = host;
}

void Count(uint64_t bytes)
{
  const uint64_t held = lent->allocated->fetch_add(bytes) + bytes;
  uint64_t seen = lent->peak->load();
  // A failed exchange reloads seen, so the loop ends once another thread records a higher peak.
  while (seen < held && !lent->peak->compare_exchange_weak(seen, held))
    ;
}

void Uncount(uint64_t bytes)
{
  lent->allocated->fetch_sub(bytes);
}

bool OverLimit()
{
  const uint64_t limit = lent->limit();
  return limit != 0 && lent->allocated->load() > limit;
}
}
}
