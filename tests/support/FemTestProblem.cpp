/*
 * Holds a 21-element, 17-node problem as a table and derives from it the node vectors, the
 * assembled matrix and a dense reference solution. FemStream writes the same data as command
 * bytes: each method appends to one buffer and returns the stream, so calls chain in wire order.
 * Both sides read the one table, so the expected solution and the bytes sent describe the same
 * problem. Node and element numbers are 1-based throughout, and the vectors are indexed by number
 * − 1.
 */
#include "FemTestProblem.h"

#include "ServerProcess.h"
#include "Wire/Protocol.h"

using namespace kestrolin;

namespace
{
// One triangle with its symmetric matrix, of which only the upper half is stored; ElementMatrix
// fills in the rest.
struct Element
{
  int nodes[3];
  double upper[6]; // (1,1), (1,2), (1,3), (2,2), (2,3), (3,3)
};

// In every element each matrix row sums to zero up to rounding; the first row of element 1 is
// about 6.47e-5 − 2.62e-5 − 3.85e-5. A constant vector is thus mapped to almost nothing, and the
// assembled matrix is singular in effect until some node is fixed.
const Element elements[FemTestProblem::elementCount] = {
  // element 1
  {{3, 8, 5},
   {6.469985046832699e-05, -2.6213892626938322e-05, -3.848595784138865e-05,
    6.469985211989503e-05, -3.848595949295672e-05, 7.697191733434537e-05}},
  // element 2
  {{3, 5, 1},
   {0.0001194163, -6.485148122927382e-05, -5.456486242066925e-05,
    6.45189508652148e-05, 3.325303640590274e-07, 5.423233205661022e-05}},
  // element 3
  {{5, 8, 12},
   {6.451895257094714e-05, -6.485149636132207e-05, 3.3254379037494387e-07,
    0.0001194164, -5.4564874551608474e-05, 5.423233076123353e-05}},
  // element 4
  {{7, 2, 4},
   {6.469985716625922e-05, -2.621388855297807e-05, -3.848596861328115e-05,
    6.46998421207397e-05, -3.8485953567761646e-05, 7.69719221810428e-05}},
  // element 5
  {{7, 4, 11},
   {0.0001194164, -6.485150633095667e-05, -5.456486758385641e-05,
    6.451896177750054e-05, 3.3254455345613586e-07, 5.4232323030400286e-05}},
  // element 6
  {{4, 2, 1},
   {6.45189569333923e-05, -6.48514941667338e-05, 3.3253723334149865e-07,
    0.0001194164, -5.456486426006752e-05, 5.423232702672602e-05}},
  // element 7
  {{17, 16, 13},
   {6.469984898710208e-05, -2.6213890805761957e-05, -3.8485958181340134e-05,
    6.46998521253787e-05, -3.848596131961674e-05, 7.697191950095687e-05}},
  // element 8
  {{17, 13, 15},
   {0.0001194164, -6.485148599338585e-05, -5.4564874361501674e-05,
    6.45189470142682e-05, 3.3253897911763883e-07, 5.4232335382384034e-05}},
  // element 9
  {{13, 16, 14},
   {6.451896117354173e-05, -6.485149194055998e-05, 3.325307670182362e-07,
    0.0001194163, -5.456485416297107e-05, 5.4232323395952824e-05}},
  // element 10
  {{12, 15, 10},
   {6.46998421207397e-05, -2.621388855297807e-05, -3.8485953567761646e-05,
    6.469985716625922e-05, -3.848596861328115e-05, 7.69719221810428e-05}},
  // element 11
  {{10, 15, 13},
   {0.000118198, -6.485151303945007e-05, -5.3346449325098674e-05,
    6.518404531007587e-05, -3.3253227062582225e-07, 5.367898159572448e-05}},
  // element 12
  {{12, 10, 5},
   {6.518403795710942e-05, -6.485150435326954e-05, -3.325336038399027e-07,
    0.000118198, -5.334645406064676e-05, 5.367898766448668e-05}},
  // element 13
  {{14, 11, 9},
   {6.46998521253787e-05, -2.6213890805761964e-05, -3.848596131961673e-05,
    6.46998489871021e-05, -3.848595818134013e-05, 7.697191950095687e-05}},
  // element 14
  {{9, 11, 4},
   {0.0001181979, -6.485147928489555e-05, -5.3346442685054684e-05,
    6.518403054684353e-05, -3.325512619479694e-07, 5.367899394700266e-05}},
  // element 15
  {{14, 9, 13},
   {6.51840227075782e-05, -6.485149194055996e-05, -3.3253076701823625e-07,
    0.000118198, -5.334646942650078e-05, 5.3679000193519014e-05}},
  // element 16
  {{10, 13, 6},
   {6.443440609830937e-05, -2.555172698180902e-05, -3.888267911650036e-05,
    6.44344162378377e-05, -3.888268925602867e-05, 7.776536837252904e-05}},
  // element 17
  {{6, 13, 9},
   {7.674065180487554e-05, -3.958314705149112e-05, -3.715750475338442e-05,
    6.601101244492632e-05, -2.6427865393435195e-05, 6.35853701468196e-05}},
  // element 18
  {{10, 6, 5},
   {6.60109990967375e-05, -3.9583145859760614e-05, -2.642785323697689e-05,
    7.674066589349464e-05, -3.715752003373403e-05, 6.358537327071093e-05}},
  // element 19
  {{6, 9, 4},
   {7.493293330963167e-05, -3.845038346428236e-05, -3.6482549845349306e-05,
    6.642385876990637e-05, -2.7973475305623986e-05, 6.445602515097328e-05}},
  // element 20
  {{5, 6, 4},
   {6.047578468248377e-05, -6.755166003799574e-05, 7.07587535551196e-06,
    0.0001333117, -6.576003499896828e-05, 5.8684159643456314e-05}},
  // element 21
  {{1, 5, 4},
   {7.183945385144422e-05, -3.59197287418744e-05, -3.591972510956979e-05,
    6.666433619632798e-05, -3.0744607454453576e-05, 6.666433256402338e-05}},
};

// The two lists share no node, so replacing the right-hand side at the fixed nodes discards none
// of the problem's own loads.
const int fixedNodes[] = {14, 16};
const int loadedNodes[] = {1, 2, 7, 8, 11, 12, 15, 17};
}

