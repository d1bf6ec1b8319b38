#pragma once

// The finite-element problem fem_client sends, kept here independently of the client, with a
// writer for FEM command streams (to build the expected stream and bad variants of it) and the
// assembled system with its exact solution.

#include <string>
#include <vector>

#include "Wire/FemProtocol.h"

using namespace kestrolin;

namespace FemTestProblem
{
const int nodeCount = 17;
const int elementCount = 21;
const int nodesPerElement = 3;

// Node numbers of element e (1-based) and its full 3 x 3 matrix row by row.
std::vector<int> ElementNodes(int e);
std::vector<double> ElementMatrix(int e);
std::vector<int> Connectivity(); // all elements in order
std::vector<double> Solution();      // 273 at nodes 14 and 16
std::vector<double> RightHandSide(); // 0.000281733 at nodes 1, 2, 7, 8, 11, 12, 15, 17
std::vector<unsigned char> FixedNodes();

// Dense N x N matrix: the element matrices added through the connectivity.
std::vector<std::vector<double>> AssembledMatrix();
// The assembled system solved densely, fixed nodes taking their prescribed values; with the
// problem's loads, or with `loads`.
std::vector<double> ExactSolution();
std::vector<double> ExactSolution(const std::vector<double>& loads);
}

// Builds a FEM command stream field by field (int32 and float64 fields, little-endian).
class FemStream
{
public:
  FemStream& Code(int code); // any code byte, valid or not
  FemStream& Code(Wire::FemCommand command) { return Code(static_cast<int>(command)); }
  FemStream& Int(int value);
  FemStream& Doubles(const std::vector<double>& values);
  FemStream& Flags(const std::vector<unsigned char>& flags);
  FemStream& Mesh(int n, int e, int third, int k, int fifth, const std::vector<int>& connectivity);
  FemStream& ElementMatrix(int e, const std::vector<double>& matrix);
  const std::string& Bytes() const { return bytes; }

  // The stream fem_client writes up to and including FemSolve, built from the table.
  static FemStream Client();
  // Parts of the client stream, to assemble variants.
  static FemStream ClientMesh();
  static FemStream ClientElementMatrices();
  static FemStream ClientNodeVectors();

  FemStream& Append(const FemStream& other);

private:
  std::string bytes;
};
