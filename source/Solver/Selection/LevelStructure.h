#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// The level structure of a breadth-first search over the graph of A's free equations (an edge
// for every stored entry between two free equations), from a pseudo-peripheral equation of each
// connected part: its widest level and its depth. A level separates the graph, so the widest one
// tells how large the separators of a nested-dissection ordering are: about √n for a 2D mesh and
// n^(2/3) for a 3D one, and a direct factorization costs about the cube of its top separator.
struct LevelStructure
{
  int widest = 0; // free equations in the widest level
  int depth = 0;  // levels of the deepest part
};

// The level structure of A's free equations, searched `group` consecutive equations at a time
// (the unknowns of a node, which share one pattern: Selection/NodeBlocks.h; group divides the
// rows), the edges of a group being those of its first free row. Two searches over A
// (Memory::Exception when there is no memory for their work arrays).
LevelStructure MeasureLevels(const CSRMatrix<double>& A, const Vector<bool>& fixed, int group = 1);
}