// e runs from 1 to elementCount and is used as an index without a check.
std::vector<int> FemTestProblem::ElementNodes(int e)
{
  const int* nodes = elements[e - 1].nodes;
  return {nodes[0], nodes[1], nodes[2]};
}

// Expands the six stored values to nine: u[1], u[2] and u[4] each appear twice, on both sides of
// the diagonal, so the result is exactly symmetric.
std::vector<double> FemTestProblem::ElementMatrix(int e)
{
  const double* u = elements[e - 1].upper;
  return {u[0], u[1], u[2], u[1], u[3], u[4], u[2], u[4], u[5]};
}

std::vector<int> FemTestProblem::Connectivity()
{
  std::vector<int> connectivity;
  for (int e = 1; e <= elementCount; ++e)
    for (int node : ElementNodes(e))
      connectivity.push_back(node);
  return connectivity;
}

// Free nodes get 0.0. ExactSolution reads only the entries at fixed nodes, where they are the
// prescribed values.
std::vector<double> FemTestProblem::Solution()
{
  std::vector<double> x(nodeCount, 0.0);
  for (int node : fixedNodes)
    x[node - 1] = 273.0;
  return x;
}

std::vector<double> FemTestProblem::RightHandSide()
{
  std::vector<double> b(nodeCount, 0.0);
  for (int node : loadedNodes)
    b[node - 1] = 0.000281733;
  return b;
}

// One byte per node rather than vector<bool>, whose packed bits would have no byte array for
// FemStream::Flags to copy.
std::vector<unsigned char> FemTestProblem::FixedNodes()
{
  std::vector<unsigned char> fixed(nodeCount, 0);
  for (int node : fixedNodes)
    fixed[node - 1] = 1;
  return fixed;
}

std::vector<std::vector<double>> FemTestProblem::AssembledMatrix()
{
  std::vector<std::vector<double>> a(nodeCount, std::vector<double>(nodeCount, 0.0));
  for (int e = 1; e <= elementCount; ++e)
  {
    std::vector<int> nodes = ElementNodes(e);
    std::vector<double> matrix = ElementMatrix(e);
    // Local pair (i, j) adds to the global pair of its nodes. For element 1 with nodes 3, 8, 5,
    // the value at local (0, 1) goes to a[2][7]; entries of elements sharing an edge add up there.
    for (int i = 0; i < nodesPerElement; ++i)
      for (int j = 0; j < nodesPerElement; ++j)
        a[nodes[i] - 1][nodes[j] - 1] += matrix[i * nodesPerElement + j];
  }
  return a;
}

