#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <vector>

#include "ElasticitySystem.h"
#include "MultigridFixtures.h"
#include "PreconditionedCG.h"
#include "Solver/Multigrid/Hierarchy.h"
#include "Solver/Multigrid/Prolongator.h"

using namespace kestrolin;
using namespace kestrolin::multigrid;
using namespace kestrolin::multigrid::test;

namespace
{
// The 0-based row matrix of a system (rows sorted).
void FromSystem(const SparseSystem& system, RowMatrix& A)
{
  long long entries = 0;
  for (const auto& row : system.columns)
    entries += static_cast<long long>(row.size());
  A.Shape(system.n, system.n, entries);
  int p = 0;
  A.start.Data()[0] = 0;
  for (int i = 0; i < system.n; ++i)
  {
    for (size_t k = 0; k < system.columns[i].size(); ++k)
    {
      A.column.Data()[p] = system.columns[i][k] - 1;
      A.value.Data()[p++] = system.values[i][k];
    }
    A.start.Data()[i + 1] = p;
  }
}

// The rank of a dense matrix: elimination with complete pivoting, a pivot below 1e-10 times the
// largest entry counting as zero.
int Rank(Dense a)
{
  const int n = static_cast<int>(a.size());
  double largest = 0.0;
  for (const auto& row : a)
    for (double v : row)
      largest = std::max(largest, fabs(v));
  int rank = 0;
  for (int k = 0; k < n; ++k)
  {
    int pi = k, pj = k;
    for (int i = k; i < n; ++i)
      for (int j = k; j < n; ++j)
        if (fabs(a[i][j]) > fabs(a[pi][pj]))
        {
          pi = i;
          pj = j;
        }
    if (fabs(a[pi][pj]) <= 1e-10 * largest)
      break;
    std::swap(a[k], a[pi]);
    for (auto& row : a)
      std::swap(row[k], row[pj]);
    for (int i = k + 1; i < n; ++i)
    {
      const double f = a[i][k] / a[k][k];
      for (int j = k; j < n; ++j)
        a[i][j] -= f * a[k][j];
    }
    ++rank;
  }
  return rank;
}

double Largest(const std::vector<double>& v)
{
  double m = 0.0;
  for (double x : v)
    m = std::max(m, fabs(x));
  return m;
}

// The clamped, loaded system of a block: matrix and right-hand side without the clamped unknowns.
struct Clamped
{
  RowMatrix A;
  std::vector<double> b;
};

void ClampedBlock(int dimension, int nodes, Clamped& clamped)
{
  ElasticityBlock block;
  block.dimension = dimension;
  block.nodes = nodes;
  const ElasticitySystem system = AssembleElasticity(block);
  FromSystem(WithoutUnknowns(system.matrix, system.clamped), clamped.A);
  clamped.b = WithoutUnknowns(system.load, system.clamped);
}

// CG steps to 1e-8 preconditioned by a V-cycle on a hierarchy of the given block size and
// otherwise default options, built in `hierarchy` (limit + 1 when it takes longer).
int HierarchySteps(const RowMatrix& A, const std::vector<double>& b, int blockSize, int limit,
                   Hierarchy& hierarchy)
{
  HierarchyOptions options;
  options.coarsening.blockSize = blockSize;
  hierarchy.Build(1, A, options);
  VCycle cycle;
  cycle.Setup(hierarchy);
  std::vector<double> x;
  return PreconditionedCG(A, cycle, b, 1e-8, limit, x);
}

// CG steps to 1e-8 preconditioned by the diagonal.
int JacobiSteps(const RowMatrix& A, const std::vector<double>& b, int limit)
{
  std::vector<double> d(A.rows);
  Diagonal(1, A, d.data());
  std::vector<double> x;
  return PreconditionedCG(
    A,
    [&](const double* r, double* z) {
      for (int i = 0; i < A.rows; ++i)
        z[i] = r[i] / d[i];
    },
    b, 1e-8, limit, x);
}

// Every rigid-body mode of the element's corners is in the null space of its stiffness, which
// has no other: rank 8 − 3 in 2D, 24 − 6 in 3D; the stiffness is symmetric with a positive
// diagonal. For unit and non-unit material and size.
TEST(Elasticity, ElementStiffnessHasTheRigidBodyModesAsItsNullSpace)
{
  for (int dimension : {2, 3})
    for (double spacing : {1.0, 0.25})
    {
      ElasticityBlock block;
      block.dimension = dimension;
      block.spacing = spacing;
      block.young = spacing == 1.0 ? 1.0 : 210e3;
      block.poisson = spacing == 1.0 ? 0.3 : 0.45;
      const Dense K = ElementStiffness(block);
      const int corners = 1 << dimension, size = corners * dimension;
      ASSERT_EQ(static_cast<int>(K.size()), size);
      double largest = 0.0;
      for (int i = 0; i < size; ++i)
      {
        EXPECT_GT(K[i][i], 0.0);
        for (int j = 0; j < size; ++j)
        {
          largest = std::max(largest, fabs(K[i][j]));
          EXPECT_NEAR(K[i][j], K[j][i], 1e-14 * fabs(K[i][i]));
        }
      }
      std::vector<double> coordinates;
      for (int k = 0; k < corners; ++k)
        for (int a = 0; a < dimension; ++a)
          coordinates.push_back(((k >> a) & 1) * spacing + 0.5 * a);  // off the origin
      const auto modes = RigidBodyModes(dimension, coordinates);
      ASSERT_EQ(static_cast<int>(modes.size()), dimension == 2 ? 3 : 6);
      for (const auto& mode : modes)
      {
        std::vector<double> Km(size, 0.0);
        for (int i = 0; i < size; ++i)
          for (int j = 0; j < size; ++j)
            Km[i] += K[i][j] * mode[j];
        EXPECT_LT(Largest(Km), 1e-12 * largest * Largest(mode) * size)
          << dimension << "D, spacing " << spacing;
      }
      EXPECT_EQ(Rank(K), size - static_cast<int>(modes.size()))
        << dimension << "D, spacing " << spacing;
    }
}

// The assembled matrix of the free block has the rigid-body modes of all its nodes in its null
// space; with the unknowns of the clamped face taken out it is symmetric to the bit, and every row
// couples whole nodes.
TEST(Elasticity, AssembledMatrixHasTheRigidModesAndIsSymmetricWhenClamped)
{
  for (int dimension : {2, 3})
  {
    ElasticityBlock block;
    block.dimension = dimension;
    block.nodes = 5;
    const ElasticitySystem system = AssembleElasticity(block);
    const int nodes = dimension == 2 ? 25 : 125;
    ASSERT_EQ(system.matrix.n, nodes * dimension);
    int clamped = 0;
    for (bool c : system.clamped)
      clamped += c ? 1 : 0;
    EXPECT_EQ(clamped, (dimension == 2 ? 5 : 25) * dimension);
    for (const auto& mode : RigidBodyModes(dimension, system.coordinates))
      EXPECT_LT(Largest(system.matrix.Multiply(mode)), 1e-12 * Largest(mode)) << dimension << "D";
    RowMatrix A;
    FromSystem(WithoutUnknowns(system.matrix, system.clamped), A);
    EXPECT_EQ(A.rows, (nodes - (dimension == 2 ? 5 : 25)) * dimension);
    const Dense D = ToDense(A);
    for (int i = 0; i < A.rows; ++i)
      for (int j = 0; j < i; ++j)
        ASSERT_EQ(D[i][j], D[j][i]) << dimension << "D, " << i << ", " << j;
    // Unknowns c of one node couple to every unknown of their neighbours: blocks are full.
    for (int i = 0; i < A.rows; ++i)
      EXPECT_EQ((A.Start()[i + 1] - A.Start()[i]) % dimension, 0) << "row " << i;
  }
}

struct BlockCase
{
  int dimension;
  int nodes;
};

void PrintTo(const BlockCase& c, std::ostream* os)
{
  *os << c.dimension << "D, " << c.nodes << " nodes per side";
}

class ElasticityHierarchy : public ::testing::TestWithParam<BlockCase>
{
};

// CG with a V-cycle on a hierarchy of d unknowns per node reaches 1e-8 on the clamped block in
// far fewer steps than with one unknown per node (whose aggregates mix the displacement
// components), or than CG with Jacobi.
TEST_P(ElasticityHierarchy, BlockSizeOfTheNodeConvergesFastest)
{
  const int d = GetParam().dimension;
  Clamped system;
  ClampedBlock(d, GetParam().nodes, system);
  Hierarchy node, scalar;
  const int nodeSteps = HierarchySteps(system.A, system.b, d, 400, node);
  const int scalarSteps = HierarchySteps(system.A, system.b, 1, 400, scalar);
  const int jacobiSteps = JacobiSteps(system.A, system.b, 4000);
  ASSERT_GE(node.Levels(), 2);
  // The coarse levels keep whole nodes, and two threads build the same ones.
  HierarchyOptions options;
  options.coarsening.blockSize = d;
  Hierarchy two;
  two.Build(2, system.A, options);
  ASSERT_EQ(node.Levels(), two.Levels());
  for (int l = 0; l < node.Levels(); ++l)
  {
    EXPECT_EQ(node.Rows(l) % d, 0) << "level " << l;
    EXPECT_TRUE(Identical(node.Operator(l), two.Operator(l))) << "level " << l;
  }
  EXPECT_LE(nodeSteps, 30);
  EXPECT_LE(2 * nodeSteps, scalarSteps);
  EXPECT_LE(3 * nodeSteps, jacobiSteps);
  EXPECT_LE(jacobiSteps, 4000);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ElasticityHierarchy,
                         ::testing::Values(BlockCase{2, 40}, BlockCase{3, 12}),
                         [](const ::testing::TestParamInfo<BlockCase>& info) {
                           return std::to_string(info.param.dimension) + "D";
                         });

// bcsstk13 has 2003 unknowns, a prime: no block of two or more unknowns divides it, and block
// sizes 2 and 3 build the hierarchy of block size 1. CG with a V-cycle reaches 1e-8 in well under
// half the steps of CG with Jacobi.
TEST(StiffnessHierarchy, SolvesBcsstk13WithOneUnknownPerNode)
{
  const SparseSystem system = ReadMatrixMarket(SharedMatrix("bcsstk13.mtx"));
  RowMatrix A;
  FromSystem(system, A);
  std::vector<double> ones(A.rows, 1.0);
  const std::vector<double> b = Times(A, ones);
  Hierarchy one;
  const int steps = HierarchySteps(A, b, 1, 2000, one);
  ASSERT_GE(one.Levels(), 2);
  EXPECT_LE(steps, 600);
  EXPECT_LE(2 * steps, JacobiSteps(A, b, 20000));
  for (int blockSize : {2, 3})
  {
    Hierarchy other;
    EXPECT_EQ(steps, HierarchySteps(A, b, blockSize, 2000, other)) << "block size " << blockSize;
    ASSERT_EQ(one.Levels(), other.Levels()) << "block size " << blockSize;
    for (int l = 0; l < one.Levels(); ++l)
      EXPECT_TRUE(Identical(one.Operator(l), other.Operator(l))) << "block size " << blockSize;
  }
}
}
