#pragma once

#include "Container/SparseRows.h"

namespace kestrolin
{
// Fill-reducing nested-dissection ordering (METIS) of the pattern of A + Aᵀ, 0-based: position k
// of the new order holds vertex order[k], and position[order[k]] = k. With partner (may be null;
// partner[i] = j ≥ 0 pairs i with j, partner[j] = i), each pair is ordered as one vertex of
// weight 2 and its two members come out adjacent, the lower one first.
void FindPairedOrdering(const SparseRows& A, const int* partner, int* order, int* position);
}
