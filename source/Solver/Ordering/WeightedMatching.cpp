#include "Solver/Ordering/WeightedMatching.h"

#include <math.h>

#include <limits>

#include "Basic/Exception.h"
#include "Basic/Trace.h"

namespace kestrolin
{
namespace
{
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The columns of A: rows and costs c_ij = log max_k |a_kj| − log |a_ij| ≥ 0, 0-based. Zero
// (and NaN) entries are left out: they cannot carry a pivot.
struct CostColumns
{
  explicit CostColumns(const SparseRows& A)
    : start(A.n + 1), row(A.start[A.n] + 1), cost(A.start[A.n] + 1), logMaximum(A.n + 1)
  {
    const int n = A.n;
    int* s = start.Data();
    double* maximum = logMaximum.Data();
    for (int j = 0; j <= n; ++j)
      s[j] = 0;
    for (int j = 0; j < n; ++j)
      maximum[j] = 0.0;
    for (int i = 0; i < n; ++i)
      for (int p = A.start[i]; p < A.start[i + 1]; ++p)
      {
        const double a = fabs(A.value[p]);
        if (a > 0.0) // false for NaN too
        {
          ++s[A.column[p] + 1];
          if (a > maximum[A.column[p]])
            maximum[A.column[p]] = a;
        }
      }
    for (int j = 0; j < n; ++j)
    {
      s[j + 1] += s[j];
      maximum[j] = maximum[j] > 0.0 ? log(maximum[j]) : 0.0;
    }
    Vector<int> next(n + 1);
    int* at = next.Data();
    for (int j = 0; j < n; ++j)
      at[j] = s[j];
    for (int i = 0; i < n; ++i)
      for (int p = A.start[i]; p < A.start[i + 1]; ++p)
      {
        const double a = fabs(A.value[p]);
        if (a > 0.0)
        {
          const int j = A.column[p];
          row.Data()[at[j]] = i;
          cost.Data()[at[j]] = maximum[j] - log(a);
          ++at[j];
        }
      }
  }

  Vector<int> start;
  Vector<int> row;
  Vector<double> cost;
  Vector<double> logMaximum; // log max_k |a_kj|, 0 for an empty column
};

// A binary min-heap of rows keyed by their tentative distance, with decrease-key.
class RowHeap
{
public:
  explicit RowHeap(int n) : heap(n + 1), position(n + 1)
  {
    for (int i = 0; i < n; ++i)
      position.Data()[i] = -1;
  }

  bool Empty() const { return size == 0; }

  // Inserts row i or lowers its key to distance[i].
  void Push(int i, const double* distance)
  {
    int* h = heap.Data();
    int* at = position.Data();
    int p = at[i];
    if (p < 0)
    {
      p = size++;
      h[p] = i;
      at[i] = p;
    }
    while (p > 0)
    {
      const int parent = (p - 1) / 2;
      if (distance[h[parent]] <= distance[i])
        break;
      h[p] = h[parent];
      at[h[p]] = p;
      p = parent;
    }
    h[p] = i;
    at[i] = p;
  }

  int Pop(const double* distance)
  {
    int* h = heap.Data();
    int* at = position.Data();
    const int top = h[0];
    at[top] = -1;
    const int last = h[--size];
    int p = 0;
    for (;;)
    {
      int child = 2 * p + 1;
      if (child >= size)
        break;
      if (child + 1 < size && distance[h[child + 1]] < distance[h[child]])
        ++child;
      if (distance[h[child]] >= distance[last])
        break;
      h[p] = h[child];
      at[h[p]] = p;
      p = child;
    }
    if (size > 0)
    {
      h[p] = last;
      at[last] = p;
    }
    return top;
  }

  void Clear()
  {
    for (int p = 0; p < size; ++p)
      position.Data()[heap.Data()[p]] = -1;
    size = 0;
  }

private:
  Vector<int> heap;
  Vector<int> position;
  int size = 0;
};

// Minimum-cost perfect matching of the cost columns by shortest augmenting paths (Dijkstra on
// reduced costs c_ij − u_i − v_j ≥ 0), keeping the duals u (rows) and v (columns).
class Assignment
{
public:
  Assignment(const CostColumns& columns, int n, int* columnOfRow, double* u, double* v)
    : C(columns), n(n), columnOfRow(columnOfRow), u(u), v(v), rowOfColumn(n + 1),
      distance(n + 1), viaColumn(n + 1), finished(n + 1), heap(n)
  {
  }

