// The automatic method's choice: small systems of each kind, measured as the server measures
// them, and the candidates they get, in order. Every list ends with an iterative method, which
// always builds, so that a fallback never runs out of solvers to build.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "MatrixFixtures.h"
#include "Solver/Selection/Candidates.h"
#include "Solver/Selection/MatrixFigures.h"
#include "Solver/SolverCatalogue.h"

namespace
{
// The k^d-point grid operator: `centre` on the diagonal, `lower` / `upper` towards the lower and
// higher neighbour in every direction.
EntryRows Stencil(int k, int dimensions, double centre, double lower, double upper)
{
  int n = 1;
  for (int d = 0; d < dimensions; ++d)
    n *= k;
  EntryRows rows(n);
  for (int i = 0; i < n; ++i)
  {
    int stride = 1;
    for (int d = 0; d < dimensions; ++d, stride *= k)
    {
      const int position = (i / stride) % k;
      if (position > 0)
        rows[i].push_back({i - stride + 1, lower});
      if (position < k - 1)
        rows[i].push_back({i + stride + 1, upper});
    }
    rows[i].push_back({i + 1, centre});
  }
  for (auto& row : rows)
    std::sort(row.begin(), row.end());
  return rows;
}

// [[K, Cᵀ], [C, 0]]: K the Laplacian on the k^d grid, a constraint u_3r − u_3r+1 = 0 for every
// sixth node.
EntryRows SaddlePoint(int k, int dimensions = 2)
{
  EntryRows rows = Stencil(k, dimensions, 2.0 * dimensions, -1.0, -1.0);
  const int nodes = static_cast<int>(rows.size()), constraints = nodes / 6;
  rows.resize(nodes + constraints);
  for (int r = 0; r < constraints; ++r)
  {
    rows[3 * r].push_back({nodes + r + 1, 1.0});
    rows[3 * r + 1].push_back({nodes + r + 1, -1.0});
    rows[nodes + r] = {{3 * r + 1, 1.0}, {3 * r + 2, -1.0}};
  }
  return rows;
}

// Elasticity-like coupling: two unknowns per node of a k^d grid, the node's own pair and its
// neighbours' pairs coupled, positive off-diagonal entries between the components.
EntryRows NodePairs(int k, int dimensions = 2)
{
  const EntryRows nodes = Stencil(k, dimensions, 2.0 * dimensions + 0.5, -1.0, -1.0);
  EntryRows rows(2 * nodes.size());
  for (size_t node = 0; node < nodes.size(); ++node)
    for (int c = 0; c < 2; ++c)
      for (const auto& [column, value] : nodes[node])
        for (int d = 0; d < 2; ++d)
        {
          const bool own = column == static_cast<int>(node) + 1;
          const double v = c == d ? (own ? 2 * value : value) : (own ? 0.5 : 0.25);
          rows[2 * node + c].push_back({2 * (column - 1) + d + 1, v});
        }
  return rows;
}

struct Case
{
  const char* name;
  std::function<EntryRows()> rows;
  std::vector<int> fixed; // 1-based
  std::vector<const char*> candidates;
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
  return out << c.name;
}

class Choice : public testing::TestWithParam<Case>
{
};
}

TEST_P(Choice, GivesTheCandidatesOfItsKind)
{
  const Case& c = GetParam();
  const EntryRows rows = c.rows();
  CSRMatrix<double> A(static_cast<int>(rows.size()), static_cast<int>(rows.size()));
  FillRows(A, rows);
  Vector<bool> fixed(A.Rows());
  for (int i = 1; i <= A.Rows(); ++i)
    fixed[i] = false;
  for (int i : c.fixed)
    fixed[i] = true;
  MatrixFigures figures;
  const CandidateList list = ChooseCandidates(A, fixed, 2, figures);
  std::vector<std::string> names, expected(c.candidates.begin(), c.candidates.end());
  for (const Candidate& candidate : list.candidates)
    names.push_back(CandidateName(candidate));
  EXPECT_EQ(names, expected) << figures.Text();
  ASSERT_FALSE(list.candidates.empty());
  EXPECT_LE(static_cast<int>(list.candidates.size()), kMostCandidates);
  const SolverEntry* last = FindSolver(list.candidates.back().type,
                                       list.candidates.back().preconditioner);
  ASSERT_NE(last, nullptr);
  EXPECT_FALSE(last->IsDirect()) << "the list must end with a method that always builds";
}

