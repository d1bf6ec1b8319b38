#pragma once

// The FEM protocol between fem_client and fem_bridge (header-only), on the FIFOs FEMData (commands
// in) and FEMResult (node values out) in the pipe directory. Fields as in Wire/Protocol.h: int32,
// float64 and one-byte flags, little-endian; node and element numbers are 1-based.
//
//   code  command            fields
//   0     FemStop            -
//   1     FemMesh            int32 N, E, 2, K, 1, then E x K int32 node numbers
//   3     FemElementMatrix   int32 element (1..E), K x K float64 row by row
//   5     FemSolution        N float64
//   6     FemRightHandSide   N float64
//   7     FemFixedNodes      N flags
//   8     FemBuildSolver     -
//   9     FemSolve           - ; answered with N float64 on FEMResult

#include <stdint.h>

namespace kestrolin
{
namespace Wire
{
enum class FemCommand : int8_t
{
  Stop = 0,
  Mesh = 1,
  ElementMatrix = 3,
  Solution = 5,
  RightHandSide = 6,
  FixedNodes = 7,
  BuildSolver = 8,
  Solve = 9
};

// The header values in the third and fifth place of FemMesh, the only ones defined.
const int femMeshHeaderThird = 2;
const int femMeshHeaderFifth = 1;

const char* const femDataPipe = "FEMData";
const char* const femResultPipe = "FEMResult";
// The bridge's lock file beside its FIFOs: one bridge per pipe directory.
const char* const femBridgeLock = "FEMBridge.lock";
}
}
