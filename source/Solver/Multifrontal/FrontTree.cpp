#include "Solver/Multifrontal/FrontTree.h"

#include <algorithm>

#include "Solver/Multifrontal/EliminationTree.h"
#include "Solver/Multifrontal/FrontalAllocation.h"

namespace kestrolin
{
namespace frontal
{
namespace
{
// Relaxed amalgamation: a child joins its parent when the merged front has at most
// relaxColumns[0] columns, or at most relaxColumns[i] columns and a share of explicit zeros
// below relaxZeros[i]; larger merged fronts need a share below finalZeros.
const int relaxColumns[] = {4, 16, 48};
const double relaxZeros[] = {1.0, 0.3, 0.1};
const double finalZeros = 0.05;

// Entries of a front's k columns (lower trapezoid) with s rows below them.
double ColumnEntries(double k, double s) { return k * (k + 1) / 2 + k * s; }
}

void FundamentalSupernodes(int n, const int* parent, const int* count, Supernodes& supernodes)
{
  // Column j joins j − 1 when it is the parent of j − 1 only and L(:, j) is L(:, j − 1) without
  // its diagonal: count[j − 1] = count[j] + 1.
  Vector<int> childCountVector(n + 1);
  int* childCount = childCountVector.Data();
  std::fill(childCount, childCount + n, 0);
  for (int j = 0; j < n; ++j)
    if (parent[j] >= 0)
      ++childCount[parent[j]];
  Allocate(supernodes.of, n + 1LL);
  Allocate(supernodes.first, n + 2LL);
  int* of = supernodes.of.Data();
  int* first = supernodes.first.Data();
  int found = 0;
  for (int j = 0; j < n; ++j)
  {
    if (!(j > 0 && parent[j - 1] == j && childCount[j] == 1 && count[j - 1] == count[j] + 1))
      first[found++] = j;
    of[j] = found - 1;
  }
  first[found] = n;
  supernodes.count = found;
  // The supernodal tree: the parent of s is the supernode of the parent of its last column.
  Allocate(supernodes.parent, found + 1LL);
  Allocate(supernodes.below, found + 1LL);
  for (int s = 0; s < found; ++s)
  {
    const int last = first[s + 1] - 1;
    supernodes.parent.Data()[s] = parent[last] < 0 ? -1 : of[parent[last]];
    supernodes.below.Data()[s] = count[first[s]] - (first[s + 1] - first[s]);
  }
}

void PartnerPairs(int n, const int* partner, const int* parent, const int* postOf,
                  const Supernodes& supernodes, int* forced)
{
  // A pair of which neither is the tree parent of the other (no entry between them) is left
  // alone.
  const int* of = supernodes.of.Data();
  std::fill(forced, forced + supernodes.count, 0);
  if (partner == nullptr)
    return;
  for (int i = 0; i < n; ++i)
  {
    const int j = partner[i];
    if (j < 0 || j >= n || parent[i] != j)
      continue;
    if (of[postOf[i]] != of[postOf[j]])
      forced[of[postOf[i]]] = 1;
  }
}

void RelaxedAmalgamation(const Supernodes& supernodes, const int* forced, int* group,
                         int* columns)
{
  // Children before parents: child c (k_c columns, s_c rows below, z_c explicit zeros) joins
  // parent p when the merged front, k = k_c + k_p columns over s_p rows below, is small or its
  // share of explicit zeros, (E(k, s_p) − (E(k_c, s_c) − z_c) − (E(k_p, s_p) − z_p)) / E(k, s_p),
  // is small; E(k, s) = k(k + 1)/2 + k·s.
  const int snodes = supernodes.count;
  const int* first = supernodes.first.Data();
  const int* below = supernodes.below.Data();
  Vector<int> headVector(snodes + 1), nextVector(snodes + 1);
  Vector<double> zerosVector(snodes + 1);
  int* head = headVector.Data();
  int* next = nextVector.Data();
  double* zeros = zerosVector.Data();
  for (int s = 0; s < snodes; ++s)
  {
    group[s] = s;
    columns[s] = first[s + 1] - first[s];
    zeros[s] = 0.0;
  }
  std::fill(head, head + snodes, -1);
  for (int s = snodes - 1; s >= 0; --s)
  {
    const int p = supernodes.parent.Data()[s];
    if (p >= 0)
    {
      next[s] = head[p];
      head[p] = s;
    }
  }
  for (int p = 0; p < snodes; ++p)
    for (int c = head[p]; c >= 0; c = next[c])
    {
      const double kc = columns[c], kp = columns[p], sc = below[c], sp = below[p];
      const double k = kc + kp;
      const double entries = ColumnEntries(k, sp);
      const double merged =
          entries - (ColumnEntries(kc, sc) - zeros[c]) - (ColumnEntries(kp, sp) - zeros[p]);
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
  // A group is named by its top supernode; parents come later.
  for (int s = snodes - 1; s >= 0; --s)
    group[s] = group[group[s]];
}

int NumberFronts(const Supernodes& supernodes, const int* group, const int* columns,
                 bool triangularBlocks, int* frontOf, Vector<int>& frontColumn,
                 Vector<int>& frontParent, Vector<long long>& frontStart)
{
  // The tree of the groups over their tops: the parent of top g is the group of g's parent
  // supernode; the other supernodes stay out. Tops come after their children.
  const int snodes = supernodes.count;
  const int* parent = supernodes.parent.Data();
  const int* below = supernodes.below.Data();
  Vector<int> groupParentVector(snodes + 1), orderVector(snodes + 1);
  int* groupParent = groupParentVector.Data();
  int* order = orderVector.Data();
  for (int s = 0; s < snodes; ++s)
    groupParent[s] = group[s] != s ? notInTree : parent[s] < 0 ? -1 : group[parent[s]];

  // The factorization stacks the children's contribution blocks (b = s(s + 1)/2 or s² entries
  // for the s rows below a front's columns) and assembles the m × m front above them. With the
  // children c_1 .. c_r taken in turn, a subtree holds at most
  //   peak(f) = max( max_i (b(c_1) + … + b(c_{i−1}) + peak(c_i)), b(c_1) + … + b(c_r) + m² ),
  // least when the children go by peak(c) − b(c) descending (Liu's order). The postorder takes
  // them so.
  Vector<int> headVector(snodes + 1), nextVector(snodes + 1), childVector(snodes + 1);
  Vector<double> peakVector(snodes + 1);
  int* head = headVector.Data();
  int* next = nextVector.Data();
  int* child = childVector.Data();
  double* peak = peakVector.Data();
  auto block = [&](int g) {
    const double s = groupParent[g] < 0 ? 0.0 : below[g];
    return triangularBlocks ? s * (s + 1) / 2 : s * s;
  };
  std::fill(head, head + snodes, -1);
  for (int g = snodes - 1; g >= 0; --g)
    if (groupParent[g] >= 0)
    {
      next[g] = head[groupParent[g]];
      head[groupParent[g]] = g;
    }
  for (int g = 0; g < snodes; ++g)
  {
    if (groupParent[g] == notInTree)
      continue;
    int r = 0;
    for (int c = head[g]; c >= 0; c = next[c])
      child[r++] = c;
    std::stable_sort(child, child + r, [&](int a, int b) {
      return peak[a] - block(a) > peak[b] - block(b);
    });
    double stacked = 0.0, most = 0.0;
    for (int i = 0; i < r; ++i)
    {
      most = std::max(most, stacked + peak[child[i]]);
      stacked += block(child[i]);
    }
    const double m = static_cast<double>(columns[g]) + below[g];
    peak[g] = std::max(most, stacked + m * m);
    head[g] = r > 0 ? child[0] : -1;
    for (int i = 0; i < r; ++i)
      next[child[i]] = i + 1 < r ? child[i + 1] : -1;
  }
  // The postorder, children in list order; the stack reuses `child`.
  const int fronts = PostorderOfLists(snodes, groupParent, head, next, order, child);
  for (int f = 0; f < fronts; ++f)
    frontOf[order[f]] = f;
  // Front f = frontOf[g]: k = columns[g] columns and the rows below g's top supernode, m = k +
  // below; frontColumn and frontStart are the running sums.
  Allocate(frontColumn, fronts + 1LL);
  Allocate(frontParent, fronts + 1LL);
  Allocate(frontStart, fronts + 1LL);
  int* fc = frontColumn.Data();
  int* fp = frontParent.Data();
  long long* fs = frontStart.Data();
  fc[0] = 0;
  fs[0] = 0;
  for (int f = 0; f < fronts; ++f)
  {
    const int g = order[f];
    fc[f + 1] = fc[f] + columns[g];
    fp[f] = parent[g] < 0 ? -1 : frontOf[group[parent[g]]];
    fs[f + 1] = fs[f] + columns[g] + supernodes.below.Data()[g];
  }
  return fronts;
}

void InternalOrder(const int* post, const Supernodes& supernodes, const int* group,
                   const int* frontOf, int fronts, const int* frontColumn, int* permutation,
                   int* newOf)
{
  // The supernodes ascending, each one's columns appended to its front's run.
  const int snodes = supernodes.count;
  const int* first = supernodes.first.Data();
  Vector<int> cursorVector(fronts + 1);
  int* cursor = cursorVector.Data();
  for (int f = 0; f < fronts; ++f)
    cursor[f] = frontColumn[f];
  for (int s = 0; s < snodes; ++s)
  {
    const int f = frontOf[group[s]];
    for (int t = first[s]; t < first[s + 1]; ++t)
    {
      const int c = cursor[f]++;
      permutation[c] = post[t];
      newOf[post[t]] = c;
    }
  }
}

void FrontChildren(int fronts, const int* frontParent, Vector<int>& childStart,
                   Vector<int>& childList, Vector<int>& subtreeFirst)
{
  // Counting sort of the fronts by parent; fronts ascending keep each list ascending. In
  // postorder a subtree is the run from its first leaf (first child's first) up to its root.
  Allocate(childStart, fronts + 1LL);
  Allocate(childList, fronts + 1LL);
  Allocate(subtreeFirst, fronts + 1LL);
  Vector<int> cursorVector(fronts + 1);
  int* cs = childStart.Data();
  int* cl = childList.Data();
  int* cursor = cursorVector.Data();
  int* sf = subtreeFirst.Data();
  std::fill(cs, cs + fronts + 1, 0);
  for (int f = 0; f < fronts; ++f)
    if (frontParent[f] >= 0)
      ++cs[frontParent[f] + 1];
  for (int f = 0; f < fronts; ++f)
    cs[f + 1] += cs[f];
  for (int f = 0; f < fronts; ++f)
    cursor[f] = cs[f];
  for (int f = 0; f < fronts; ++f)
    if (frontParent[f] >= 0)
      cl[cursor[frontParent[f]]++] = f;
  for (int f = 0; f < fronts; ++f)
    sf[f] = cs[f] == cs[f + 1] ? f : sf[cl[cs[f]]];
}
}
}
