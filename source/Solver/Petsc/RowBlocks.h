#pragma once

#include <vector>

namespace kestrolin
{
// Splits rows 0..n−1 into `parts` contiguous blocks of about equal work, where row i weighs its
// nonzeros plus one (the row's vector entries): block p holds rows offsets[p] .. offsets[p+1]−1.
// Returns parts + 1 ascending offsets from 0 to n; blocks may be empty (more parts than rows, or
// a row heavier than a block's share). Each boundary lies at the row where the running weight
// comes nearest to its share, so the blocks do not depend on anything but the row lengths.
std::vector<int> RowBlocks(const std::vector<int>& rowLengths, int parts);
}
