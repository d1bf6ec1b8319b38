#include <gtest/gtest.h>

#include <metis.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "AllocationSweep.h"
#include "Basic/Memory.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "MatrixFixtures.h"
#include "PermutationChecks.h"
#include "Solver/Ordering/Reordering.h"
#include "Solver/Ordering/SplitOrdering.h"
#include "Solver/Ordering/SymmetricGraph.h"

using namespace kestrolin;

// Rows of (column, value) pairs, 1-based, as FillRows takes them.
using Rows = ::EntryRows;

namespace
{
// Rows of a width × height grid with 5-point couplings, numbered row by row; `count` limits the
// vertices (the last grid row may be partial).
Rows Grid(int width, int count)
{
  Rows rows(count);
  for (int i = 1; i <= count; ++i)
  {
    auto& row = rows[i - 1];
    const int x = (i - 1) % width;
    if (i - width >= 1) row.push_back({i - width, -1});
    if (x > 0) row.push_back({i - 1, -1});
    row.push_back({i, 4});
    if (x + 1 < width && i + 1 <= count) row.push_back({i + 1, -1});
    if (i + width <= count) row.push_back({i + width, -1});
  }
  return rows;
}

// 7-point couplings on a k³ cube.
Rows Cube(int k)
{
  const int n = k * k * k;
  Rows rows(n);
  for (int i = 0; i < n; ++i)
  {
    const int stride[3] = {1, k, k * k};
    auto& row = rows[i];
    row.push_back({i + 1, 6});
    for (int d = 0; d < 3; ++d)
    {
      const int position = (i / stride[d]) % k;
      if (position > 0) row.push_back({i - stride[d] + 1, -1});
      if (position + 1 < k) row.push_back({i + stride[d] + 1, -1});
    }
  }
  return rows;
}

std::vector<int> Of(const Vector<int>& v)
{
  return std::vector<int>(v.Data(), v.Data() + v.Count());
}

// Entries of the Cholesky factor L (diagonal included) of the pattern A + Aᵀ in the given order:
// the row subtrees of the elimination tree.
long long FactorEntries(const CSRMatrix<double>& A, const Vector<int>& permutation,
                        const Vector<int>& inverse)
{
  const int n = A.Rows();
  Vector<int> start, adjacency;
  BuildSymmetricGraph(A, start, adjacency);
  std::vector<int> parent(n + 1, 0), ancestor(n + 1, 0), mark(n + 1, 0);
  long long entries = n;
  for (int k = 1; k <= n; ++k)
  {
    const int v = permutation[k];
    mark[k] = k;
    for (int p = start[v]; p < start[v + 1]; ++p)
    {
      int j = inverse[adjacency[p]];
      if (j >= k)
        continue;
      // Elimination tree with path compression.
      for (int r = j; r != 0 && r != k;)
      {
        const int next = ancestor[r];
        ancestor[r] = k;
        if (next == 0)
          parent[r] = k;
        r = next;
      }
      for (; mark[j] != k; j = parent[j])
      {
        mark[j] = k;
        ++entries;
      }
    }
  }
  return entries;
}

// METIS_NodeND alone on the whole graph, as the ordering of small systems.
void PlainOrdering(const CSRMatrix<double>& A, std::vector<int>& permutation)
{
  Vector<int> start, adjacency;
  BuildSymmetricGraph(A, start, adjacency);
  idx_t n = A.Rows();
  std::vector<idx_t> perm(n), iperm(n);
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NUMBERING] = 1;
  ASSERT_EQ(METIS_NodeND(&n, start.Data(), adjacency.Data(), nullptr, options, perm.data(),
                         iperm.data()),
            METIS_OK);
  permutation = perm;
}

class SplitOrdering : public ::testing::Test
{
protected:
  void Fill(const Rows& rows)
  {
    A.Resize(static_cast<int>(rows.size()), static_cast<int>(rows.size()));
    FillRows(A, rows);
  }
  CSRMatrix<double> A;
};
}

TEST_F(SplitOrdering, HalvesAreOrderedConcurrentlyInThisProgram)
{
  // Otherwise the thread-count tests below would only see the halves ordered one by one.
  EXPECT_TRUE(SplitOrderingRunsConcurrently());
}

TEST_F(SplitOrdering, SameOrderingForEveryThreadCountAndEveryRun)
{
  Fill(Grid(150, 150 * 150));
  const int n = A.Rows();
  Vector<int> permutation, inverse;
  FindSplitOrdering(A, 1, permutation, inverse);
  ExpectMutualInverses(permutation, inverse, n);
  const std::vector<int> one = Of(permutation);
  for (int run = 0; run < 3; ++run)
    for (int threads : {2, 8})
    {
      FindSplitOrdering(A, threads, permutation, inverse);
      ExpectMutualInverses(permutation, inverse, n);
      ASSERT_EQ(Of(permutation), one) << threads << " threads, run " << run;
    }
}

