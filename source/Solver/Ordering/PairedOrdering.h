#pragma once

#include "Container/SparseRows.h"

namespace kestrolin
{
// The ordering a FindPairedOrdering chose.
enum class OrderingMethod
{
  MinimumDegree,     // approximate minimum degree (AMD)
  NestedDissection   // METIS
};

// Fill-reducing ordering of the pattern of A + Aᵀ, 0-based: position k of the new order holds
// vertex order[k], and position[order[k]] = k. Approximate minimum degree first; when the
// factorization it predicts costs more flops than 2·10⁴ per entry of the graph (3D meshes, where
// nested dissection saves far more than it costs), METIS nested dissection instead. The choice
// depends on the pattern only. With partner (may be null; partner[i] = j ≥ 0 pairs i with j,
// partner[j] = i), each pair is ordered as one vertex and its two members come out adjacent,
// the lower one first.
// `forced` (optional) skips the choice and uses that method.
OrderingMethod FindPairedOrdering(const SparseRows& A, const int* partner, int* order,
                                  int* position, const OrderingMethod* forced = nullptr);

// The ordering of B, the rows of A moved so that row rowAt[q] stands at position q (rowAt from a
// matching: B's diagonal holds the matched entries), by FindPairedOrdering without pairs. The
// order applies to B's rows and columns alike, which keeps the matched entries on the diagonal.
OrderingMethod OrderMatchedRows(const SparseRows& A, const int* rowAt, int* order, int* position,
                                const OrderingMethod* forced = nullptr);
}
