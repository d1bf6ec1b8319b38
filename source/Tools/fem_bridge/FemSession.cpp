/*
 * Runs the FEM command loop: each command updates the model or triggers work on it, and the solver
 * is rebuilt only when the model has changed since the last build. The flag solverCurrent carries
 * that knowledge. Commands that alter the matrix, the solution vector or the fixed flags clear it,
 * BuildSolver sets it, and Solve builds first when it is clear. Errors leave Run as exceptions, so
 * the session does not resume after one.
 */
#include "FemSession.h"

#include <string>

#include "Assembly.h"
#include "Wire/ToolError.h"
#include "Wire/FemProtocol.h"
#include "Wire/Protocol.h"

using namespace kestrolin;

namespace
{
const int meshHeaderThird = Wire::femMeshHeaderThird;
const int meshHeaderFifth = Wire::femMeshHeaderFifth;

std::string Range(int last)
{
  return "1.." + std::to_string(last);
}
}

void FemSession::Run()
{
  int code;
  while (true)
  {
    // The end of the stream counts as an error even between commands; only a Stop command ends the
    // session normally.
    if (!reader.ReadCode(code))
      throw Wire::ToolError("the FEM data stream ended without FemStop");
    switch (static_cast<Wire::FemCommand>(code))
    {
    case Wire::FemCommand::Stop:
      return;
    case Wire::FemCommand::Mesh:
      ReadMesh();
      break;
    case Wire::FemCommand::ElementMatrix:
      ReadElementMatrix();
      break;
    case Wire::FemCommand::Solution:
      model.solution = ReadNodeValues("FemSolution");
      solverCurrent = false;
      break;
    case Wire::FemCommand::RightHandSide:
      // solverCurrent stays as it is, because the right-hand side is not part of the built solver
      // and Solve sends it each time.
      model.rightHandSide = ReadNodeValues("FemRightHandSide");
      break;
    case Wire::FemCommand::FixedNodes:
      RequireMesh("FemFixedNodes");
      model.fixed = reader.ReadBytes(model.nodeCount, "FemFixedNodes");
      solverCurrent = false;
      break;
    case Wire::FemCommand::BuildSolver:
      BuildSolver();
      break;
    case Wire::FemCommand::Solve:
      Solve();
      break;
    default:
      throw Wire::ToolError("unsupported FEM command code " + std::to_string(code));
    }
  }
}

void FemSession::RequireMesh(const char* command) const
{
  if (!model.HasMesh())
    throw Wire::ToolError(std::string(command) + " before FemMesh");
}

void FemSession::ReadMesh()
{
  int n = reader.ReadInt("the FemMesh header");
  int e = reader.ReadInt("the FemMesh header");
  int third = reader.ReadInt("the FemMesh header");
  int k = reader.ReadInt("the FemMesh header");
  int fifth = reader.ReadInt("the FemMesh header");
  if (n < 1 || e < 1)
    throw Wire::ToolError("FemMesh with " + std::to_string(n) + " nodes and " + std::to_string(e) +
                      " elements (both must be at least 1)");
  // An element cannot have more nodes than the mesh. The lower bound also makes k safe as the
  // divisor in the message below and keeps a received element matrix from being empty.
  if (k < 1 || k > n)
    throw Wire::ToolError("FemMesh with " + std::to_string(k) + " nodes per element (must lie in " +
                      Range(n) + ")");
  if (third != meshHeaderThird || fifth != meshHeaderFifth)
    throw Wire::ToolError("FemMesh header values " + std::to_string(third) + " and " +
                      std::to_string(fifth) + " are not supported (only " +
                      std::to_string(meshHeaderThird) + " and " + std::to_string(meshHeaderFifth) +
                      ")");
  // The mesh is read and checked in a local model, which replaces the old one only when it is
  // complete. The new model starts with empty solution, rightHandSide and fixed vectors, so the
  // client must send these again.
  FemModel mesh;
  mesh.nodeCount = n;
  mesh.elementCount = e;
  mesh.nodesPerElement = k;
  // The product is formed in 64 bits: 100000 elements of 30000 nodes give 3000000000, more than an
  // int holds.
  mesh.connectivity = reader.ReadInts(static_cast<int64_t>(e) * k, "the FemMesh connectivity");
  // Assembly uses these numbers as row and column positions, so each is checked here. The message
  // derives the element from the position: with k = 4, index 9 belongs to element 9 / 4 + 1 = 3.
  for (size_t i = 0; i < mesh.connectivity.size(); ++i)
    if (mesh.connectivity[i] < 1 || mesh.connectivity[i] > n)
      throw Wire::ToolError("node number " + std::to_string(mesh.connectivity[i]) + " of element " +
                        std::to_string(i / k + 1) + " is outside " + Range(n));
  // One empty matrix per element; empty means not yet received, which BuildSolver tests for.
  mesh.elementMatrices.resize(e);
  model = std::move(mesh);
  solverCurrent = false;
}