TEST_F(SplitOrdering, PartsComeFirstThenTheSeparatorInItsOriginalOrder)
{
  Fill(Cube(22));
  const int n = A.Rows();
  // The separator METIS gives for this graph.
  Vector<int> start, adjacency;
  BuildSymmetricGraph(A, start, adjacency);
  std::vector<idx_t> xadj(n + 1), adjncy, side(n);
  for (int v = 0; v <= n; ++v)
    xadj[v] = start[v + 1] - 1;
  for (int p = 1; p < start[n + 1]; ++p)
    adjncy.push_back(adjacency[p] - 1);
  idx_t options[METIS_NOPTIONS], vertices = n, separatorSize = 0;
  METIS_SetDefaultOptions(options);
  ASSERT_EQ(METIS_ComputeVertexSeparator(&vertices, xadj.data(), adjncy.data(), nullptr, options,
                                         &separatorSize, side.data()),
            METIS_OK);
  int count[3] = {0, 0, 0};
  std::vector<int> separator;
  for (int v = 0; v < n; ++v)
  {
    ++count[side[v]];
    if (side[v] == 2)
      separator.push_back(v + 1);
  }
  ASSERT_GT(count[0], 0);
  ASSERT_GT(count[1], 0);
  ASSERT_GT(count[2], 0);
  for (int v = 0; v < n; ++v)
    for (int p = xadj[v]; p < xadj[v + 1]; ++p)
      ASSERT_FALSE(side[v] + side[adjncy[p]] == 1) << "edge between the parts";

  for (int threads : {1, 2})
  {
    Vector<int> permutation, inverse;
    FindSplitOrdering(A, threads, permutation, inverse);
    ExpectMutualInverses(permutation, inverse, n);
    for (int k = 1; k <= n; ++k)
    {
      const int expected = k <= count[0] ? 0 : k <= count[0] + count[1] ? 1 : 2;
      ASSERT_EQ(side[permutation[k] - 1], expected) << "position " << k;
    }
    const std::vector<int> last(permutation.Data() + count[0] + count[1],
                                permutation.Data() + n);
    EXPECT_EQ(last, separator);
  }
}

TEST_F(SplitOrdering, FillStaysCloseToTheWholeGraphOrdering)
{
  // A part left in its original order, or parts mixed up, would fill the grid's factor several
  // times over.
  for (const Rows& rows : {Grid(120, 120 * 120), Cube(20)})
  {
    Fill(rows);
    Vector<int> permutation, inverse;
    FindSplitOrdering(A, 2, permutation, inverse);
    const long long split = FactorEntries(A, permutation, inverse);
    std::vector<int> plain;
    PlainOrdering(A, plain);
    const int n = A.Rows();
    for (int k = 1; k <= n; ++k)
      permutation[k] = plain[k - 1];
    for (int k = 1; k <= n; ++k)
      inverse[permutation[k]] = k;
    const long long whole = FactorEntries(A, permutation, inverse);
    EXPECT_LT(split, whole * 11 / 10) << "n " << n;
  }
}

TEST_F(SplitOrdering, SystemsBelowTheThresholdKeepTheWholeGraphOrdering)
{
  // Small systems, and the largest one ordered whole, get METIS_NodeND's ordering exactly; from
  // the threshold on the system is split.
  const int largest = kSplitOrderingEquations - 1;
  for (int count : {30 * 30, largest, largest + 1})
  {
    Fill(Grid(250, count));
    std::vector<int> plain;
    PlainOrdering(A, plain);
    Vector<int> split, splitInverse;
    FindSplitOrdering(A, 1, split, splitInverse);
    for (int threads : {1, 2})
    {
      Vector<int> permutation, inverse;
      FindNestedDissectionOrdering(A, permutation, inverse, threads);
      ExpectMutualInverses(permutation, inverse, count);
      if (count <= largest)
        EXPECT_EQ(Of(permutation), plain) << count << " equations";
      else
        EXPECT_EQ(Of(permutation), Of(split)) << count << " equations";
    }
  }
}

