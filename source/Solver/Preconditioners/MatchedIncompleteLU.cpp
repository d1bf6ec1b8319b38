#include "Solver/Preconditioners/MatchedIncompleteLU.h"

#include "Container/ZeroBasedRows.h"

#include <math.h>

#include <algorithm>
#include <cfloat>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "Container/SparseRows.h"
#include "Container/ZeroBasedRows.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Ordering/PairedOrdering.h"
#include "Solver/Ordering/WeightedMatching.h"

namespace kestrolin
{
namespace
{
bool Finite(double v)
{
  return v - v == 0.0;
}

// The value that reports a row: an infinite one before a NaN before a finite one.
double Worse(double current, double candidate)
{
  if (Finite(candidate))
    return current;
  const bool currentInfinite = !Finite(current) && current == current;
  if (candidate != candidate) // NaN
    return Finite(current) ? candidate : current;
  return currentInfinite ? current : candidate;
}

// A binary min-heap of column numbers: the columns left of the diagonal that a row still has to
// eliminate, smallest first.
class ColumnHeap
{
public:
  explicit ColumnHeap(int n) : heap(n) {}

  bool Empty() const { return size == 0; }

  void Push(int j)
  {
    int* h = heap.View();
    int at = ++size;
    while (at > 1 && h[at / 2] > j)
    {
      h[at] = h[at / 2];
      at /= 2;
    }
    h[at] = j;
  }