INSTANTIATE_TEST_SUITE_P(
  Kinds, Choice,
  testing::Values(
    // SPD, small: factorised at once, by the pivoting LDLT (as fast, and safe if indefinite).
    Case{"SmallSymmetricPositiveDefinite",
         [] { return DenseToRows(Tridiagonal(40, 2.5, -1.0)); },
         {},
         {"PivotingLDLT", "ConjugateGradientMultigrid", "GeneralizedMinimalResidualIncompleteLU"}},
    // Indefinite with a positive diagonal, proven by the ones vector: no Cholesky, no CG.
    Case{"ShiftedLaplacian",
         [] { return Stencil(30, 2, 3.5, -1.0, -1.0); },
         {},
         {"PivotingLDLT", "PivotingLU", "GeneralizedMinimalResidualIncompleteLU"}},
    // A negative diagonal entry: indefinite (or negative definite) at once.
    Case{"MixedSignDiagonal",
         [] { return DenseToRows({{2, 1, 0}, {1, -3, 1}, {0, 1, 2}}); },
         {},
         {"PivotingLDLT", "PivotingLU", "GeneralizedMinimalResidualIncompleteLU"}},
    Case{"SaddlePoint",
         [] { return SaddlePoint(20); },
         {},
         {"PivotingLDLT", "PivotingLU", "GeneralizedMinimalResidualIncompleteLU"}},
    // Large saddle points: factorized while that is cheap (2D); in 3D, incomplete-LDLT
    // conjugate gradients first.
    Case{"LargeSaddlePoint2D",
         [] { return SaddlePoint(80); },
         {},
         {"PivotingLDLT", "PivotingLU", "GeneralizedMinimalResidualIncompleteLU"}},
    Case{"LargeSaddlePoint3D",
         [] { return SaddlePoint(24, 3); },
         {},
         {"ConjugateGradientIncompleteLDLT", "PivotingLDLT",
          "GeneralizedMinimalResidualIncompleteLU"}},
    // Unsymmetric and diagonally dominant (upwind convection–diffusion), small.
    Case{"UnsymmetricDominant",
         [] { return Stencil(20, 2, 6.0, -2.0, -1.0); },
         {},
         {"PivotingLU", "GeneralizedMinimalResidualMultigrid",
          "GeneralizedMinimalResidualIncompleteLU"}},
    // Zero diagonal entries: no multigrid (its smoothers divide by the diagonal).
    Case{"UnsymmetricZeroDiagonal",
         [] { return DenseToRows({{0, 1, 2}, {3, 0, 1}, {1, 1, 4}}); },
         {},
         {"PivotingLU", "GeneralizedMinimalResidualIncompleteLU",
          "BiconjugateGradientIncompleteLU"}},
    // M-matrix-like and large: multigrid first, in 2D as in 3D; the pivoting LDLT after it.
    Case{"LargeMMatrix2D",
         [] { return Stencil(80, 2, 4.0, -1.0, -1.0); },
         {},
         {"ConjugateGradientMultigrid", "PivotingLDLT", "GeneralizedMinimalResidualIncompleteLU"}},
    Case{"LargeMMatrix3D",
         [] { return Stencil(40, 3, 6.0, -1.0, -1.0); },
         {},
         {"ConjugateGradientMultigrid", "PivotingLDLT", "GeneralizedMinimalResidualIncompleteLU"}},
    // Unsymmetric 3D with a costly factorization: GMRES by multigrid first.
    Case{"LargeUnsymmetric3D",
         [] { return Stencil(40, 3, 7.0, -1.5, -1.0); },
         {},
         {"GeneralizedMinimalResidualMultigrid", "PivotingLU",
          "GeneralizedMinimalResidualIncompleteLU"}},
    // Not M-matrix-like (elasticity-like) in 2D: a cheap factorization comes first.
    Case{"LargeNodePairs2D",
         [] { return NodePairs(60); },
         {},
         {"PivotingLDLT", "ConjugateGradientMultigrid", "GeneralizedMinimalResidualIncompleteLU"}},
    // … and in 3D, where it is costly: multigrid first, then Cholesky's nested dissection.
    Case{"LargeNodePairs3D",
         [] { return NodePairs(24, 3); },
         {},
         {"ConjugateGradientMultigrid", "Cholesky", "PivotingLDLT",
          "GeneralizedMinimalResidualIncompleteLU"}},
    // The choice reads the eliminated system: Dirichlet rows kept as identity rows make the sent
    // matrix unsymmetric, but not the system solved.
    Case{"SymmetricOnceEliminated",
         [] {
           EntryRows rows = DenseToRows(Tridiagonal(40, 2.5, -1.0));
           rows[0] = {{1, 1.0}};
           return rows;
         },
         {1},
         {"PivotingLDLT", "ConjugateGradientMultigrid", "GeneralizedMinimalResidualIncompleteLU"}}),
  [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Node-major systems of PDEs show their unknowns per node; scalar ones show none.
TEST(ChoiceFigures, PatternShowsTheUnknownsPerNode)
{
  CSRMatrix<double> A;
  const EntryRows pairs = NodePairs(6);
  A.Resize(static_cast<int>(pairs.size()), static_cast<int>(pairs.size()));
  FillRows(A, pairs);
  Vector<bool> fixed(A.Rows());
  for (int i = 1; i <= A.Rows(); ++i)
    fixed[i] = false;
  EXPECT_EQ(MeasureMatrix(A, fixed, 1).blockSize, 2);
  // A fixed unknown of a node leaves its partner's pattern the same over the free columns.
  fixed[7] = true;
  EXPECT_EQ(MeasureMatrix(A, fixed, 1).blockSize, 2);
  const EntryRows scalar = Stencil(6, 2, 4.0, -1.0, -1.0);
  A.Resize(36, 36);
  FillRows(A, scalar);
  Vector<bool> none(36);
  for (int i = 1; i <= 36; ++i)
    none[i] = false;
  EXPECT_EQ(MeasureMatrix(A, none, 1).blockSize, 1);
  // A diagonal matrix couples no unknowns: no nodes.
  FillFromDense(A, Tridiagonal(36, 1.0, 0.0));
  EXPECT_EQ(MeasureMatrix(A, none, 1).blockSize, 1);
}