void FemSession::ReadElementMatrix()
{
  RequireMesh("FemElementMatrix");
  int e = reader.ReadInt("the FemElementMatrix element number");
  if (e < 1 || e > model.elementCount)
    throw Wire::ToolError("element number " + std::to_string(e) + " is outside " +
                      Range(model.elementCount));
  int64_t k = model.nodesPerElement;
  // A matrix sent again for the same element replaces the earlier one.
  model.elementMatrices[e - 1] = reader.ReadDoubles(k * k, "FemElementMatrix");
  solverCurrent = false;
}

std::vector<double> FemSession::ReadNodeValues(const char* what)
{
  RequireMesh(what);
  return reader.ReadDoubles(model.nodeCount, what);
}

// Node i is equation i. Fixed nodes become Kestrolin's fixed equations, and FemSolution is its
// solution vector: the prescribed values of the fixed nodes and the initial guess of the others.
void FemSession::BuildSolver()
{
  RequireMesh("FemBuildSolver");
  // Reports the lowest-numbered element whose matrix has not arrived.
  for (int e = 0; e < model.elementCount; ++e)
    if (model.elementMatrices[e].empty())
      throw Wire::ToolError("FemBuildSolver before the element matrix of element " +
                        std::to_string(e + 1));
  if (model.solution.empty())
    throw Wire::ToolError("FemBuildSolver before FemSolution");
  if (model.fixed.empty())
    throw Wire::ToolError("FemBuildSolver before FemFixedNodes");
  AssembledMatrix matrix = Assemble(model);
  // These calls only collect commands in the client's buffer; they go out when Solve flushes it. A
  // Kestrolin that has gone away therefore shows up at the next solve and not here.
  kestrolin.SetSize(model.nodeCount);
  for (int i = 0; i < model.nodeCount; ++i)
    kestrolin.SetRow(i + 1, matrix.columns[i], matrix.values[i]);
  kestrolin.SetSolution(model.solution);
  std::vector<unsigned char> flags(model.nodeCount);
  // The client may send any nonzero byte for a fixed node; Kestrolin gets exactly 0 or 1.
  for (int i = 0; i < model.nodeCount; ++i)
    flags[i] = model.fixed[i] != 0 ? 1 : 0;
  kestrolin.SetFixedEquations(flags);
  kestrolin.BuildSolver();
  // Set last, so an exception on the way leaves the solver marked as out of date.
  solverCurrent = true;
}

// The right-hand side goes with every Solve: Kestrolin's solver consumes it.
void FemSession::Solve()
{
  RequireMesh("FemSolve");
  if (model.rightHandSide.empty())
    throw Wire::ToolError("FemSolve before FemRightHandSide");
  // FemBuildSolver is thus optional before a solve.
  if (!solverCurrent)
    BuildSolver();
  kestrolin.SetRightHandSide(model.rightHandSide);
  std::vector<double> x = kestrolin.Solve(model.nodeCount);
  Wire::ToWire(x.data(), Wire::realBytes, x.size());
  // The flush matters because the client waits for this answer, which could otherwise stay in the
  // stdio buffer while Run blocks on the next command.
  if (fwrite(x.data(), sizeof(double), x.size(), result) != x.size() || fflush(result) != 0)
    throw Wire::ToolError("cannot write the answer to the FEM result pipe (the client went away)");
}
