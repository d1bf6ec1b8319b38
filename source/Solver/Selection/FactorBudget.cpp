#include "Solver/Selection/FactorBudget.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "Basic/Memory.h"

namespace kestrolin
{
namespace
{
// MemAvailable of /proc/meminfo in bytes; the physical memory when it cannot be read.
double MachineMemory()
{
  FILE* file = fopen("/proc/meminfo", "r");
  if (file != nullptr)
  {
    char line[256];
    unsigned long long kilobytes = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, file) != nullptr)
      found = sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1;
    fclose(file);
    if (found)
      return 1024.0 * static_cast<double>(kilobytes);
  }
  return static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
}
}

FactorBudget AvailableFactorBudget()
{
  FactorBudget budget;
  const double held = static_cast<double>(Memory::allocated.load());
  const uint64_t limit = Memory::Limit();
  // Memory the machine has available is not yet held by the server: only a limit counts the
  // server's own blocks.
  budget.bytes = limit != 0 ? static_cast<double>(limit) - held : MachineMemory();
  budget.flops = kMostFactorFlops;
  return budget;
}

std::string FactorOverBudget(const FrontalStatistics& figures, const FactorBudget& budget)
{
  char text[200];
  const double bytes = kFactorBytesPerEntry * static_cast<double>(figures.factorEntries);
  if (bytes > budget.bytes)
    snprintf(text, sizeof text, "its factors would take about %.3g bytes, more than the %.3g "
             "available", bytes, budget.bytes > 0 ? budget.bytes : 0.0);
  else if (figures.flops > budget.flops)
    snprintf(text, sizeof text, "its factorization would cost %.3g flops, more than the %.3g "
             "allowed", figures.flops, budget.flops);
  else
    return "";
  return text;
}
}
