#include "Solver/Petsc/RowBlocks.h"

#include <stddef.h>

namespace kestrolin
{
std::vector<int> RowBlocks(const std::vector<int>& rowLengths, int parts)
{
  const int n = static_cast<int>(rowLengths.size());
  if (parts < 1)
    parts = 1;
  std::vector<int> offsets(static_cast<size_t>(parts) + 1, n);
  offsets[0] = 0;
  long double total = 0;
  for (int length : rowLengths)
    total += static_cast<long double>(length) + 1;
  // Boundary p (1 ≤ p < parts) goes after the row where the running weight is nearest to
  // p·total/parts; the weight before row i is `before`, after it `after`.
  int row = 0;
  long double before = 0;
  for (int p = 1; p < parts; ++p)
  {
    const long double share = total * p / parts;
    while (row < n)
    {
      const long double after = before + rowLengths[static_cast<size_t>(row)] + 1;
      if (after > share && share - before <= after - share)
        break; // the share lies nearer the start of this row: it opens the next block
      before = after;
      ++row;
      if (before >= share)
        break;
    }
    offsets[static_cast<size_t>(p)] = row;
  }
  return offsets;
}
}