  int Pop()
  {
    int* h = heap.View();
    const int top = h[1];
    const int last = h[size--];
    int at = 1;
    for (;;)
    {
      int child = 2 * at;
      if (child > size)
        break;
      if (child < size && h[child + 1] < h[child])
        ++child;
      if (h[child] >= last)
        break;
      h[at] = h[child];
      at = child;
    }
    h[at] = last;
    return top;
  }

private:
  Vector<int> heap;
  int size = 0;
};
}

MatchedIncompleteLU::MatchedIncompleteLU(const CSRMatrix<double>& A, int level)
  : L(A.Rows(), A.Rows()), U(A.Rows(), A.Rows()), rowAt(A.Rows()), columnAt(A.Rows()),
    positionOf(A.Rows()), rowScale(A.Rows()), columnScale(A.Rows()), notFinite(A.Rows()),
    t(A.Rows()), w(A.Rows())
{
  try
  {
    const int n = A.Rows();
    const ZeroBasedRows rows(A);
    entries = rows.Entries();
    WeightedMatching matching;
    FindMaximumProductMatching(rows.View(), matching);
    matched = matching.matched;
    CompleteMatching(matching);
    const int* sigma = matching.columnOfRow.Data();
    for (int i = 1; i <= n; ++i)
    {
      rowAt[sigma[i - 1] + 1] = i;
      columnAt[i] = positionOf[i] = i;
      rowScale[i] = matching.rowScale.Data()[i - 1];
      columnScale[i] = matching.columnScale.Data()[i - 1];
    }
    // A nested-dissection order of the matched matrix's pattern, applied to rows and columns
    // alike: the matched entries stay on the diagonal. It suits the incomplete factors better
    // than minimum degree on the zero-diagonal systems this preconditioner is for.
    OrderingMethod method = OrderingMethod::NestedDissection;
    if (n > 0)
    {
      Vector<int> matchedRowAt(n), order(n), position(n), moved(n);
      for (int q = 0; q < n; ++q)
        matchedRowAt.Data()[q] = rowAt[q + 1] - 1;
      method = OrderMatchedRows(rows.View(), matchedRowAt.Data(), order.Data(), position.Data(),
                                &method);
      for (int k = 1; k <= n; ++k)
      {
        const int j = order.Data()[k - 1] + 1;
        moved[k] = rowAt[j];
        columnAt[k] = j;
        positionOf[j] = k;
      }
      for (int k = 1; k <= n; ++k)
        rowAt[k] = moved[k];
    }
    Factorize(A, level);
    Log(1, "MatchedIncompleteLU:");
    Log(1, "-Level:    %i", level);
    Log(1, "-Matching: %i of %i rows matched to large entries", matched, n);
    Log(1, "-Ordering: %s on the pattern of the matched matrix",
        method == OrderingMethod::NestedDissection ? "METIS nested dissection"
                                                   : "approximate minimum degree");
    Log(1,
        "-Fill:     nnz(L+U) = %lli for nnz(A) = %lli; perturbed pivots: %i (replaced by "
        "+-%.3e)",
        factorEntries, entries, perturbed, threshold);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

// Row i of Â is gathered into w (values) and lev (levels), then reduced by the rows of U left of
// its diagonal in ascending order; an update reaching a column the row does not hold yet creates
// it when its level is within `level`.
void MatchedIncompleteLU::Factorize(const CSRMatrix<double>& A, int level)
{
  try
  {
    const int n = A.Rows();
    const int admitted = level == -1 ? n : std::max(level, 0);
    const double* dr = rowScale.View();
    const double* dc = columnScale.View();
    double largest = 0.0;
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= A.Length(i); ++k)
      {
        const double a = fabs(dr[i] * A.Values(i)[k] * dc[A.Indices(i)[k]]);
        if (Finite(a) && a > largest)
          largest = a;
      }
    threshold = sqrt(DBL_EPSILON) * (largest > 0.0 ? largest : 1.0);
    perturbed = 0;
    factorEntries = 0;

    Vector<double> row(n);     // values of the row being reduced, by column
    Vector<int> lev(n);        // their levels
    Vector<bool> present(n);   // the columns the row holds
    Vector<int> lower(n);      // its columns left of the diagonal, as eliminated (ascending)
    Vector<int> upper(n);      // its columns from the diagonal on
    Vector<Vector<int>> levelsOfU(n); // levels of U's entries, as stored
    ColumnHeap pending(n);
    double* x = row.View();
    int* l = lev.View();
    bool* in = present.View();
    for (int j = 1; j <= n; ++j)
      in[j] = false;

    for (int i = 1; i <= n; ++i)
    {
      int lowerCount = 0, upperCount = 0;
      const int r = rowAt[i];
      const int* columns = A.Indices(r);
      const double* values = A.Values(r);
      // The pattern: A's entries (level 0) and the diagonal, then the fill the rows of U left of
      // the diagonal create, in ascending order, each entry at the least level of its paths.
      for (int k = 1; k <= A.Length(r); ++k)
      {
        const int j = positionOf[columns[k]];
        if (in[j])
          continue;
        in[j] = true;
        l[j] = 0;
        if (j < i)
          pending.Push(j);
        else
          upper[++upperCount] = j;
      }
      if (!in[i])
      {
        in[i] = true;
        l[i] = 0;
        upper[++upperCount] = i;
      }
      while (!pending.Empty())
      {
        const int j = pending.Pop();
        lower[++lowerCount] = j;
        const int* uColumns = U.Indices(j);
        const int* uLevels = levelsOfU[j].View();
        for (int q = 2; q <= U.Length(j); ++q)
        {
          const int k = uColumns[q];
          const int fill = l[j] + uLevels[q] + 1;
          if (in[k])
          {
            if (fill < l[k])
              l[k] = fill;
          }
          else if (fill <= admitted)
          {
            in[k] = true;
            l[k] = fill;
            if (k < i)
              pending.Push(k);
            else
              upper[++upperCount] = k;
          }
        }
      }
      // The values: row r of A scaled, reduced by every update that lands on the pattern.
      for (int q = 1; q <= lowerCount; ++q)
        x[lower[q]] = 0.0;
      for (int q = 1; q <= upperCount; ++q)
        x[upper[q]] = 0.0;
      notFinite[i] = 0.0;
      for (int k = 1; k <= A.Length(r); ++k)
      {
        notFinite[i] = Worse(notFinite[i], values[k]);
        x[positionOf[columns[k]]] += dr[r] * values[k] * dc[columns[k]];
      }
      for (int q = 1; q <= lowerCount; ++q)
      {
        const int j = lower[q];
        const int* uColumns = U.Indices(j);
        const double* uValues = U.Values(j);
        const double multiplier = x[j] / uValues[1];
        x[j] = multiplier;
        for (int p = 2; p <= U.Length(j); ++p)
          if (in[uColumns[p]])
            x[uColumns[p]] -= multiplier * uValues[p];
      }
      // The pivot.
      double pivot = x[i];
      if (!Finite(pivot) || !(fabs(pivot) >= threshold))
      {
        pivot = pivot < 0.0 ? -threshold : threshold;
        ++perturbed;
      }
      x[i] = pivot;
      // L row i: the multipliers ascending, then the unit diagonal.
      L.AllocateRow(i, lowerCount + 1);
      for (int q = 1; q <= lowerCount; ++q)
      {
        const int j = lower[q];
        L.Indices(i)[q] = j;
        L.Values(i)[q] = x[j];
        in[j] = false;
      }
      L.Indices(i)[lowerCount + 1] = i;
      L.Values(i)[lowerCount + 1] = 1.0;
      // U row i: the pivot, then the columns right of it ascending.
      int* up = upper.View();
      std::sort(up + 1, up + upperCount + 1);
      U.AllocateRow(i, upperCount);
      levelsOfU[i].Resize(upperCount);
      for (int q = 1; q <= upperCount; ++q)
      {
        const int k = up[q];
        U.Indices(i)[q] = k;
        U.Values(i)[q] = x[k];
        levelsOfU[i][q] = l[k];
        in[k] = false;
      }
      factorEntries += lowerCount + upperCount;
    }
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void MatchedIncompleteLU::Divisors(Vector<double>& divisors) const
{
  const int n = L.Rows();
  for (int k = 1; k <= n; ++k)
  {
    const int i = rowAt[k];
    double divisor = Worse(U.Values(k)[1], notFinite[k]);
    divisor = Worse(divisor, rowScale[i]);
    divisor = Worse(divisor, columnScale[columnAt[k]]);
    for (int q = 1; q <= L.Length(k); ++q)
      divisor = Worse(divisor, L.Values(k)[q]);
    for (int q = 1; q <= U.Length(k); ++q)
      divisor = Worse(divisor, U.Values(k)[q]);
    divisors[i] = divisor;
  }
}

void MatchedIncompleteLU::Apply(const Vector<double>& v, Vector<double>& z)
{
  const int n = L.Rows();
  for (int k = 1; k <= n; ++k)
  {
    const int i = rowAt[k];
    t[k] = rowScale[i] * v[i];
  }
  ForwardSubstitution(L, t, w);
  BackwardSubstitution(U, w, t);
  for (int k = 1; k <= n; ++k)
  {
    const int j = columnAt[k];
    z[j] = columnScale[j] * t[k];
  }
}
}