// Fixed rows become identity rows with the prescribed value on the right.
std::vector<double> FemTestProblem::ExactSolution()
{
  return ExactSolution(RightHandSide());
}

// Solves for any loads of nodeCount values, but those at fixed nodes are overwritten and have no
// effect.
std::vector<double> FemTestProblem::ExactSolution(const std::vector<double>& loads)
{
  std::vector<std::vector<double>> a = AssembledMatrix();
  std::vector<double> b = loads;
  std::vector<double> x = Solution();
  std::vector<unsigned char> fixed = FixedNodes();
  for (int i = 0; i < nodeCount; ++i)
    if (fixed[i])
    {
      // Only the row is replaced. The fixed node's column stays in the free rows, which is how its
      // value of 273 reaches the other equations; the matrix handed to DenseSolve is therefore no
      // longer symmetric.
      a[i].assign(nodeCount, 0.0);
      a[i][i] = 1.0;
      b[i] = x[i];
    }
  return DenseSolve(a, b);
}

// Keeps only the low eight bits, so 300 would go out as 44.
FemStream& FemStream::Code(int code)
{
  bytes.push_back(static_cast<char>(code));
  return *this;
}

FemStream& FemStream::Int(int value)
{
  Wire::BufferEncoder(bytes).Int32(value);
  return *this;
}

FemStream& FemStream::Doubles(const std::vector<double>& values)
{
  Wire::BufferEncoder(bytes).Float64s(values.data(), values.size());
  return *this;
}

// The flags go out as raw bytes with no count in front, so the receiver has to know how many to
// expect.
FemStream& FemStream::Flags(const std::vector<unsigned char>& flags)
{
  bytes.append(reinterpret_cast<const char*>(flags.data()), flags.size());
  return *this;
}

// The header integers are written as given and never compared with the connectivity, so a caller
// can produce a stream whose counts disagree with its data.
FemStream& FemStream::Mesh(int n, int e, int third, int k, int fifth,
                           const std::vector<int>& connectivity)
{
  Code(Wire::FemCommand::Mesh).Int(n).Int(e).Int(third).Int(k).Int(fifth);
  for (int node : connectivity)
    Int(node);
  return *this;
}

// Neither e nor the size of the matrix is checked, which leaves room for malformed commands.
FemStream& FemStream::ElementMatrix(int e, const std::vector<double>& matrix)
{
  return Code(Wire::FemCommand::ElementMatrix).Int(e).Doubles(matrix);
}

FemStream& FemStream::Append(const FemStream& other)
{
  bytes += other.bytes;
  return *this;
}

// Writes 5 header integers and 21 · 3 = 63 node numbers after the command code.
FemStream FemStream::ClientMesh()
{
  using namespace FemTestProblem;
  return FemStream().Mesh(nodeCount, elementCount, 2, nodesPerElement, 1, Connectivity());
}

FemStream FemStream::ClientElementMatrices()
{
  FemStream stream;
  for (int e = 1; e <= FemTestProblem::elementCount; ++e)
    stream.ElementMatrix(e, FemTestProblem::ElementMatrix(e));
  return stream;
}

// Each vector follows its own command code, so a variant can leave out or reorder whole commands
// without disturbing the rest.
FemStream FemStream::ClientNodeVectors()
{
  using namespace FemTestProblem;
  return FemStream()
    .Code(Wire::FemCommand::Solution).Doubles(Solution())
    .Code(Wire::FemCommand::RightHandSide).Doubles(RightHandSide())
    .Code(Wire::FemCommand::FixedNodes).Flags(FixedNodes());
}

// The mesh goes first because it carries the counts that size everything after it, and the solver
// is built only once all data is in. The chain yields a reference to the temporary from
// ClientMesh; returning by value copies its bytes before that temporary is destroyed.
FemStream FemStream::Client()
{
  return ClientMesh()
    .Append(ClientElementMatrices())
    .Append(ClientNodeVectors())
    .Code(Wire::FemCommand::BuildSolver)
    .Code(Wire::FemCommand::Solve);
}
