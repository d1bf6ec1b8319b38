// Nested-dissection orderings of large systems: METIS_NodeND on the whole graph against the split
// ordering (one vertex separator, the two halves ordered on 1 and on 2 threads). For each: the
// ordering time (the best of the runs: the machine may be shared), nnz(L) and the Cholesky flops (Σ over columns of the
// squared column count) of the factor of A + Aᵀ in that order, and whether the split ordering
// came out the same on 1 and 2 threads.
//
//   ordering_bench [system ...] [--runs 3]
//
// A system is p2:K (2D 5-point Poisson, K² unknowns), p3:K (3D 7-point Poisson, K³) or a Matrix
// Market path (its pattern only). Without systems: p2:1000 p3:40 p3:50 and the test matrices
// bcsstk13 and cryg2500 (these are below the split threshold: their split ordering is forced).

#include <metis.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Grids.h"
#include "Solver/Multifrontal/EliminationTree.h"
#include "Solver/Ordering/SplitOrdering.h"
#include "Solver/Ordering/SymmetricGraph.h"
#include "Usage.h"

using namespace kestrolin;

namespace
{
double Seconds(std::chrono::steady_clock::time_point since)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// nnz(L) (diagonal included) and Σ|L(:, j)|² (the flops' order) of the Cholesky factor of the
// pattern of A + Aᵀ in the order `permutation`, from the solvers' column counts.
void Fill(const CSRMatrix<double>& A, const Vector<int>& permutation, const Vector<int>& inverse,
          long long& entries, double& flops)
{
  const int n = A.Rows();
  Vector<int> start, adjacency;
  BuildSymmetricGraph(A, start, adjacency);
  // The graph 0-based in the elimination order.
  std::vector<int> orderedStart(n + 1, 0), ordered;
  ordered.reserve(static_cast<size_t>(start[n + 1] - 1));
  for (int r = 0; r < n; ++r)
  {
    const int v = permutation[r + 1];
    for (int p = start[v]; p < start[v + 1]; ++p)
      ordered.push_back(inverse[adjacency[p]] - 1);
    orderedStart[r + 1] = static_cast<int>(ordered.size());
  }
  std::vector<int> parent(n + 1), post(n + 1), postOf(n + 1), postParent(n + 1), count(n + 1),
    work(4 * static_cast<size_t>(n) + 1);
  frontal::TreeAndColumnCounts(n, orderedStart.data(), ordered.data(), parent.data(), post.data(),
                               postOf.data(), postParent.data(), count.data(), work.data());
  entries = 0;
  flops = 0;
  for (int j = 0; j < n; ++j)
  {
    entries += count[j];
    flops += static_cast<double>(count[j]) * count[j];
  }
}

// METIS_NodeND on the whole graph (graph included in the time, as in the solver).
void WholeOrdering(const CSRMatrix<double>& A, Vector<int>& permutation, Vector<int>& inverse)
{
  Vector<int> start, adjacency;
  BuildSymmetricGraph(A, start, adjacency);
  idx_t n = A.Rows();
  permutation.Resize(n);
  inverse.Resize(n);
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NUMBERING] = 1;
  if (METIS_NodeND(&n, start.Data(), adjacency.Data(), nullptr, options, permutation.Data(),
                   inverse.Data()) != METIS_OK)
  {
    fprintf(stderr, "METIS_NodeND failed\n");
    exit(1);
  }
}

}

const char* const usage =
  "Usage: ordering_bench [system ...] [--runs 3]\n"
  "Nested-dissection orderings: METIS_NodeND on the whole graph against the split ordering on 1\n"
  "and 2 threads; the ordering time (best of the runs), nnz(L) and the Cholesky flops of each, and\n"
  "whether the split ordering is the same on 1 and 2 threads.\n"
  "  system       p2:K (2D 5-point Poisson, K^2 unknowns), p3:K (3D 7-point Poisson, K^3) or a\n"
  "               Matrix Market path (its pattern); default: p2:1000 p3:40 p3:50 bcsstk13\n"
  "               cryg2500 (from $KESTROLIN_MATRIX_DIR, else tests/data/matrices)\n"
  "  --runs N     runs of each ordering (default 3)\n"
  "  -h, --help   this text\n";

int main(int argc, char** argv)
{
  bench::AnswerHelp(argc, argv, usage);
  std::vector<std::string> systems;
  int runs = 3;
  for (int a = 1; a < argc; ++a)
  {
    const std::string argument = argv[a];
    if (argument == "--runs" && a + 1 < argc)
      runs = std::max(1, atoi(argv[++a]));
    else
      systems.push_back(argument);
  }
  if (systems.empty())
  {
    const std::string matrices = getenv("KESTROLIN_MATRIX_DIR") != nullptr
                                     ? getenv("KESTROLIN_MATRIX_DIR")
                                     : "tests/data/matrices";
    systems = {"p2:1000", "p3:40", "p3:50", matrices + "/bcsstk13.mtx",
               matrices + "/cryg2500.mtx"};
  }
  printf("split threshold: %i equations; halves at once: %s\n", kSplitOrderingEquations,
         SplitOrderingRunsConcurrently() ? "yes" : "no (one after the other)");
  printf("%-14s %8s %9s %9s %9s %13s %13s %7s %10s %10s %7s %5s\n", "system", "n", "whole[s]",
         "split1[s]", "split2[s]", "nnz(L) whole", "nnz(L) split", "ratio", "flops whole",
         "flops split", "ratio", "1=2");
  for (const std::string& system : systems)
  {
    CSRMatrix<double> A;
    if (system.rfind("p2:", 0) == 0)
      grids::Fill(A, grids::Poisson(atoi(system.c_str() + 3), 2));
    else if (system.rfind("p3:", 0) == 0)
      grids::Fill(A, grids::Poisson(atoi(system.c_str() + 3), 3));
    else
      grids::Fill(A, grids::ReadMatrixMarket(system));
    Vector<int> whole, wholeInverse, one, oneInverse, two, twoInverse;
    // The three orderings take turns, so that a change of load on the machine touches all three.
    double wholeTime = 1e300, oneTime = 1e300, twoTime = 1e300;
    for (int r = 0; r < runs; ++r)
    {
      auto start = std::chrono::steady_clock::now();
      WholeOrdering(A, whole, wholeInverse);
      wholeTime = std::min(wholeTime, Seconds(start));
      start = std::chrono::steady_clock::now();
      FindSplitOrdering(A, 1, one, oneInverse);
      oneTime = std::min(oneTime, Seconds(start));
      start = std::chrono::steady_clock::now();
      FindSplitOrdering(A, 2, two, twoInverse);
      twoTime = std::min(twoTime, Seconds(start));
    }
    bool same = true;
    for (int i = 1; i <= A.Rows(); ++i)
      same = same && one[i] == two[i];
    long long wholeEntries, splitEntries;
    double wholeFlops, splitFlops;
    Fill(A, whole, wholeInverse, wholeEntries, wholeFlops);
    Fill(A, two, twoInverse, splitEntries, splitFlops);
    const size_t slash = system.find_last_of('/');
    const std::string name = slash == std::string::npos ? system : system.substr(slash + 1);
    printf("%-14s %8i %9.3f %9.3f %9.3f %13lli %13lli %7.3f %10.3e %10.3e %7.3f %5s\n",
           name.c_str(), A.Rows(), wholeTime, oneTime, twoTime, wholeEntries, splitEntries,
           static_cast<double>(splitEntries) / wholeEntries, wholeFlops, splitFlops,
           splitFlops / wholeFlops, same ? "yes" : "NO");
    fflush(stdout);
  }
  return 0;
}