  // Duals u_i = min_j c_ij, v = 0, and the matching of zero reduced costs found greedily.
  int Start()
  {
    int* rowOf = rowOfColumn.Data();
    double* d = distance.Data();
    for (int i = 0; i < n; ++i)
    {
      u[i] = kInfinity;
      columnOfRow[i] = -1;
      d[i] = kInfinity;
    }
    for (int j = 0; j < n; ++j)
    {
      v[j] = 0.0;
      rowOf[j] = -1;
      for (int p = C.start.Data()[j]; p < C.start.Data()[j + 1]; ++p)
      {
        const int i = C.row.Data()[p];
        if (C.cost.Data()[p] < u[i])
          u[i] = C.cost.Data()[p];
      }
    }
    for (int i = 0; i < n; ++i)
      if (u[i] == kInfinity)
        u[i] = 0.0; // an empty row
    int matched = 0;
    for (int j = 0; j < n; ++j)
      for (int p = C.start.Data()[j]; p < C.start.Data()[j + 1]; ++p)
      {
        const int i = C.row.Data()[p];
        if (columnOfRow[i] < 0 && C.cost.Data()[p] - u[i] == 0.0)
        {
          columnOfRow[i] = j;
          rowOf[j] = i;
          ++matched;
          break;
        }
      }
    return matched;
  }

  // One shortest augmenting path from the unmatched column j0; false when none exists (A is
  // structurally singular). With the path's length D, the duals move by the distances capped at
  // D (u_i += d_i − D, v_j += D − d_j over the finished nodes), which keeps every reduced cost
  // ≥ 0 and makes the path's edges 0, then the matching flips along the path.
  bool Augment(int j0)
  {
    int* rowOf = rowOfColumn.Data();
    double* d = distance.Data();
    int* via = viaColumn.Data();
    int* done = finished.Data();
    int doneCount = 0;
    touchedCount = 0;
    Relax(j0, 0.0);
    int freeRow = -1;
    double length = kInfinity;
    while (!heap.Empty())
    {
      const int i = heap.Pop(d);
      if (columnOfRow[i] < 0)
      {
        freeRow = i;
        length = d[i];
        break;
      }
      done[doneCount++] = i;
      Relax(columnOfRow[i], d[i]);
    }
    heap.Clear();
    if (freeRow >= 0)
    {
      v[j0] += length;
      for (int q = 0; q < doneCount; ++q)
      {
        const int i = done[q];
        u[i] += d[i] - length;
        v[columnOfRow[i]] += length - d[i];
      }
      for (int i = freeRow; i >= 0;)
      {
        const int j = via[i];
        const int previous = rowOf[j];
        rowOf[j] = i;
        columnOfRow[i] = j;
        i = j == j0 ? -1 : previous;
      }
    }
    for (int q = 0; q < touchedCount; ++q)
      d[touched.Data()[q]] = kInfinity;
    return freeRow >= 0;
  }

private:
  // Tentative distances of the rows of column j reached at distance dj.
  void Relax(int j, double dj)
  {
    double* d = distance.Data();
    for (int p = C.start.Data()[j]; p < C.start.Data()[j + 1]; ++p)
    {
      const int i = C.row.Data()[p];
      const double reduced = C.cost.Data()[p] - u[i] - v[j];
      const double candidate = dj + (reduced > 0.0 ? reduced : 0.0);
      if (candidate < d[i])
      {
        if (d[i] == kInfinity)
          touched.Data()[touchedCount++] = i;
        d[i] = candidate;
        viaColumn.Data()[i] = j;
        heap.Push(i, d);
      }
    }
  }

