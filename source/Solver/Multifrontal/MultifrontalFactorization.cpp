#include "Solver/Multifrontal/MultifrontalFactorization.h"

#include <omp.h>

#include <algorithm>
#include <new>

#include "Basic/Exception.h"
#include "Basic/ParallelRegion.h"
#include "Basic/Trace.h"
#include "Solver/Multifrontal/EliminationTree.h"
#include "Solver/Multifrontal/FrontStructure.h"
#include "Solver/Multifrontal/FrontTree.h"
#include "Solver/Multifrontal/FrontalAllocation.h"

namespace kestrolin
{
using frontal::Allocate;
using frontal::FrontFlops;

namespace
{
// Releases the block of v at once.
void Release(Vector<double>& v)
{
  v.~Vector<double>();
  new (&v) Vector<double>();
}
}

void MultifrontalFactorization::Analyse(const SparseRows& A, const int* partner, int threads)
{
  try
  {
    n = A.n;
    statistics = FrontalStatistics();

    // The elimination tree of A + Aᵀ in the given order; its postorder (post[t] is the column
    // at place t, postOf the inverse), the tree in postorder labels and the column counts of L.
    Vector<int> adjacencyStart, adjacency;
    frontal::SymmetricPattern(A, adjacencyStart, adjacency);
    Vector<int> parent(n + 1), post(n + 1), postOf(n + 1), postParent(n + 1), count(n + 1);
    frontal::EliminationTree(n, adjacencyStart.Data(), adjacency.Data(), parent.Data());
    frontal::Postorder(n, parent.Data(), post.Data());
    for (int t = 0; t < n; ++t)
      postOf.Data()[post.Data()[t]] = t;
    for (int t = 0; t < n; ++t)
    {
      const int up = parent.Data()[post.Data()[t]];
      postParent.Data()[t] = up < 0 ? -1 : postOf.Data()[up];
    }
    frontal::ColumnCounts(n, adjacencyStart.Data(), adjacency.Data(), post.Data(),
                          postOf.Data(), postParent.Data(), count.Data());

    // The fronts: fundamental supernodes, amalgamated (partner pairs forced together),
    // numbered in postorder; the internal order and the children of each front.
    frontal::Supernodes supernodes;
    frontal::FundamentalSupernodes(n, postParent.Data(), count.Data(), supernodes);
    const int snodes = supernodes.count;
    Vector<int> forced(snodes + 1), group(snodes + 1), columns(snodes + 1), frontOf(snodes + 1);
    frontal::PartnerPairs(n, partner, parent.Data(), postOf.Data(), supernodes, forced.Data());
    frontal::RelaxedAmalgamation(supernodes, forced.Data(), group.Data(), columns.Data());
    fronts = frontal::NumberFronts(supernodes, group.Data(), columns.Data(), frontOf.Data(),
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
                                           adjacencyStart.Data(), adjacency.Data(),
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
    solveThreads = std::max(threads, 1);
    Allocate(solveWork, n);
    Allocate(solveContribution, frontStart.Data()[fronts] - n);
    Allocate(solveScratch, 2LL * largestFront * solveThreads);
    factors.Resize(0);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

// One sequential pass over fronts in postorder: its front work space and its stack of
// contribution blocks (children's blocks are on top when their parent is processed). A front
// marked in `handOver` leaves its block in its own vector of `handed`, for another pass.
struct MultifrontalFactorization::Pass
{
  double* F = nullptr;
  double* stack = nullptr;
  long long top = 0;
  long long* blockOffset = nullptr;
  const int* handOver = nullptr;
  Vector<double>* handed = nullptr;
  FrontPivots counts;
};

int MultifrontalFactorization::ContributionSize(int f) const
{
  if (frontParent.Data()[f] < 0)
    return 0;
  const int m = static_cast<int>(frontStart.Data()[f + 1] - frontStart.Data()[f]);
  return m - (frontColumn.Data()[f + 1] - frontColumn.Data()[f]);
}

void MultifrontalFactorization::ProcessFront(int f, const SparseRows& A, double smallPivot,
                                             Pass& pass, int threads)
{
  const long long start = frontStart.Data()[f];
  const int m = static_cast<int>(frontStart.Data()[f + 1] - start);
  const int k = frontColumn.Data()[f + 1] - frontColumn.Data()[f];
  const long long mm = m;
  double* F = pass.F;
  std::fill(F, F + mm * mm, 0.0);
  const int* source = assemblySource.Data();
  const long long* offset = assemblyOffset.Data();
  for (long long e = assemblyStart.Data()[f]; e < assemblyStart.Data()[f + 1]; ++e)
    F[offset[e]] += A.value[source[e]];
  // Extend-add of the children's contribution blocks, children ascending.
  long long popTo = pass.top;
  for (int e = childStart.Data()[f]; e < childStart.Data()[f + 1]; ++e)
  {
    const int child = childList.Data()[e];
    const long long childStart = frontStart.Data()[child];
    const int childK = frontColumn.Data()[child + 1] - frontColumn.Data()[child];
    const int s = static_cast<int>(frontStart.Data()[child + 1] - childStart) - childK;
    if (s == 0)
      continue;
    const int* rel = relative.Data() + childStart + childK;
    const bool handed = pass.handOver[child] != 0;
    const double* C = handed ? pass.handed[child].Data() : pass.stack + pass.blockOffset[child];
    for (int j = 0; j < s; ++j)
    {
      double* column = F + rel[j] * mm;
      const double* from = C + static_cast<long long>(j) * s;
      for (int i = kind == FrontalKind::LU ? 0 : j; i < s; ++i)
        column[rel[i]] += from[i];
    }
    if (handed)
      Release(pass.handed[child]);
    else
      popTo = std::min(popTo, pass.blockOffset[child]);
  }
  pass.top = popTo;
  const int first = frontColumn.Data()[f];
  double* factor = factors.Data() + factorOffset.Data()[f];
  if (kind == FrontalKind::LU)
  {
    FactorFrontLU(F, m, k, smallPivot, pivotOrder.Data() + first, pass.counts, threads);
    std::copy(F, F + mm * k, factor);
    double* U12 = factor + mm * k;
    for (int c = k; c < m; ++c)
      std::copy(F + c * mm, F + c * mm + k, U12 + static_cast<long long>(c - k) * k);
  }
  else
  {
    FactorFrontLDLT(F, m, k, smallPivot, pivotOrder.Data() + first, pivotSize.Data() + first,
                    pass.counts, threads);
    std::copy(F, F + mm * k, factor);
  }
  const int s = ContributionSize(f);
  if (s > 0)
  {
    double* C;
    if (pass.handOver[f])
    {
      Allocate(pass.handed[f], static_cast<long long>(s) * s);
      C = pass.handed[f].Data();
    }
    else
    {
      pass.blockOffset[f] = pass.top;
      C = pass.stack + pass.top;
      pass.top += static_cast<long long>(s) * s;
    }
    for (int j = 0; j < s; ++j)
    {
      const int skip = kind == FrontalKind::LU ? 0 : j;
      const double* from = F + (k + j) * mm + k;
      std::copy(from + skip, from + s, C + static_cast<long long>(j) * s + skip);
    }
  }
}

void MultifrontalFactorization::Factorize(const SparseRows& A, double smallPivot, int threads)
{
  try
  {
    if (threads < 1)
      threads = 1;
    statistics.perturbedPivots = 0;
    statistics.twoByTwoPivots = 0;
    if (factors.Count() != factorOffset.Data()[fronts])
      Allocate(factors, factorOffset.Data()[fronts]);
    const long long* fs = frontStart.Data();
    auto frontSize = [&](int f) { return static_cast<long long>(fs[f + 1] - fs[f]); };

    // Independent subtrees for the threads (their roots hand their blocks over), the fronts
    // above them afterwards in one pass with the kernels' threads.
    Vector<int> handOverVector(fronts + 1);
    Vector<double> workVector(fronts + 1);
    Vector<long long> blockOffsetVector(fronts + 1);
    Vector<Vector<double>> handed(fronts + 1);
    int* roots = subtreeRoots.Data();
    int* inTop = this->inTop.Data();
    int* handOver = handOverVector.Data();
    double* work = workVector.Data();
    int rootCount = 0;
    double total = 0.0;
    for (int f = 0; f < fronts; ++f)
    {
      const long long m = frontSize(f);
      work[f] = FrontFlops(kind, m, frontColumn.Data()[f + 1] - frontColumn.Data()[f]) + m * m;
      for (int e = childStart.Data()[f]; e < childStart.Data()[f + 1]; ++e)
        work[f] += work[childList.Data()[e]];
      inTop[f] = 1;
      handOver[f] = 0;
      if (frontParent.Data()[f] < 0)
      {
        roots[rootCount++] = f;
        total += work[f];
      }
    }
    if (threads > 1)
    {
      // Split the largest subtree until none has more than its share of the work (the roots
      // kept as a heap, largest work first).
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
          inTop[f] = 0;
        handOver[roots[r]] = 1;
      }
    }
    else
      rootCount = 0;
    std::sort(roots, roots + rootCount, [&](int a, int b) {
      return work[a] != work[b] ? work[a] > work[b] : a < b;
    });
    subtreeCount = rootCount;

    // The peak of a pass's contribution stack over the fronts first .. last (those in it).
    long long* blockOffset = blockOffsetVector.Data();
    auto stackPeak = [&](int first, int last, bool top) {
      long long depth = 0, peak = 0;
      for (int f = first; f <= last; ++f)
      {
        if (top && !inTop[f])
          continue;
        for (int e = childStart.Data()[f]; e < childStart.Data()[f + 1]; ++e)
        {
          const int child = childList.Data()[e];
          const long long s = ContributionSize(child);
          if (!handOver[child])
            depth -= s * s;
        }
        const long long s = ContributionSize(f);
        if (!handOver[f])
          depth += s * s;
        peak = std::max(peak, depth);
      }
      return peak;
    };

    ParallelExceptionCarrier carrier;
    int perturbed = 0, twoByTwo = 0;
    if (rootCount > 0)
    {
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) \
    reduction(+ : perturbed, twoByTwo)
      for (int r = 0; r < rootCount; ++r)
        carrier.Run([&] {
          if (carrier.Failed())
            return;
          const int root = roots[r];
          const int first = subtreeFirst.Data()[root];
          long long largest = 0;
          for (int f = first; f <= root; ++f)
            largest = std::max(largest, frontSize(f));
          Vector<double> front, stack;
          Allocate(front, largest * largest);
          Allocate(stack, stackPeak(first, root, false));
          Pass pass;
          pass.F = front.Data();
          pass.stack = stack.Data();
          pass.blockOffset = blockOffset;
          pass.handOver = handOver;
          pass.handed = handed.Data();
          for (int f = first; f <= root && !carrier.Failed(); ++f)
            ProcessFront(f, A, smallPivot, pass, 1);
          perturbed += pass.counts.perturbed;
          twoByTwo += pass.counts.twoByTwo;
        });
    }
    carrier.Rethrow();
    long long largest = 0;
    for (int f = 0; f < fronts; ++f)
      if (inTop[f])
        largest = std::max(largest, frontSize(f));
    Vector<double> front, stack;
    Allocate(front, largest * largest);
    Allocate(stack, stackPeak(0, fronts - 1, true));
    Pass pass;
    pass.F = front.Data();
    pass.stack = stack.Data();
    pass.blockOffset = blockOffset;
    pass.handOver = handOver;
    pass.handed = handed.Data();
    for (int f = 0; f < fronts; ++f)
      if (inTop[f])
        ProcessFront(f, A, smallPivot, pass, threads);
    statistics.perturbedPivots = perturbed + pass.counts.perturbed;
    statistics.twoByTwoPivots = twoByTwo + pass.counts.twoByTwo;
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void MultifrontalFactorization::ForwardFront(int f, double* w, double* z)
{
  const long long start = frontStart.Data()[f];
  const int m = static_cast<int>(frontStart.Data()[f + 1] - start);
  const int first = frontColumn.Data()[f];
  const int k = frontColumn.Data()[f + 1] - first;
  const long long mm = m;
  const int* I = frontIndex.Data() + start;
  const int* order = pivotOrder.Data() + first;
  const double* L = factors.Data() + factorOffset.Data()[f];
  // The front's rows: the right-hand side of its own, the children's contributions.
  double* rows = z + m;
  for (int t = 0; t < k; ++t)
    rows[t] = w[I[t]];
  std::fill(rows + k, rows + m, 0.0);
  for (int e = childStart.Data()[f]; e < childStart.Data()[f + 1]; ++e)
  {
    const int child = childList.Data()[e];
    const long long childStart = frontStart.Data()[child];
    const int childK = frontColumn.Data()[child + 1] - frontColumn.Data()[child];
    const int s = static_cast<int>(frontStart.Data()[child + 1] - childStart) - childK;
    const int* rel = relative.Data() + childStart + childK;
    const double* v = solveContribution.Data() + (childStart - frontColumn.Data()[child]);
    for (int i = 0; i < s; ++i)
      rows[rel[i]] += v[i];
  }
  for (int i = 0; i < k; ++i)
    z[i] = rows[order[i]];
  std::copy(rows + k, rows + m, z + k);
  const int* size = kind == FrontalKind::LDLT ? pivotSize.Data() + first : nullptr;
  for (int j = 0; j < k; ++j)
  {
    const double zj = z[j];
    if (zj == 0.0)
      continue;
    const double* column = L + j * mm;
    for (int i = size != nullptr && size[j] == 2 ? j + 2 : j + 1; i < m; ++i)
      z[i] -= column[i] * zj;
  }
  std::copy(z + k, z + m, solveContribution.Data() + (start - first));
  if (kind == FrontalKind::LDLT)
    for (int j = 0; j < k;)
    {
      if (size[j] == 2)
      {
        const double a = L[j + j * mm], b = L[j + 1 + j * mm], c = L[j + 1 + (j + 1) * mm];
        const double det = a * c - b * b;
        const double z0 = z[j], z1 = z[j + 1];
        z[j] = (c * z0 - b * z1) / det;
        z[j + 1] = (a * z1 - b * z0) / det;
        j += 2;
      }
      else
      {
        z[j] /= L[j + j * mm];
        j += 1;
      }
    }
  for (int i = 0; i < k; ++i)
    w[I[order[i]]] = z[i];
}

void MultifrontalFactorization::BackwardFront(int f, double* w, double* z) const
{
  const long long start = frontStart.Data()[f];
  const int m = static_cast<int>(frontStart.Data()[f + 1] - start);
  const int first = frontColumn.Data()[f];
  const int k = frontColumn.Data()[f + 1] - first;
  const long long mm = m;
  const int* I = frontIndex.Data() + start;
  const int* order = pivotOrder.Data() + first;
  const double* F = factors.Data() + factorOffset.Data()[f];
  if (kind == FrontalKind::LU)
  {
    // z = U11⁻¹·(z − U12·x2), the pivots' values stored at their columns' places.
    for (int i = 0; i < k; ++i)
      z[i] = w[I[order[i]]];
    const double* U12 = F + mm * k;
    for (int c = k; c < m; ++c)
    {
      const double xc = w[I[c]];
      if (xc == 0.0)
        continue;
      const double* column = U12 + static_cast<long long>(c - k) * k;
      for (int i = 0; i < k; ++i)
        z[i] -= column[i] * xc;
    }
    for (int j = k - 1; j >= 0; --j)
    {
      const double* column = F + j * mm;
      const double zj = z[j] / column[j];
      z[j] = zj;
      for (int i = 0; i < j; ++i)
        z[i] -= column[i] * zj;
    }
    for (int i = 0; i < k; ++i)
      w[I[i]] = z[i];
    return;
  }
  for (int i = 0; i < k; ++i)
    z[i] = w[I[order[i]]];
  for (int t = k; t < m; ++t)
    z[t] = w[I[t]];
  const int* size = pivotSize.Data() + first;
  for (int j = k - 1; j >= 0; --j)
  {
    const double* column = F + j * mm;
    double sum = z[j];
    for (int i = size[j] == 2 ? j + 2 : j + 1; i < m; ++i)
      sum -= column[i] * z[i];
    z[j] = sum;
  }
  for (int i = 0; i < k; ++i)
    w[I[order[i]]] = z[i];
}

void MultifrontalFactorization::Solve(const double* b, double* x, int threads)
{
  threads = std::max(1, std::min(threads, solveThreads));
  double* w = solveWork.Data();
  const int* perm = permutation.Data();
  for (int c = 0; c < n; ++c)
    w[c] = b[perm[c]];
  // Forward: the subtrees, then the fronts above them; backward the other way round. Each front
  // writes only its own columns' entries of w and its own contribution.
  const int* roots = subtreeRoots.Data();
  const int* top = inTop.Data();
  const long long scratch = 2LL * largestFront;
  if (subtreeCount > 0)
  {
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int r = 0; r < subtreeCount; ++r)
      for (int f = subtreeFirst.Data()[roots[r]]; f <= roots[r]; ++f)
        ForwardFront(f, w, solveScratch.Data() + scratch * omp_get_thread_num());
  }
  for (int f = 0; f < fronts; ++f)
    if (top[f])
      ForwardFront(f, w, solveScratch.Data());
  for (int f = fronts - 1; f >= 0; --f)
    if (top[f])
      BackwardFront(f, w, solveScratch.Data());
  if (subtreeCount > 0)
  {
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int r = 0; r < subtreeCount; ++r)
      for (int f = roots[r]; f >= subtreeFirst.Data()[roots[r]]; --f)
        BackwardFront(f, w, solveScratch.Data() + scratch * omp_get_thread_num());
  }
  for (int c = 0; c < n; ++c)
    x[perm[c]] = w[c];
}
}