TEST_F(SplitOrdering, GraphsThatSplitUnevenlyOrEmpty)
{
  // No edges, one vertex, two unconnected cliques, a star: parts may come out empty.
  const int n = 12;
  Rows diagonal(n), cliques(n), star(n);
  for (int i = 1; i <= n; ++i)
  {
    diagonal[i - 1] = {{i, 1.0}};
    for (int j = 1; j <= n; ++j)
      if ((i <= n / 2) == (j <= n / 2))
        cliques[i - 1].push_back({j, i == j ? 8.0 : -1.0});
    star[i - 1] = {{i, 2.0}};
    if (i > 1)
    {
      star[i - 1].push_back({1, -1.0});
      star[0].push_back({i, -1.0});
    }
  }
  for (const Rows& rows : {diagonal, Rows{{{1, 3.0}}}, cliques, star, Rows{}})
  {
    Fill(rows);
    Vector<int> permutation, inverse;
    FindSplitOrdering(A, 1, permutation, inverse);
    ExpectMutualInverses(permutation, inverse, A.Rows());
    const std::vector<int> one = Of(permutation);
    FindSplitOrdering(A, 2, permutation, inverse);
    ExpectMutualInverses(permutation, inverse, A.Rows());
    EXPECT_EQ(Of(permutation), one);
  }
}

namespace
{
int terminations = 0;
void CountTermination(int) { ++terminations; }
}

TEST_F(SplitOrdering, SignalHandlersAreThoseOfBefore)
{
  // METIS sets its own SIGABRT and SIGTERM handlers during each call; two calls at once must not
  // leave them installed.
  Fill(Grid(100, 100 * 100));
  struct sigaction action = {}, abortBefore, terminateBefore;
  action.sa_handler = CountTermination;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGTERM, &action, &terminateBefore), 0);
  ASSERT_EQ(sigaction(SIGABRT, &action, &abortBefore), 0);
  for (int run = 0; run < 8; ++run)
  {
    Vector<int> permutation, inverse;
    FindSplitOrdering(A, 2, permutation, inverse);
    struct sigaction now;
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, CountTermination) << "SIGTERM, run " << run;
    sigaction(SIGABRT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, CountTermination) << "SIGABRT, run " << run;
  }
  raise(SIGTERM);
  EXPECT_EQ(terminations, 1);
  sigaction(SIGTERM, &terminateBefore, nullptr);
  sigaction(SIGABRT, &abortBefore, nullptr);
}

TEST_F(SplitOrdering, OtherCallersOfRandKeepTheProcessWideSequence)
{
  // rand and srand outside an ordering thread are the C library's random and srandom.
  srand(12345);
  std::vector<long> drawn;
  for (int k = 0; k < 5; ++k)
    drawn.push_back(rand());
  srandom(12345);
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(random(), drawn[k]);
  // The ordering draws from generators of its own: the process-wide sequence goes on unmoved.
  srand(99);
  const long first = rand();
  Fill(Grid(60, 60 * 60));
  for (int threads : {1, 2})
  {
    Vector<int> permutation, inverse;
    FindSplitOrdering(A, threads, permutation, inverse);
  }
  const long second = rand();
  srandom(99);
  EXPECT_EQ(random(), first);
  EXPECT_EQ(random(), second);
}

TEST_F(SplitOrdering, AllocationFailuresRaiseAndLeaveNothingBehind)
{
  Fill(Grid(40, 40 * 40));
  Vector<int> expected, expectedInverse;
  FindSplitOrdering(A, 2, expected, expectedInverse);
  const int failures = SweepAllocationFailures([&](long successes) {
    Vector<int> permutation, inverse;
    Memory::FailAfter(successes);
    FindSplitOrdering(A, 2, permutation, inverse);
    Memory::FailNever();
    EXPECT_EQ(Of(permutation), Of(expected));
  });
  EXPECT_GE(failures, 6);
}

TEST_F(SplitOrdering, HoldsAtMostTwiceTheGraphAtOnce)
{
  // The whole graph, the parts' graphs built from it and two vertex vectors; the whole graph is
  // gone before the orderings are allocated.
  Fill(Cube(30));
  const int n = A.Rows();
  uint64_t graphBytes;
  {
    const uint64_t before = Memory::allocated;
    Vector<int> start, adjacency;
    BuildSymmetricGraph(A, start, adjacency);
    graphBytes = Memory::allocated - before;
  }
  Vector<int> permutation, inverse;
  const uint64_t before = Memory::allocated;
  Memory::peak = before;
  FindSplitOrdering(A, 2, permutation, inverse);
  const uint64_t bound = 2 * graphBytes + 2 * sizeof(int) * n;
  EXPECT_LE(Memory::peak - before, bound + bound / 100) << "graph " << graphBytes << " bytes";
}