  const CostColumns& C;
  int n;
  int* columnOfRow;
  double* u;
  double* v;
  Vector<int> rowOfColumn;
  Vector<double> distance;
  Vector<int> viaColumn;
  Vector<int> finished;
  RowHeap heap;
  Vector<int> touched{n + 1};
  int touchedCount = 0;
};

// Row and column scalings of the matching: r_i = e^{u_i}, c_j = e^{v_j} / max_k |a_kj|, so that
// |r_i·a_ij·c_j| = e^{−(c_ij − u_i − v_j)} ≤ 1 with equality on the matched entries. A row or
// column left unmatched gets the scaling that makes its largest entry 1.
void ScalingsFromDuals(const SparseRows& A, const CostColumns& C, WeightedMatching& result,
                       const double* u, const double* v)
{
  const int n = A.n;
  double* r = result.rowScale.Data();
  double* c = result.columnScale.Data();
  const int* columnOfRow = result.columnOfRow.Data();
  Vector<bool> columnMatched(n + 1);
  for (int j = 0; j < n; ++j)
    columnMatched.Data()[j] = false;
  for (int i = 0; i < n; ++i)
    if (columnOfRow[i] >= 0)
      columnMatched.Data()[columnOfRow[i]] = true;
  for (int j = 0; j < n; ++j)
    c[j] = columnMatched.Data()[j] ? exp(v[j] - C.logMaximum.Data()[j])
                                   : exp(-C.logMaximum.Data()[j]);
  for (int i = 0; i < n; ++i)
  {
    if (columnOfRow[i] >= 0)
    {
      r[i] = exp(u[i]);
      continue;
    }
    double largest = 0.0;
    for (int p = A.start[i]; p < A.start[i + 1]; ++p)
    {
      const double a = fabs(A.value[p]) * c[A.column[p]];
      if (a > largest)
        largest = a;
    }
    r[i] = largest > 0.0 ? 1.0 / largest : 1.0;
  }
}
}

void FindMaximumProductMatching(const SparseRows& A, WeightedMatching& result)
{
  try
  {
    const int n = A.n;
    result.columnOfRow.Resize(n + 1);
    result.rowScale.Resize(n + 1);
    result.columnScale.Resize(n + 1);
    result.matched = 0;
    if (n == 0)
      return;
    CostColumns columns(A);
    Vector<double> u(n + 1), v(n + 1);
    Assignment assignment(columns, n, result.columnOfRow.Data(), u.Data(), v.Data());
    int matched = assignment.Start();
    Vector<bool> columnMatched(n + 1);
    for (int j = 0; j < n; ++j)
      columnMatched.Data()[j] = false;
    for (int i = 0; i < n; ++i)
      if (result.columnOfRow.Data()[i] >= 0)
        columnMatched.Data()[result.columnOfRow.Data()[i]] = true;
    for (int j = 0; j < n && matched < n; ++j)
      if (!columnMatched.Data()[j] && assignment.Augment(j))
        ++matched;
    result.matched = matched;
    ScalingsFromDuals(A, columns, result, u.Data(), v.Data());
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void CompleteMatching(WeightedMatching& matching)
{
  try
  {
    const int n = matching.columnOfRow.Count() - 1;
    int* columnOfRow = matching.columnOfRow.Data();
    Vector<bool> taken(n + 1);
    for (int j = 0; j < n; ++j)
      taken.Data()[j] = false;
    for (int i = 0; i < n; ++i)
      if (columnOfRow[i] >= 0)
        taken.Data()[columnOfRow[i]] = true;
    int next = 0;
    for (int i = 0; i < n; ++i)
      if (columnOfRow[i] < 0)
      {
        while (taken.Data()[next])
          ++next;
        columnOfRow[i] = next;
        taken.Data()[next] = true;
      }
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void FindSymmetricMatching(const SparseRows& A, SymmetricMatching& result)
{
  try
  {
    const int n = A.n;
    WeightedMatching matching;
    FindMaximumProductMatching(A, matching);
    result.scale.Resize(n + 1);
    result.partner.Resize(n + 1);
    result.matched = matching.matched;
    result.pairs = 0;
    double* s = result.scale.Data();
    int* partner = result.partner.Data();
    const int* sigma = matching.columnOfRow.Data();
    for (int i = 0; i < n; ++i)
    {
      // √(r_i·c_i) keeps |s_i·a_ij·s_j| ≤ 1 for a symmetric A: the product of the two bounds
      // for a_ij and a_ji is at most 1.
      s[i] = sqrt(matching.rowScale.Data()[i] * matching.columnScale.Data()[i]);
      partner[i] = -1;
    }
    // Each cycle i → σ(i) → σ(σ(i)) … of the matching gives pairs of consecutive members
    // (a_{i,σ(i)} ≠ 0); a member of an odd cycle and a matched diagonal stay single.
    Vector<bool> visited(n + 1);
    for (int i = 0; i < n; ++i)
      visited.Data()[i] = false;
    for (int first = 0; first < n; ++first)
    {
      if (visited.Data()[first])
        continue;
      int i = first;
      while (i >= 0 && !visited.Data()[i])
      {
        visited.Data()[i] = true;
        const int j = sigma[i];
        if (j < 0 || j == i || visited.Data()[j])
          break;
        visited.Data()[j] = true;
        partner[i] = j;
        partner[j] = i;
        ++result.pairs;
        i = sigma[j];
      }
    }
  }
  catch (Exception&)
  {
    RETHROW();
  }
}
}
