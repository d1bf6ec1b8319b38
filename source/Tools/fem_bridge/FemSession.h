#pragma once

#include <stdio.h>

#include "FemModel.h"
#include "FemReader.h"
#include "KestrolinClient.h"

// Serves one FEM client: reads its commands until FemStop and answers each FemSolve with the N
// node values, solved through Kestrolin. Anything it does not understand raises a kestrolin::Wire::ToolError.
//
// FEM commands (code, payload):
//   1 FemMesh           N, E, 2, K, 1 (int32), then E x K node numbers
//   3 FemElementMatrix  element number (1..E), K x K float64 row by row
//   5 FemSolution       N float64: prescribed values of fixed nodes, initial guess of the others
//   6 FemRightHandSide  N float64
//   7 FemFixedNodes     N flags
//   8 FemBuildSolver    assemble and let Kestrolin build its solver
//   9 FemSolve          answer N float64
//   0 FemStop
class FemSession
{
public:
  FemSession(FemReader& reader, FILE* result, KestrolinClient& kestrolin)
    : reader(reader), result(result), kestrolin(kestrolin)
  {
  }

  // Returns at FemStop (Kestrolin is not stopped here).
  void Run();

private:
  void ReadMesh();
  void ReadElementMatrix();
  std::vector<double> ReadNodeValues(const char* what);
  void BuildSolver();
  void Solve();
  void RequireMesh(const char* command) const;

  FemReader& reader;
  FILE* result;
  KestrolinClient& kestrolin;
  FemModel model;
  bool solverCurrent = false; // Kestrolin's solver was built from the model as it stands
};
