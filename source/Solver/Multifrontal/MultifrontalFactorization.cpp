#include "Solver/Multifrontal/MultifrontalFactorization.h"

#include <algorithm>
#include <new>

#include "Basic/Exception.h"
#include "Basic/ParallelRegion.h"
#include "Basic/Trace.h"
#include "Solver/Multifrontal/EliminationTree.h"
#include "Solver/Multifrontal/FrontStructure.h"
#include "Solver/Multifrontal/FrontTree.h"
#include "Solver/Ordering/SymmetricGraph.h"
#include "Solver/Multifrontal/FrontalAllocation.h"
#include "Solver/Multifrontal/FrontSizes.h"

namespace kestrolin
{
using frontal::Allocate;
using frontal::FrontFlops;

namespace
{
// Releases the block of v at once.
template <class Size>
void Release(Vector<double, Size>& v)
{
  v.~Vector<double, Size>();
  new (&v) Vector<double, Size>();
}
}

void MultifrontalFactorization::Analyse(const SparseRows& A, const int* partner, int threads,
                                        bool mirrored)
{
  try
  {
    n = A.n;
    statistics = FrontalStatistics();

    // The elimination tree of A + Aᵀ in the given order; its postorder (post[t] is the column
    // at place t, postOf the inverse), the tree in postorder labels and the column counts of L.
    // The diagonal and repeats in a row are passed over by every step below, so a symmetric
    // pattern serves as it is.
    Vector<int> adjacencyStart, adjacency;
    if (!mirrored)
      BuildSymmetricPattern(A, nullptr, n, adjacencyStart, adjacency);
    const int* neighbourStart = mirrored ? A.start : adjacencyStart.Data();
    const int* neighbour = mirrored ? A.column : adjacency.Data();
    Vector<int> parent(n + 1), post(n + 1), postOf(n + 1), postParent(n + 1), count(n + 1);
    {
      Vector<int> work;
      Allocate(work, 4LL * n + 1);
      frontal::TreeAndColumnCounts(n, neighbourStart, neighbour, parent.Data(), post.Data(),
                                   postOf.Data(), postParent.Data(), count.Data(), work.Data());
    }
    for (int j = 0; j < n; ++j)
      statistics.columnEntries += count.Data()[j];

    // The fronts: fundamental supernodes, amalgamated (partner pairs forced together),
    // numbered in postorder; the internal order and the children of each front.
    frontal::Supernodes supernodes;
    frontal::FundamentalSupernodes(n, postParent.Data(), count.Data(), supernodes);
    const int snodes = supernodes.count;
    Vector<int> forced(snodes + 1), group(snodes + 1), columns(snodes + 1), frontOf(snodes + 1);
    frontal::PartnerPairs(n, partner, parent.Data(), postOf.Data(), supernodes, forced.Data());
    frontal::RelaxedAmalgamation(supernodes, forced.Data(), group.Data(), columns.Data());
    fronts = frontal::NumberFronts(supernodes, group.Data(), columns.Data(),
                                   kind != FrontalKind::LU, frontOf.Data(),
                                   frontColumn, frontParent, frontStart);
    statistics.supernodes = fronts;
    Allocate(permutation, n);
    Vector<int> newOf(n + 1);
    frontal::InternalOrder(post.Data(), supernodes, group.Data(), frontOf.Data(), fronts,
                           frontColumn.Data(), permutation.Data(), newOf.Data());
    frontal::FrontChildren(fronts, frontParent.Data(), childStart, childList, subtreeFirst);

    // Per front its index set, the places of its rows in its parent, the entries of A it
    // assembles and the place of its factors.
    frontal::FrontTreeView tree;
    tree.fronts = fronts;
    tree.column = frontColumn.Data();
    tree.start = frontStart.Data();
    tree.childStart = childStart.Data();
    tree.childList = childList.Data();
    Allocate(frontIndex, frontStart.Data()[fronts]);
    Allocate(relative, frontStart.Data()[fronts]);
    largestFront = frontal::FrontIndexSets(tree, n, permutation.Data(), newOf.Data(),
                                           neighbourStart, neighbour,
                                           frontIndex.Data(), relative.Data());
    frontal::AssemblyLists(A, kind, tree, frontIndex.Data(), permutation.Data(), newOf.Data(),
                           assemblyStart, assemblySource, assemblyOffset);
    frontal::FactorLayout(kind, tree, factorOffset, statistics);
    statistics.largestFront = largestFront;

    // The numeric factorization's and the solve's arrays of fixed size.
    Allocate(pivotOrder, n);
    Allocate(pivotSize, n);
    Allocate(subtreeRoots, fronts + 1LL);
    Allocate(inTop, fronts + 1LL);
    for (int f = 0; f < fronts; ++f)
      inTop.Data()[f] = 1;
    subtreeCount = 0;
    // The solve's work space waits for the first solve, after the factorization's peak.
    solveThreads = std::max(threads, 1);
    Release(solveWork);
    Release(solveContribution);
    Release(solveScratch);
    factors.Resize(0);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void MultifrontalFactorization::PrepareSolve()
{
  if (solveWork.Count() == n)
    return;
  try
  {
    Allocate(solveContribution, frontStart.Data()[fronts] - n);
    Allocate(solveScratch, 2LL * largestFront * solveThreads);
    Allocate(solveWork, n);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

// One sequential pass over fronts in postorder on one arena: the stack of contribution blocks
// (children's blocks are on top when their parent is processed) with the front being factored
// just above it. A front marked in `handOver` leaves its block in its own vector of `handed`, for
// another pass.
struct MultifrontalFactorization::Pass
{
  double* stack = nullptr;
  int* runStart = nullptr; // the extend-add's runs: room for the largest front's rows + 1
  long long top = 0;
  long long* blockOffset = nullptr;
  const int* handOver = nullptr;
  LongVector<double>* handed = nullptr;
  const ParallelExceptionCarrier* carrier = nullptr; // stops the pass once another one failed
  int keptInArena = -1; // a handed-over front whose block stays on the stack (the subtree's root)
  FrontPivots counts;
};

long long MultifrontalFactorization::BlockEntries(long long s) const
{
  return frontal::BlockEntries(kind == FrontalKind::LU, s);
}

const double* MultifrontalFactorization::LowerColumn(const double* block, long long m,
                                                     long long j)
{
  return block + frontal::LowerColumnOffset(m, j);
}

int MultifrontalFactorization::ContributionSize(int f) const
{
  if (frontParent.Data()[f] < 0)
    return 0;
  const int m = static_cast<int>(frontStart.Data()[f + 1] - frontStart.Data()[f]);
  return m - (frontColumn.Data()[f + 1] - frontColumn.Data()[f]);
}

int MultifrontalFactorization::FirstChild(int f) const
{
  // The last child in the stack's order, so that its block lies right below the front.
  const int e = childStart.Data()[f + 1] - 1;
  if (e < childStart.Data()[f])
    return -1;
  const int last = childList.Data()[e];
  return ContributionSize(last) == 0 ? -1 : last;
}

void MultifrontalFactorization::ExpandBlock(int child, const double* C, double* F,
                                            long long mm) const
{
  // The child's block C (s rows; LU s × s, else its lower triangle by columns) may lie at F's
  // start. C(i, j) goes to F(rel[i], rel[j]) at rel[i] + rel[j]·m, never below its own place
  // (rel[i] ≥ i, rel[j] ≥ j, m ≥ s), so moving the entries last first overwrites only entries
  // already moved. The rest of F (its lower triangle for the symmetric kinds) is then zeroed.
  const bool lu = kind == FrontalKind::LU;
  const long long start = frontStart.Data()[child];
  const int k = frontColumn.Data()[child + 1] - frontColumn.Data()[child];
  const int s = static_cast<int>(frontStart.Data()[child + 1] - start) - k;
  const int* rel = relative.Data() + start + k;
  long long place = BlockEntries(s);
  for (int j = s - 1; j >= 0; --j)
  {
    double* column = F + rel[j] * mm;
    for (int i = s - 1; i >= (lu ? 0 : j); --i)
      column[rel[i]] = C[--place];
  }
  int j = 0;
  for (long long c = 0; c < mm; ++c)
  {
    double* column = F + c * mm;
    long long row = lu ? 0 : c;
    if (j < s && rel[j] == c)
    {
      for (int i = lu ? 0 : j; i < s; ++i)
      {
        std::fill(column + row, column + rel[i], 0.0);
        row = rel[i] + 1;
      }
      ++j;
    }
    std::fill(column + row, column + mm, 0.0);
  }
}

void MultifrontalFactorization::AssembleFront(int f, const SparseRows& A, Pass& pass, double* F)
{
  // F = the block of its first child spread out (zeros elsewhere), plus the entries of A in
  // front f, plus the other children's contribution blocks (extend-add), in this order whatever
  // the threads; the blocks leave the stack or their handed-over vector. The first child's block,
  // when on the stack, lies at F's start and is spread where it lies.
  const long long mm = frontStart.Data()[f + 1] - frontStart.Data()[f];
  const bool lu = kind == FrontalKind::LU;
  const int first = FirstChild(f);
  if (first >= 0)
    ExpandBlock(first, pass.handOver[first] ? pass.handed[first].Data() : F, F, mm);
  else if (lu)
    std::fill(F, F + mm * mm, 0.0);
  else // the symmetric kinds read and write the lower triangle only
    for (long long j = 0; j < mm; ++j)
      std::fill(F + j * mm + j, F + (j + 1) * mm, 0.0);
  const int* source = assemblySource.Data();
  const long long* offset = assemblyOffset.Data();
  if (A.value != nullptr)
    for (long long e = assemblyStart.Data()[f]; e < assemblyStart.Data()[f + 1]; ++e)
      F[offset[e]] += A.value[source[e]];
  else
  {
    // Rows apart (symmetric kinds): the entries come column by column, own columns ascending,
    // each from the row of its column.
    int c = frontColumn.Data()[f];
    int o = permutation.Data()[c];
    for (long long e = assemblyStart.Data()[f]; e < assemblyStart.Data()[f + 1]; ++e)
    {
      const int p = source[e];
      while (p < A.start[o] || p >= A.start[o + 1])
        o = permutation.Data()[++c];
      F[offset[e]] += A.rowValue[o][p - A.start[o]];
    }
  }
  // Extend-add of the children's contribution blocks, children ascending.
  long long popTo = pass.top;
  for (int e = childStart.Data()[f]; e < childStart.Data()[f + 1]; ++e)
  {
    const int child = childList.Data()[e];
    if (child == first)
    {
      if (pass.handOver[child])
        Release(pass.handed[child]);
      else
        popTo = std::min(popTo, pass.blockOffset[child]);
      continue;
    }
    const long long childStart = frontStart.Data()[child];
    const int childK = frontColumn.Data()[child + 1] - frontColumn.Data()[child];
    const int s = static_cast<int>(frontStart.Data()[child + 1] - childStart) - childK;
    if (s == 0)
      continue;
    const int* rel = relative.Data() + childStart + childK;
    const bool handed = pass.handOver[child] != 0;
    const double* C = handed ? pass.handed[child].Data() : pass.stack + pass.blockOffset[child];
    // The child's rows fall into runs of consecutive rows of the front: run q is the rows
    // runStart[q] .. runStart[q + 1] − 1, so each column adds run by run, contiguously.
    int* runStart = pass.runStart;
    int runs = 0;
    runStart[0] = 0;
    for (int i = 1; i < s; ++i)
      if (rel[i] != rel[i - 1] + 1)
        runStart[++runs] = i;
    runStart[++runs] = s;
    // LU blocks are s×s; symmetric ones hold their lower triangle, column j as rows j .. s − 1.
    int firstRun = 0;
    for (int j = 0; j < s; ++j)
    {
      double* column = F + rel[j] * mm;
      const int first = lu ? 0 : j;
      const double* from = C - first;
      while (runStart[firstRun + 1] <= first)
        ++firstRun;
      for (int q = firstRun; q < runs; ++q)
      {
        const int i0 = std::max(runStart[q], first), i1 = runStart[q + 1];
        double* to = column + rel[i0] - i0;
        for (int i = i0; i < i1; ++i)
          to[i] += from[i];
      }
      C += s - first;
    }
    if (handed)
      Release(pass.handed[child]);
    else
      popTo = std::min(popTo, pass.blockOffset[child]);
  }
  pass.top = popTo;
}

void MultifrontalFactorization::ProcessFront(int f, const SparseRows& A, double smallPivot,
                                             Pass& pass, int threads)
{
  // Assemble on top of the stack (over the first child's block), factor the k fully summed columns, store the factors and push
  // the contribution block where the children's were (or hand it over). The block moves down the
  // arena, to no higher an address than it is read from, after the factor's columns are stored.
  const int m = static_cast<int>(frontStart.Data()[f + 1] - frontStart.Data()[f]);
  const int k = frontColumn.Data()[f + 1] - frontColumn.Data()[f];
  const long long mm = m;
  const int firstChild = FirstChild(f);
  const bool inPlace = firstChild >= 0 && !pass.handOver[firstChild];
  double* F = pass.stack + (inPlace ? pass.blockOffset[firstChild] : pass.top);
  AssembleFront(f, A, pass, F);
  const int first = frontColumn.Data()[f];
  double* factor = factors.Data() + factorOffset.Data()[f];
  if (kind == FrontalKind::LU)
  {
    FactorFrontLU(F, m, k, smallPivot, pivotOrder.Data() + first, pass.counts, threads, pivots);
    std::copy(F, F + mm * k, factor);
    double* U12 = factor + mm * k;
    for (int c = k; c < m; ++c)
      std::copy(F + c * mm, F + c * mm + k, U12 + static_cast<long long>(c - k) * k);
  }
  else
  {
    FactorFrontLDLT(F, m, k, smallPivot, pivotOrder.Data() + first, pivotSize.Data() + first,
                    pass.counts, threads, pivots);
    for (int j = 0; j < k; ++j)
      factor = std::copy(F + j * mm + j, F + (j + 1) * mm, factor);
  }
  const int s = ContributionSize(f);
  if (s > 0)
  {
    double* C;
    if (pass.handOver[f] && f != pass.keptInArena)
    {
      Allocate(pass.handed[f], BlockEntries(s));
      C = pass.handed[f].Data();
    }
    else
    {
      pass.blockOffset[f] = pass.top;
      C = pass.stack + pass.top;
      pass.top += BlockEntries(s);
    }
    for (int j = 0; j < s; ++j)
    {
      const int skip = kind == FrontalKind::LU ? 0 : j;
      const double* from = F + (k + j) * mm + k;
      C = std::copy(from + skip, from + s, C);
    }
  }
}

int MultifrontalFactorization::SplitSubtrees(int threads, double* work, int* handOver)
{
  // work[f] = flops of f's subtree plus its fronts' m²; the largest subtree is split into its
  // children until none has more than total / (2·threads) (the roots kept as a heap, largest
  // work first). The subtrees' roots hand their blocks over; the fronts above are the top.
  int* roots = subtreeRoots.Data();
  int* top = inTop.Data();
  int rootCount = 0;
  double total = 0.0;
  for (int f = 0; f < fronts; ++f)
  {
    const long long m = frontStart.Data()[f + 1] - frontStart.Data()[f];
    work[f] = FrontFlops(kind, m, frontColumn.Data()[f + 1] - frontColumn.Data()[f]) + m * m;
    for (int e = childStart.Data()[f]; e < childStart.Data()[f + 1]; ++e)
      work[f] += work[childList.Data()[e]];
    top[f] = 1;
    handOver[f] = 0;
    if (frontParent.Data()[f] < 0)
    {
      roots[rootCount++] = f;
      total += work[f];
    }
  }
  if (threads <= 1)
    return 0;
  auto smaller = [&](int a, int b) { return work[a] != work[b] ? work[a] < work[b] : a > b; };
  std::make_heap(roots, roots + rootCount, smaller);
  while (rootCount > 0 && work[roots[0]] > total / (2.0 * threads))
  {
    const int f = roots[0];
    if (childStart.Data()[f] == childStart.Data()[f + 1])
      break;
    std::pop_heap(roots, roots + rootCount--, smaller);
    for (int e = childStart.Data()[f]; e < childStart.Data()[f + 1]; ++e)
    {
      roots[rootCount++] = childList.Data()[e];
      std::push_heap(roots, roots + rootCount, smaller);
    }
  }
  for (int r = 0; r < rootCount; ++r)
  {
    for (int f = subtreeFirst.Data()[roots[r]]; f <= roots[r]; ++f)
      top[f] = 0;
    handOver[roots[r]] = 1;
  }
  return rootCount;
}

long long MultifrontalFactorization::ArenaPeak(int first, int last, bool top,
                                               const int* handOver) const
{
  // Each front takes m² above the stack, from its first child's block on when that one is
  // on the stack (spread where it lies), then pops its children's blocks and pushes its own, unless handed over.
  long long depth = 0, peak = 0;
  for (int f = first; f <= last; ++f)
  {
    if (top && !inTop.Data()[f])
      continue;
    const long long m = frontStart.Data()[f + 1] - frontStart.Data()[f];
    const int first = FirstChild(f);
    const long long below =
        first >= 0 && !handOver[first] ? BlockEntries(ContributionSize(first)) : 0;
    peak = std::max(peak, depth - below + frontal::FrontEntries(m));
    for (int e = childStart.Data()[f]; e < childStart.Data()[f + 1]; ++e)
    {
      const int child = childList.Data()[e];
      if (!handOver[child])
        depth -= BlockEntries(ContributionSize(child));
    }
    if (!handOver[f] || (!top && f == last))
      depth += BlockEntries(ContributionSize(f));
    peak = std::max(peak, depth);
  }
  return peak;
}

void MultifrontalFactorization::FactorFronts(int first, int last, bool top, const SparseRows& A,
                                             double smallPivot, Pass& pass, int threads)
{
  // One pass over the fronts first .. last (with top, those above the subtrees) in an arena of
  // the pass's peak. A subtree's root pushes its block like any front; the arena then shrinks to
  // that block, which it hands over, so that the block is never held twice.
  LongVector<double> arena;
  pass.keptInArena = top ? -1 : last;
  Allocate(arena, ArenaPeak(first, last, top, pass.handOver));
  pass.stack = arena.Data();
  Vector<int> runs;
  Allocate(runs, largestFront + 1LL);
  pass.runStart = runs.Data();
  for (int f = first; f <= last && (pass.carrier == nullptr || !pass.carrier->Failed()); ++f)
    if (!top || inTop.Data()[f])
      ProcessFront(f, A, smallPivot, pass, threads);
  const long long block = top ? 0 : BlockEntries(ContributionSize(last));
  if (block > 0 && pass.handOver[last] && (pass.carrier == nullptr || !pass.carrier->Failed()))
  {
    double* stack = arena.Data();
    std::copy(stack + pass.blockOffset[last], stack + pass.blockOffset[last] + block, stack);
    arena.Truncate(block);
    pass.handed[last].Swap(arena);
  }
}

void MultifrontalFactorization::Factorize(const SparseRows& A, double smallPivot, int threads,
                                          FrontPivoting pivotChoice)
{
  try
  {
    if (threads < 1)
      threads = 1;
    pivots = kind == FrontalKind::LU && pivotChoice == FrontPivoting::Positive ? FrontPivoting::InOrder
                                                                              : pivotChoice;
    statistics.perturbedPivots = 0;
    statistics.twoByTwoPivots = 0;
    statistics.unusablePivots = 0;
    if (factors.Count() != factorOffset.Data()[fronts])
      Allocate(factors, factorOffset.Data()[fronts]);

    // Independent subtrees one per thread, largest work first; the fronts above them afterwards
    // in one pass with the kernels' threads.
    Vector<int> handOver(fronts + 1);
    Vector<double> work(fronts + 1);
    Vector<long long> blockOffset(fronts + 1);
    Vector<LongVector<double>> handed(fronts + 1);
    const int rootCount = SplitSubtrees(threads, work.Data(), handOver.Data());
    int* roots = subtreeRoots.Data();
    const double* subtreeWork = work.Data();
    std::sort(roots, roots + rootCount, [&](int a, int b) {
      return subtreeWork[a] != subtreeWork[b] ? subtreeWork[a] > subtreeWork[b] : a < b;
    });
    subtreeCount = rootCount;

    ParallelExceptionCarrier carrier;
    int perturbed = 0, twoByTwo = 0, unusable = 0;
    if (rootCount > 0)
    {
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) \
    reduction(+ : perturbed, twoByTwo, unusable)
      for (int r = 0; r < rootCount; ++r)
        carrier.Run([&] {
          if (carrier.Failed())
            return;
          Pass pass;
          pass.blockOffset = blockOffset.Data();
          pass.handOver = handOver.Data();
          pass.handed = handed.Data();
          pass.carrier = &carrier;
          FactorFronts(subtreeFirst.Data()[roots[r]], roots[r], false, A, smallPivot, pass, 1);
          perturbed += pass.counts.perturbed;
          twoByTwo += pass.counts.twoByTwo;
          unusable += pass.counts.unusable;
        });
    }
    carrier.Rethrow();
    Pass pass;
    pass.blockOffset = blockOffset.Data();
    pass.handOver = handOver.Data();
    pass.handed = handed.Data();
    FactorFronts(0, fronts - 1, true, A, smallPivot, pass, threads);
    statistics.perturbedPivots = perturbed + pass.counts.perturbed;
    statistics.twoByTwoPivots = twoByTwo + pass.counts.twoByTwo;
    statistics.unusablePivots = unusable + pass.counts.unusable;
  }
  catch (Exception&)
  {
    RETHROW();
  }
}
}
