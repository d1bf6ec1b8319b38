/*
 * Checks that orderings of a sparse system are valid permutations and that applying them moves
 * matrix rows, vectors and flags to the right places. The usual path fills a matrix with 1-based
 * (column, value) rows, asks for a permutation and its inverse, checks that the two undo each
 * other, lets Reorder build the permuted matrix and compares that entry by entry with the source.
 * The allocation tests arm a failure through static state in Memory, so they have to switch it off
 * again before any call that must succeed.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AllocationSweep.h"
#include "Basic/Memory.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Container/ZeroBasedRows.h"
#include "Solver/Ordering/Reordering.h"
#include "MatrixFixtures.h"
#include "PermutationChecks.h"
#include "TraceCapture.h"

using namespace kestrolin;

namespace
{
// Dense value of entry (i, j), 0.0 when absent.
double At(const CSRMatrix<double>& matrix, int i, int j)
{
  // A linear scan, because the fixtures also store rows in descending or mixed column order, where
  // a binary search would miss entries.
  for (int k = 1; k <= matrix.Length(i); ++k)
    if (matrix.Indices(i)[k] == j)
      return matrix.Values(i)[k];
  return 0.0;
}

// Reordered entry (r, c) must be original entry (perm[r], perm[c]); rows sorted strictly.
void ExpectFaithfulReordering(const CSRMatrix<double>& matrix, const CSRMatrix<double>& reordered,
                              const Vector<int>& permutation)
{
  const int n = matrix.Rows();
  for (int r = 1; r <= n; ++r)
  {
    // Equal lengths, strictly rising columns and matching values together show that no entry was
    // lost or repeated: a column absent from the source reads as 0.0, which differs from the
    // non-zero values used in these tests.
    ASSERT_EQ(reordered.Length(r), matrix.Length(permutation[r]));
    for (int k = 2; k <= reordered.Length(r); ++k)
      EXPECT_LT(reordered.Indices(r)[k - 1], reordered.Indices(r)[k]) << "row " << r;
    for (int k = 1; k <= reordered.Length(r); ++k)
    {
      const int c = reordered.Indices(r)[k];
      // Both indices go back through permutation. With permutation = (3, 1, 2), reordered entry
      // (1, 2) must equal original entry (3, 1).
      EXPECT_EQ(reordered.Values(r)[k], At(matrix, permutation[r], permutation[c]));
    }
  }
}
}

TEST(Reordering, DiagonalMatrixRoundTrips)
{
  const int n = 7;
  CSRMatrix<double> matrix(n, n), reordered(n, n);
  EntryRows rows;
  // Each diagonal value is different, so a row that lands in the wrong place shows up as a wrong
  // value.
  for (int i = 1; i <= n; ++i)
    rows.push_back({{i, 10.0 * i}});
  FillRows(matrix, rows);
  Vector<int> permutation, inverse;
  FindNestedDissectionOrdering(matrix, permutation, inverse);
  ExpectMutualInverses(permutation, inverse, n);
  Reorder(permutation, inverse, matrix, reordered, 2);
  ExpectFaithfulReordering(matrix, reordered, permutation);

  // A vector goes out through permutation and comes back through the inverse unchanged.
  Vector<double> client(n), inner(n), back(n);
  for (int i = 1; i <= n; ++i)
    client[i] = 0.5 + i;
  ReorderVector(permutation, client, inner, 2);
  // back[i] = inner[inverse[i]] = client[permutation[inverse[i]]] = client[i]. Values are only
  // moved, never computed with, so exact comparison is right.
  ReorderVector(inverse, inner, back, 2);
  for (int i = 1; i <= n; ++i)
  {
    EXPECT_EQ(inner[i], client[permutation[i]]);
    EXPECT_EQ(back[i], client[i]);
  }
}

TEST(Reordering, UnsortedRowsComeOutSortedWithTheirValues)
{
  // 5-point-like pattern sent with every row in descending order.
  const int n = 6;
  CSRMatrix<double> matrix(n, n), reordered(n, n);
  // Each value spells its own position as 10 * row + column, for instance 36 in row 3, column 6. A
  // value parted from its column during sorting is therefore noticed.
  FillRows(matrix, {{{4, 14}, {2, 12}, {1, 11}},
                    {{5, 25}, {3, 23}, {2, 22}, {1, 21}},
                    {{6, 36}, {3, 33}, {2, 32}},
                    {{5, 45}, {4, 44}, {1, 41}},
                    {{6, 56}, {5, 55}, {4, 54}, {2, 52}},
                    {{6, 66}, {5, 65}, {3, 63}}});
  Vector<int> permutation, inverse;
  FindNestedDissectionOrdering(matrix, permutation, inverse);
  ExpectMutualInverses(permutation, inverse, n);
  // The same target is refilled on each pass, so Reorder must also replace earlier contents. Eight
  // threads are more than the six rows, which covers threads left without a row.
  for (int threads : {1, 2, 8})
  {
    Reorder(permutation, inverse, matrix, reordered, threads);
    ExpectFaithfulReordering(matrix, reordered, permutation);
  }
  // The client's matrix is untouched.
  EXPECT_EQ(matrix.Indices(1)[1], 4);
  EXPECT_EQ(matrix.Values(6)[1], 66);
}

TEST(Reordering, UnsymmetricPatternAndMissingDiagonalsGiveAValidOrdering)
{
  // Lower entries without mirrors, an upper entry without mirror, a row without its diagonal and
  // a duplicated coupling: METIS would reject (or misread) the raw rows as a graph.
  const int n = 5;
  CSRMatrix<double> matrix(n, n), reordered(n, n);
  FillRows(matrix, {{{1, 1}, {5, 2}},
                    {{1, 3}, {2, 4}},
                    {{1, 5}, {2, 6}},
                    {{3, 7}},
                    {{4, 8}, {5, 9}, {1, 10}}});
  Vector<int> permutation, inverse;
  FindNestedDissectionOrdering(matrix, permutation, inverse);
  ExpectMutualInverses(permutation, inverse, n);
  // Reorder works on the rows as stored, not on a symmetrised pattern: row lengths must match the
  // source, so no mirror entries or missing diagonals may be added.
  Reorder(permutation, inverse, matrix, reordered, 2);
  ExpectFaithfulReordering(matrix, reordered, permutation);
}

TEST(Reordering, LargerGridGivesMutualInversesAndFaithfulRows)
{
  const int side = 30, n = side * side;
  CSRMatrix<double> matrix(n, n), reordered(n, n);
  EntryRows rows(n);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
    {
      // Points are numbered row by row from 1: x = 2, y = 1 gives i = 33, with neighbours 3, 32,
      // 34 and 63. The border checks keep point 30, at the end of a grid row, from being coupled
      // to point 31.
      const int i = y * side + x + 1;
      auto& row = rows[i - 1];
      if (y > 0) row.push_back({i - side, -1});
      if (x > 0) row.push_back({i - 1, -1});
      // The off-diagonals are all -1, so the varying diagonal is what tells one row from another.
      row.push_back({i, 4 + 0.001 * i});
      if (x + 1 < side) row.push_back({i + 1, -1});
      if (y + 1 < side) row.push_back({i + side, -1});
    }
  FillRows(matrix, rows);
  Vector<int> permutation, inverse;
  FindNestedDissectionOrdering(matrix, permutation, inverse);
  ExpectMutualInverses(permutation, inverse, n);
  Reorder(permutation, inverse, matrix, reordered, 2);
  ExpectFaithfulReordering(matrix, reordered, permutation);
}

TEST(Reordering, FixedFlagsTravelWithTheirEquations)
{
  const int n = 4;
  Vector<int> permutation(n);
  // This permutation is not its own inverse, so the direction matters: the flags F, T, F, T must
  // become F, F, T, T, while going through the inverse (2, 4, 1, 3) would give T, T, F, F.
  permutation[1] = 3, permutation[2] = 1, permutation[3] = 4, permutation[4] = 2;
  Vector<bool> flags(n), reordered(n);
  flags[1] = false, flags[2] = true, flags[3] = false, flags[4] = true;
  ReorderVector(permutation, flags, reordered, 2);
  for (int i = 1; i <= n; ++i)
    EXPECT_EQ(reordered[i], flags[permutation[i]]);
}

TEST(Reordering, AllocationFailureInAWorkerThreadReachesTheCaller)
{
  // Enough rows that the reordered matrix needs several slabs: the third fails in a worker.
  const int n = 2000;
  CSRMatrix<double> matrix(n, n), reordered(n, n);
  EntryRows rows(n);
  for (int i = 1; i <= n; ++i)
    rows[i - 1] = {{i, 1.0}};
  FillRows(matrix, rows);
  Vector<int> permutation(n), inverse(n);
  // The identity is its own inverse, and setting it by hand keeps the ordering step out of this
  // test.
  for (int i = 1; i <= n; ++i)
    permutation[i] = inverse[i] = i;
  const uint64_t before = Memory::allocated;
  // Armed only after the matrices and vectors are built, so that the countdown covers Reorder's
  // allocations alone.
  Memory::FailAfter(2);
  EXPECT_THROW(Reorder(permutation, inverse, matrix, reordered, 2), Memory::Exception);
  // The retry into the same, partly built target must succeed, so the injected failure is switched
  // off first.
  Memory::FailNever();
  // What was allocated belongs to the reordered matrix and goes with it.
  Reorder(permutation, inverse, matrix, reordered, 2);
  ExpectFaithfulReordering(matrix, reordered, permutation);
  // Only a lower bound, since the reordered matrix still holds its rows here.
  EXPECT_GE(Memory::allocated, before);
}

// The cost-chosen ordering is the pivoting solvers' one (FindPairedOrdering without pairs) in the
// 1-based form of the nested-dissection ordering, on unsymmetric patterns too; a grid takes
// minimum degree; the empty system gives empty vectors.
TEST(Reordering, CostChosenOrderingIsThePairedOrderingOneBased)
{
  const int side = 30, n = side * side;
  CSRMatrix<double> grid(n, n), unsymmetric(5, 5), empty(0, 0);
  EntryRows rows(n);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
    {
      const int i = y * side + x + 1;
      if (y > 0) rows[i - 1].push_back({i - side, -1.5}); // upwind: A ≠ Aᵀ in values
      if (x > 0) rows[i - 1].push_back({i - 1, -1.5});
      rows[i - 1].push_back({i, 5.0});
      if (x + 1 < side) rows[i - 1].push_back({i + 1, -1});
      if (y + 1 < side) rows[i - 1].push_back({i + side, -1});
    }
  FillRows(grid, rows);
  FillRows(unsymmetric, {{{1, 1}, {5, 2}}, {{1, 3}, {2, 4}}, {{1, 5}, {2, 6}}, {{3, 7}},
                         {{4, 8}, {5, 9}, {1, 10}}});
  // Pointers avoid copying the matrices and let the grid be recognised by its address below.
  for (const CSRMatrix<double>* matrix : {&grid, &unsymmetric, &empty})
  {
    const int m = matrix->Rows();
    Vector<int> permutation, inverse;
    const OrderingMethod method = FindCostChosenOrdering(*matrix, permutation, inverse);
    ExpectMutualInverses(permutation, inverse, m);
    // One element more than needed, so that data() points to real storage even for the empty
    // system.
    std::vector<int> order(m + 1), position(m + 1);
    const ZeroBasedRows rows0(*matrix, false);
    EXPECT_EQ(FindPairedOrdering(rows0.View(), nullptr, order.data(), position.data()), method);
    // order is 0-based and permutation 1-based: order[0] = 4 corresponds to permutation[1] = 5.
    // The inverse needs no comparison of its own, as it was already checked against permutation.
    for (int k = 0; k < m; ++k)
      EXPECT_EQ(permutation[k + 1], order[k] + 1) << "position " << k << " of " << m;
    if (matrix == &grid)
    {
      EXPECT_EQ(method, OrderingMethod::MinimumDegree);
    }
    CSRMatrix<double> reordered(m, m);
    Reorder(permutation, inverse, *matrix, reordered, 2);
    ExpectFaithfulReordering(*matrix, reordered, permutation);
  }
}

TEST(Reordering, EmptySystem)
{
  CSRMatrix<double> matrix(0, 0);
  Vector<int> permutation, inverse;
  FindNestedDissectionOrdering(matrix, permutation, inverse);
  EXPECT_EQ(permutation.Count(), 0);
  EXPECT_EQ(inverse.Count(), 0);
}

TEST(Reordering, AllocationFailuresAreRaisedWithTheirRethrowTraces)
{
  const int n = 50;
  CSRMatrix<double> matrix(n, n);
  EntryRows rows(n);
  for (int i = 1; i <= n; ++i)
  {
    // A chain in which each equation couples to its predecessor and successor; the first and last
    // rows have one neighbour only.
    if (i > 1)
      rows[i - 1].push_back({i - 1, -1});
    rows[i - 1].push_back({i, 2});
    if (i < n)
      rows[i - 1].push_back({i + 1, -1});
  }
  FillRows(matrix, rows);
  // The matrix is filled outside the lambda and the failure is armed after the vectors are
  // declared, so the ordering call is what meets it. Fresh vectors give each run the same empty
  // start.
  const int failures = SweepAllocationFailures([&](long successes) {
    Vector<int> permutation, inverse;
    Memory::FailAfter(successes);
    FindNestedDissectionOrdering(matrix, permutation, inverse);
  });
  EXPECT_GE(failures, 4);
  const std::string trace = traceFile.Text();
  EXPECT_NE(trace.find("function: FindNestedDissectionOrdering\n"), std::string::npos) << trace;

  // Reorder: a worker thread's failure reaches the caller and is traced there.
  Vector<int> identity(n);
  for (int i = 1; i <= n; ++i)
    identity[i] = i;
  CSRMatrix<double> reordered(n, n);
  // With no successes granted, the first allocation inside Reorder fails; the target is
  // constructed beforehand so that its constructor is not the one to throw.
  Memory::FailAfter(0);
  EXPECT_THROW(Reorder(identity, identity, matrix, reordered, 2), Memory::Exception);
  Memory::FailNever();
  // The text is read again because trace was copied before Reorder ran. The newline in the search
  // string ends the name, so a trace of ReorderVector would not match.
  EXPECT_NE(traceFile.Text().find("function: Reorder\n"), std::string::npos);
}
