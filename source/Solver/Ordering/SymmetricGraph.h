#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// Adjacency graph of the pattern A + Aᵀ without self-loops or repeated neighbours, 1-based: the
// neighbours of vertex i are adjacency[start[i] .. start[i + 1] − 1]; start has n + 1 entries.
// Rows may be unsorted, lack their diagonal or repeat a column. For a structurally symmetric
// matrix with sorted rows each vertex lists its neighbours in the row's stored order. The
// adjacency vector may be longer than the graph needs (start[n + 1] − 1 entries are used).
void BuildSymmetricGraph(const CSRMatrix<double>& matrix, Vector<int>& start, Vector<int>& adjacency);
}
