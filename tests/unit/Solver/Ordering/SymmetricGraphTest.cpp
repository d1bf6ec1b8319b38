#include <gtest/gtest.h>

#include <vector>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "MatrixFixtures.h"
#include "Solver/Ordering/SymmetricGraph.h"

using namespace kestrolin;

// The neighbour lists of the graph, vertex by vertex.
static std::vector<std::vector<int>> Neighbours(const CSRMatrix<double>& matrix)
{
  Vector<int> start, adjacency;
  BuildSymmetricGraph(matrix, start, adjacency);
  std::vector<std::vector<int>> lists;
  for (int i = 1; i <= matrix.Rows(); ++i)
    lists.push_back(std::vector<int>(adjacency.View() + start[i], adjacency.View() + start[i + 1]));
  return lists;
}

TEST(SymmetricGraph, UnsymmetricPatternIsSymmetrisedWithoutLoopsOrRepeats)
{
  // Row 1 has an upper entry without mirror, rows 2 and 3 lower entries without mirror, row 4
  // lacks its diagonal, row 5 repeats column 1 (also reached through the mirror of (1, 5)).
  CSRMatrix<double> matrix(5, 5);
  FillRows(matrix, {{{1, 1}, {5, 2}},
                    {{1, 3}, {2, 4}},
                    {{1, 5}, {2, 6}},
                    {{3, 7}},
                    {{4, 8}, {5, 9}, {1, 10}, {1, 11}}});
  const std::vector<std::vector<int>> expected = {{5, 2, 3}, {1, 3}, {1, 2, 4}, {3, 5}, {1, 4}};
  EXPECT_EQ(Neighbours(matrix), expected);
}

TEST(SymmetricGraph, SymmetricSortedRowsKeepTheirStoredOrder)
{
  CSRMatrix<double> matrix(4, 4);
  FillRows(matrix, {{{1, 1}, {2, 1}, {4, 1}},
                    {{1, 1}, {2, 1}, {3, 1}},
                    {{2, 1}, {3, 1}, {4, 1}},
                    {{1, 1}, {3, 1}, {4, 1}}});
  const std::vector<std::vector<int>> expected = {{2, 4}, {1, 3}, {2, 4}, {1, 3}};
  EXPECT_EQ(Neighbours(matrix), expected);
}

TEST(SymmetricGraph, DiagonalMatrixHasNoEdges)
{
  CSRMatrix<double> matrix(3, 3);
  FillRows(matrix, {{{1, 1}}, {{2, 1}}, {{3, 1}}});
  const std::vector<std::vector<int>> expected = {{}, {}, {}};
  EXPECT_EQ(Neighbours(matrix), expected);
}
