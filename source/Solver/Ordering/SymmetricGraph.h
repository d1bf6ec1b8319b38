#pragma once

#include "Container/CSRMatrix.h"
#include "Container/SparseRows.h"
#include "Container/Vector.h"

namespace kestrolin
{
// Adjacency graph of the pattern A + Aᵀ without self-loops or repeated neighbours, 1-based: the
// neighbours of vertex i are adjacency[start[i] .. start[i + 1] − 1]; start has n + 1 entries.
// Rows may be unsorted, lack their diagonal or repeat a column. For a structurally symmetric
// matrix with sorted rows each vertex lists its neighbours in the row's stored order. The
// adjacency vector may be longer than the graph needs (start[n + 1] − 1 entries are used).
void BuildSymmetricGraph(const CSRMatrix<double>& matrix, Vector<int>& start, Vector<int>& adjacency);

// The same graph from 0-based rows, over `vertices` vertices: vertexOf[i] is the vertex row i
// belongs to (several rows may form one vertex; null: vertex i is row i). Without self-loops or
// repeated neighbours, 0-based: the neighbours of v are adjacency[start[v] .. start[v + 1] − 1].
void BuildSymmetricPattern(const SparseRows& A, const int* vertexOf, int vertices,
                           Vector<int>& start, Vector<int>& adjacency);
}
