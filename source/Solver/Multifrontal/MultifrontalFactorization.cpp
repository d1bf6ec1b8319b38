#include "Solver/Multifrontal/MultifrontalFactorization.h"

#include <limits.h>
#include <omp.h>

#include <algorithm>
#include <new>

#include "Basic/Exception.h"
#include "Basic/ParallelRegion.h"
#include "Basic/Trace.h"

namespace kestrolin
{
namespace
{
// Relaxed amalgamation: a child joins its parent when the merged front has at most
// relaxColumns[0] columns, or at most relaxColumns[i] columns and a share of explicit zeros
// below relaxZeros[i]; larger merged fronts need a share below finalZeros.
const int relaxColumns[] = {4, 16, 48};
const double relaxZeros[] = {1.0, 0.3, 0.1};
const double finalZeros = 0.05;

void Throw()
{
  TRACE("Throw: Memory::exception", "MultifrontalFactorization");
  throw Memory::Exception();
}

// A tracked vector of count elements, count given as a 64-bit figure.
template <class T>
void Allocate(Vector<T>& v, long long count)
{
  if (count < 0 || count > INT_MAX)
    Throw();
  v.Resize(static_cast<int>(count));
}

// Releases the block of v at once.
void Release(Vector<double>& v)
{
  v.~Vector<double>();
  new (&v) Vector<double>();
}

// Entries of a front's columns (lower trapezoid) and the flops of its elimination.
double ColumnEntries(double k, double s) { return k * (k + 1) / 2 + k * s; }

double FrontFlops(FrontalKind kind, long long m, long long k)
{
  double flops = 0.0;
  for (long long j = 0; j < k; ++j)
  {
    const double r = static_cast<double>(m - j - 1);
    flops += kind == FrontalKind::LU ? r + 2.0 * r * r : r + r * (r + 1);
  }
  return flops;
}
}


void MultifrontalFactorization::Analyse(const SparseRows& A, const int* partner, int threads)
{
  try
  {
    n = A.n;
    statistics = FrontalStatistics();
    const long long nnz = A.start[n];

    // The pattern of A + Aᵀ without the diagonal (entries may repeat).
    Vector<int> adjacencyStart(n + 1), fillVector(n + 1);
    int* adjStart = adjacencyStart.Data();
    int* fill = fillVector.Data();
    std::fill(fill, fill + n + 1, 0);
    for (int i = 0; i < n; ++i)
      for (int p = A.start[i]; p < A.start[i + 1]; ++p)
        if (A.column[p] != i)
        {
          ++fill[i];
          ++fill[A.column[p]];
        }
    adjStart[0] = 0;
    for (int i = 0; i < n; ++i)
      adjStart[i + 1] = adjStart[i] + fill[i];
    Vector<int> adjacency;
    Allocate(adjacency, adjStart[n]);
    int* adj = adjacency.Data();
    for (int i = 0; i < n; ++i)
      fill[i] = adjStart[i];
    for (int i = 0; i < n; ++i)
      for (int p = A.start[i]; p < A.start[i + 1]; ++p)
      {
        const int c = A.column[p];
        if (c != i)
        {
          adj[fill[i]++] = c;
          adj[fill[c]++] = i;
        }
      }

    // Elimination tree in the given order.
    Vector<int> parentVector(n + 1), ancestorVector(n + 1);
    int* parent = parentVector.Data();
    int* ancestor = ancestorVector.Data();
    for (int i = 0; i < n; ++i)
    {
      parent[i] = -1;
      ancestor[i] = -1;
      for (int p = adjStart[i]; p < adjStart[i + 1]; ++p)
      {
        int j = adj[p];
        if (j >= i)
          continue;
        while (ancestor[j] != -1 && ancestor[j] != i)
        {
          const int up = ancestor[j];
          ancestor[j] = i;
          j = up;
        }
        if (ancestor[j] == -1)
        {
          ancestor[j] = i;
          parent[j] = i;
        }
      }
    }

    // Postorder (children ascending): post[t] is the column at position t.
    Vector<int> postVector(n + 1), postOfVector(n + 1), headVector(n + 1), nextVector(n + 1),
        stackVector(n + 1);
    int* post = postVector.Data();
    int* postOf = postOfVector.Data();
    int* head = headVector.Data();
    int* next = nextVector.Data();
    int* stack = stackVector.Data();
    std::fill(head, head + n, -1);
    for (int j = n - 1; j >= 0; --j)
      if (parent[j] >= 0)
      {
        next[j] = head[parent[j]];
        head[parent[j]] = j;
      }
    {
      int t = 0;
      for (int root = 0; root < n; ++root)
      {
        if (parent[root] != -1)
          continue;
        int top = 0;
        stack[top++] = root;
        while (top > 0)
        {
          const int j = stack[top - 1];
          if (head[j] >= 0)
          {
            const int child = head[j];
            head[j] = next[child];
            stack[top++] = child;
          }
          else
          {
            --top;
            post[t] = j;
            postOf[j] = t++;
          }
        }
      }
    }
    // The tree in postorder labels.
    Vector<int> parentPVector(n + 1);
    int* parentP = parentPVector.Data();
    for (int t = 0; t < n; ++t)
      parentP[t] = parent[post[t]] < 0 ? -1 : postOf[parent[post[t]]];

    // Column counts of L (diagonal included), from the row subtrees, in postorder labels.
    Vector<int> countVector(n + 1), markVector(n + 1), childCountVector(n + 1);
    int* count = countVector.Data();
    int* mark = markVector.Data();
    int* childCount = childCountVector.Data();
    std::fill(childCount, childCount + n, 0);
    for (int i = 0; i < n; ++i)
    {
      count[i] = 1;
      mark[i] = -1;
      if (parentP[i] >= 0)
        ++childCount[parentP[i]];
    }
    for (int i = 0; i < n; ++i)
    {
      mark[i] = i;
      const int o = post[i];
      for (int p = adjStart[o]; p < adjStart[o + 1]; ++p)
      {
        int j = postOf[adj[p]];
        while (j < i && mark[j] != i)
        {
          mark[j] = i;
          ++count[j];
          j = parentP[j];
        }
      }
    }

    // Fundamental supernodes: column j joins j − 1 when it is the parent of j − 1 only and its
    // column is that of j − 1 without the diagonal.
    Vector<int> snodeVector(n + 1), snodeFirstVector(n + 2);
    int* snode = snodeVector.Data();
    int* snodeFirst = snodeFirstVector.Data();
    int snodes = 0;
    for (int j = 0; j < n; ++j)
    {
      if (!(j > 0 && parentP[j - 1] == j && childCount[j] == 1 && count[j - 1] == count[j] + 1))
        snodeFirst[snodes++] = j;
      snode[j] = snodes - 1;
    }
    snodeFirst[snodes] = n;
    Vector<int> snodeParentVector(snodes + 1), forcedVector(snodes + 1), groupVector(snodes + 1),
        columnsVector(snodes + 1), structVector(snodes + 1), snodeHeadVector(snodes + 1),
        snodeNextVector(snodes + 1);
    Vector<double> zerosVector(snodes + 1);
    int* snodeParent = snodeParentVector.Data();
    int* forced = forcedVector.Data();
    int* group = groupVector.Data();
    int* columns = columnsVector.Data();
    int* snodeStruct = structVector.Data();
    int* snodeHead = snodeHeadVector.Data();
    int* snodeNext = snodeNextVector.Data();
    double* zeros = zerosVector.Data();
    for (int s = 0; s < snodes; ++s)
    {
      const int last = snodeFirst[s + 1] - 1;
      snodeParent[s] = parentP[last] < 0 ? -1 : snode[parentP[last]];
      forced[s] = 0;
      columns[s] = snodeFirst[s + 1] - snodeFirst[s];
      snodeStruct[s] = count[snodeFirst[s]] - columns[s];
      zeros[s] = 0.0;
      group[s] = s;
    }
    // Partner pairs: the child's supernode joins its parent's front. A pair of which neither is
    // the tree parent of the other (no entry between them) is left alone.
    if (partner != nullptr)
      for (int i = 0; i < n; ++i)
      {
        const int j = partner[i];
        if (j < 0 || j >= n || parent[i] != j)
          continue;
        if (snode[postOf[i]] != snode[postOf[j]])
          forced[snode[postOf[i]]] = 1;
      }

    // Relaxed amalgamation over the supernodal tree, children before parents.
    std::fill(snodeHead, snodeHead + snodes, -1);
    for (int s = snodes - 1; s >= 0; --s)
      if (snodeParent[s] >= 0)
      {
        snodeNext[s] = snodeHead[snodeParent[s]];
        snodeHead[snodeParent[s]] = s;
      }
    for (int p = 0; p < snodes; ++p)
      for (int c = snodeHead[p]; c >= 0; c = snodeNext[c])
      {
        const double kc = columns[c], kp = columns[p], sc = snodeStruct[c], sp = snodeStruct[p];
        const double k = kc + kp;
        const double entries = ColumnEntries(k, sp);
        const double merged = entries - (ColumnEntries(kc, sc) - zeros[c]) -
                              (ColumnEntries(kp, sp) - zeros[p]);
        const double share = entries > 0 ? merged / entries : 0.0;
        const bool join = forced[c] || k <= relaxColumns[0] ||
                          (k <= relaxColumns[1] && share < relaxZeros[1]) ||
                          (k <= relaxColumns[2] && share < relaxZeros[2]) || share < finalZeros;
        if (join)
        {
          group[c] = p;
          columns[p] += columns[c];
          zeros[p] = merged;
        }
      }
    // The group of a supernode is named by its top supernode; parents come later.
    for (int s = snodes - 1; s >= 0; --s)
      group[s] = group[group[s]];

    // Fronts: the groups in postorder of their tree.
    Vector<int> frontOfVector(snodes + 1);
    int* frontOf = frontOfVector.Data(); // of a top supernode
    std::fill(snodeHead, snodeHead + snodes, -1);
    for (int s = snodes - 1; s >= 0; --s)
      if (group[s] == s && snodeParent[s] >= 0)
      {
        const int g = group[snodeParent[s]];
        snodeNext[s] = snodeHead[g];
        snodeHead[g] = s;
      }
    fronts = 0;
    for (int root = 0; root < snodes; ++root)
    {
      if (group[root] != root || snodeParent[root] >= 0)
        continue;
      int top = 0;
      stack[top++] = root;
      while (top > 0)
      {
        const int g = stack[top - 1];
        if (snodeHead[g] >= 0)
        {
          const int child = snodeHead[g];
          snodeHead[g] = snodeNext[child];
          stack[top++] = child;
        }
        else
        {
          --top;
          frontOf[g] = fronts++;
        }
      }
    }
    statistics.supernodes = fronts;
    Allocate(frontColumn, fronts + 1LL);
    Allocate(frontParent, fronts + 1LL);
    Allocate(frontStart, fronts + 1LL);
    Vector<int> topOfVector(fronts + 1), cursorVector(fronts + 1);
    int* topOf = topOfVector.Data();
    int* cursor = cursorVector.Data();
    int* fc = frontColumn.Data();
    int* fp = frontParent.Data();
    long long* fs = frontStart.Data();
    for (int s = 0; s < snodes; ++s)
      if (group[s] == s)
      {
        const int f = frontOf[s];
        topOf[f] = s;
        fc[f + 1] = columns[s];
        fp[f] = snodeParent[s] < 0 ? -1 : frontOf[group[snodeParent[s]]];
      }
    fc[0] = 0;
    fs[0] = 0;
    for (int f = 0; f < fronts; ++f)
    {
      fc[f + 1] += fc[f];
      fs[f + 1] = fs[f] + (fc[f + 1] - fc[f]) + snodeStruct[topOf[f]];
    }

    // The internal order: the fronts in turn, each front's columns ascending in postorder.
    Allocate(permutation, n);
    Vector<int> newOfVector(n + 1);
    int* perm = permutation.Data();
    int* newOf = newOfVector.Data();
    for (int f = 0; f < fronts; ++f)
      cursor[f] = fc[f];
    for (int s = 0; s < snodes; ++s)
    {
      const int f = frontOf[group[s]];
      for (int t = snodeFirst[s]; t < snodeFirst[s + 1]; ++t)
      {
        const int c = cursor[f]++;
        perm[c] = post[t];
        newOf[post[t]] = c;
      }
    }

    // Children of the fronts, ascending.
    Allocate(childStart, fronts + 1LL);
    Allocate(childList, fronts + 1LL);
    int* cs = childStart.Data();
    int* cl = childList.Data();
    std::fill(cs, cs + fronts + 1, 0);
    for (int f = 0; f < fronts; ++f)
      if (fp[f] >= 0)
        ++cs[fp[f] + 1];
    for (int f = 0; f < fronts; ++f)
      cs[f + 1] += cs[f];
    for (int f = 0; f < fronts; ++f)
      cursor[f] = cs[f];
    for (int f = 0; f < fronts; ++f)
      if (fp[f] >= 0)
        cl[cursor[fp[f]]++] = f;
    Allocate(subtreeFirst, fronts + 1LL);
    for (int f = 0; f < fronts; ++f)
      subtreeFirst.Data()[f] = cs[f] == cs[f + 1] ? f : subtreeFirst.Data()[cl[cs[f]]];

    // The index sets of the fronts and the places of the children's indices in their parents.
    Allocate(frontIndex, fs[fronts]);
    Allocate(relative, fs[fronts]);
    int* index = frontIndex.Data();
    int* rel = relative.Data();
    int* position = post; // free again: place of an index in the current front
    int* seen = postOf;   // free again
    std::fill(seen, seen + n, -1);
    // The entries of A each front assembles.
    Allocate(assemblyStart, fronts + 1LL);
    Allocate(assemblySource, nnz);
    Allocate(assemblyOffset, nnz);
    long long* as = assemblyStart.Data();
    int* source = assemblySource.Data();
    long long* offset = assemblyOffset.Data();
    // The transpose of A's pattern for LU: per column the entries (by index into A) in it.
    Vector<int> columnStartVector, columnEntryVector, columnRowVector;
    if (kind == FrontalKind::LU)
    {
      Allocate(columnStartVector, n + 1LL);
      Allocate(columnEntryVector, nnz);
      Allocate(columnRowVector, nnz);
      int* colStart = columnStartVector.Data();
      std::fill(colStart, colStart + n + 1, 0);
      for (long long p = 0; p < nnz; ++p)
        ++colStart[A.column[p] + 1];
      for (int c = 0; c < n; ++c)
        colStart[c + 1] += colStart[c];
      for (int c = 0; c < n; ++c)
        fill[c] = colStart[c];
      for (int i = 0; i < n; ++i)
        for (int p = A.start[i]; p < A.start[i + 1]; ++p)
        {
          columnRowVector.Data()[fill[A.column[p]]] = i;
          columnEntryVector.Data()[fill[A.column[p]]++] = p;
        }
    }
    Allocate(factorOffset, fronts + 1LL);
    long long* fo = factorOffset.Data();
    fo[0] = 0;
    as[0] = 0;
    long long assembled = 0;
    largestFront = 0;
    for (int f = 0; f < fronts; ++f)
    {
      const int first = fc[f], end = fc[f + 1];
      long long q = fs[f];
      for (int c = first; c < end; ++c)
      {
        index[q++] = c;
        seen[c] = f;
      }
      const long long structStart = q;
      for (int c = first; c < end; ++c)
      {
        const int o = perm[c];
        for (int p = adjStart[o]; p < adjStart[o + 1]; ++p)
        {
          const int r = newOf[adj[p]];
          if (r >= end && seen[r] != f)
          {
            seen[r] = f;
            index[q++] = r;
          }
        }
      }
      for (int e = cs[f]; e < cs[f + 1]; ++e)
      {
        const int child = cl[e];
        const long long childStruct = fs[child] + (fc[child + 1] - fc[child]);
        for (long long t = childStruct; t < fs[child + 1]; ++t)
        {
          const int r = index[t];
          if (r >= end && seen[r] != f)
          {
            seen[r] = f;
            index[q++] = r;
          }
        }
      }
      if (q != fs[f + 1])
      {
        TRACE("Throw: exception", "MultifrontalFactorization::Analyse");
        throw Exception(); // the structure disagrees with the column counts: cannot happen
      }
      std::sort(index + structStart, index + q);
      const int m = static_cast<int>(q - fs[f]);
      const int k = end - first;
      largestFront = std::max(largestFront, m);
      for (int t = 0; t < m; ++t)
        position[index[fs[f] + t]] = t;
      for (int e = cs[f]; e < cs[f + 1]; ++e)
      {
        const int child = cl[e];
        for (long long t = fs[child] + (fc[child + 1] - fc[child]); t < fs[child + 1]; ++t)
          rel[t] = position[index[t]];
      }
      // Original entries: LU the rows and columns of the front's own columns; LDLT the lower
      // triangle of the internal order.
      for (int c = first; c < end; ++c)
      {
        const int o = perm[c];
        const long long column = static_cast<long long>(position[c]) * m;
        for (int p = A.start[o]; p < A.start[o + 1]; ++p)
        {
          const int r = newOf[A.column[p]];
          if (kind == FrontalKind::LU ? r > c : r >= c)
          {
            source[assembled] = p;
            offset[assembled++] = kind == FrontalKind::LU
                                      ? position[c] + static_cast<long long>(position[r]) * m
                                      : position[r] + column;
          }
        }
        if (kind == FrontalKind::LU)
          for (int e = columnStartVector.Data()[o]; e < columnStartVector.Data()[o + 1]; ++e)
          {
            const int p = columnEntryVector.Data()[e];
            const int r = newOf[columnRowVector.Data()[e]];
            if (r >= c)
            {
              source[assembled] = p;
              offset[assembled++] = position[r] + column;
            }
          }
      }
      as[f + 1] = assembled;
      const long long kk = k, mm = m;
      fo[f + 1] = fo[f] + mm * kk + (kind == FrontalKind::LU ? kk * (mm - kk) : 0);
      statistics.factorEntries +=
          kind == FrontalKind::LU ? mm * kk + kk * (mm - kk) : kk * (kk + 1) / 2 + kk * (mm - kk);
      statistics.flops += FrontFlops(kind, mm, kk);
    }
    statistics.largestFront = largestFront;

    Allocate(pivotOrder, n);
    Allocate(pivotSize, n);
    Allocate(subtreeRoots, fronts + 1LL);
    Allocate(inTop, fronts + 1LL);
    for (int f = 0; f < fronts; ++f)
      inTop.Data()[f] = 1;
    subtreeCount = 0;
    solveThreads = std::max(threads, 1);
    Allocate(solveWork, n);
    Allocate(solveContribution, fs[fronts] - n);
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
