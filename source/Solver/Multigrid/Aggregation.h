#pragma once

#include "Solver/Multigrid/RowMatrix.h"

namespace kestrolin
{
namespace multigrid
{
// A node left out of every aggregate: it has no strong neighbour.
constexpr int kIsolated = -1;

// aggregate[i] := the aggregate of node i in 0 … count − 1 (kIsolated for a node without strong
// neighbours) by the greedy phases over the strength graph S, nodes in ascending order:
//  1. a node whose strong neighbourhood is wholly unaggregated forms an aggregate with it; on a
//     7-point stencil (the root and its neighbours with at most six strong neighbours each) the
//     aggregate then grows towards the 3 × 3 × 3 cube around the root by the free nodes coupled
//     to two of its nodes;
//  2. a node still free joins the phase-1 aggregate of its first strong neighbour that has one;
//  3. a node still free forms a new aggregate with its free strong neighbours.
// Deterministic, O(nnz(S)). Returns count. aggregate holds S.rows entries. Raises
// Memory::Exception.
int Aggregate(const RowMatrix& S, int* aggregate);
}
}
