#pragma once

#include <vector>

// What the FEM client has sent so far. Node and element numbers are 1-based on the wire; the
// vectors here are 0-based.
struct FemModel
{
  int nodeCount = 0;       // N; 0 until FemMesh
  int elementCount = 0;    // E
  int nodesPerElement = 0; // K
  std::vector<int> connectivity;                    // E x K node numbers (1..N), element by element
  std::vector<std::vector<double>> elementMatrices; // per element K x K row by row; empty until sent
  std::vector<double> solution;                     // N: prescribed values and initial guess
  std::vector<double> rightHandSide;                // N
  std::vector<unsigned char> fixed;                 // N: nonzero for a prescribed node

  bool HasMesh() const { return nodeCount > 0; }
};
