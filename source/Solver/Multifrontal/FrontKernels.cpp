#include "Solver/Multifrontal/FrontKernels.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "Solver/Multifrontal/FrontUpdate.h"

namespace kestrolin
{
namespace
{
using namespace front;

double Perturbed(double pivot, double smallPivot) { return pivot < 0 ? -smallPivot : smallPivot; }

// An in-order pivot d as it is used: unchanged, or NaN for Positive when d is not positive;
// counts the unusable ones.
double InOrderPivot(double d, FrontPivoting pivots, FrontPivots& counts)
{
  if (pivots == FrontPivoting::Positive)
  {
    if (d > 0.0)
      return d;
    ++counts.unusable;
    return NAN;
  }
  if (!(d != 0.0 && d == d))
    ++counts.unusable;
  return d;
}

// Rows of the fully summed range whose updated values the LDLᵀ pivot search looks at, per pass.
constexpr int searchChunk = 256;

// The symmetric swap of indices p < q in a front of which the lower triangle is stored.
void SwapSymmetric(double* F, long m, int p, int q)
{
  for (int c = 0; c < p; ++c)
    std::swap(At(F, m, p, c), At(F, m, q, c));
  std::swap(At(F, m, p, p), At(F, m, q, q));
  for (int i = p + 1; i < q; ++i)
    std::swap(At(F, m, i, p), At(F, m, q, i));
  for (int i = q + 1; i < m; ++i)
    std::swap(At(F, m, i, p), At(F, m, i, q));
}

// the panel's own update runs through the register tiles.
void FactorPanelLU(double* F, long m, int k, int j0, int j1, int s0, int s1, double smallPivot,
                   int* rowOrder, int* swaps, FrontPivots& counts, Path path, bool search)
{
  const bool fma = path != Path::Plain;
  constexpr int leaf = 8;
  if (s1 - s0 > leaf)
  {
    const int middle = s0 + (s1 - s0) / 2;
    FactorPanelLU(F, m, k, j0, j1, s0, middle, smallPivot, rowOrder, swaps, counts, path, search);
    for (int c = middle; c < s1; ++c)
      SolveUnitLower(fma, middle - s0, &At(F, m, s0, s0), m, &At(F, m, s0, c));
    RunUpdate(Update{F, m, s0, middle - s0, middle, s1, nullptr, path}, 1, [](int, int) {});
    FactorPanelLU(F, m, k, j0, j1, middle, s1, smallPivot, rowOrder, swaps, counts, path, search);
    return;
  }
  for (int j = s0; j < s1; ++j)
  {
    int p = j;
    double largest = fabs(At(F, m, j, j));
    for (int i = j + 1; i < k && search; ++i)
      if (fabs(At(F, m, i, j)) > largest)
      {
        largest = fabs(At(F, m, i, j));
        p = i;
      }
    swaps[j - j0] = p;
    if (p != j)
    {
      for (int c = j0; c < j1; ++c)
        std::swap(At(F, m, j, c), At(F, m, p, c));
      std::swap(rowOrder[j], rowOrder[p]);
    }
    double pivot = At(F, m, j, j);
    if (!search)
      InOrderPivot(pivot, FrontPivoting::InOrder, counts);
    else if (!(fabs(pivot) >= smallPivot))
    {
      pivot = Perturbed(pivot, smallPivot);
      At(F, m, j, j) = pivot;
      ++counts.perturbed;
    }
    double* column = &At(F, m, 0, j);
    Divide(fma, static_cast<int>(m) - j - 1, pivot, column + j + 1);
    for (int c = j + 1; c < s1; ++c)
      Axpy(fma, static_cast<int>(m) - j - 1, At(F, m, j, c), column + j + 1, &At(F, m, j + 1, c));
  }
}

// Fronts up to these orders are factored unblocked, right-looking, without packing or threads.
// (The blocked LDLᵀ pays more for its left-looking panels than the blocked LU for its recursion.)
constexpr int leanOrderLU = 12, leanOrderLDLT = 32;

void LeanLU(double* F, long m, int k, double smallPivot, int* rowOrder, FrontPivots& counts,
            bool search)
{
  for (int j = 0; j < k; ++j)
  {
    int p = j;
    for (int i = j + 1; i < k && search; ++i)
      if (fabs(At(F, m, i, j)) > fabs(At(F, m, p, j)))
        p = i;
    if (p != j)
    {
      for (int c = 0; c < m; ++c)
        std::swap(At(F, m, j, c), At(F, m, p, c));
      std::swap(rowOrder[j], rowOrder[p]);
    }
    double pivot = At(F, m, j, j);
    if (!search)
      InOrderPivot(pivot, FrontPivoting::InOrder, counts);
    else if (!(fabs(pivot) >= smallPivot))
    {
      pivot = Perturbed(pivot, smallPivot);
      At(F, m, j, j) = pivot;
      ++counts.perturbed;
    }
    for (int i = j + 1; i < m; ++i)
      At(F, m, i, j) /= pivot;
    for (int c = j + 1; c < m; ++c)
    {
      const double u = At(F, m, j, c);
      for (int i = j + 1; i < m; ++i)
        At(F, m, i, c) -= At(F, m, i, j) * u;
    }
  }
}

// Bunch–Kaufman's choice at column j, from |a_jj| and the largest off-diagonal magnitude λ among
// the fully summed rows of column j (in row r); only if NeedsColumnR, also from the largest
// off-diagonal magnitude σ of column r and |a_rr|: 1 for a 1×1 pivot on j, −1 for a 1×1 pivot on
// r, 2 for a 2×2 pivot on j and r.
constexpr double alpha = 0.6403882032022076; // (1 + √17) / 8

bool NeedsColumnR(double ajj, double lambda) { return lambda > 0.0 && ajj < alpha * lambda; }

int BunchKaufman(double ajj, double lambda, double sigma, double arr)
{
  if (ajj * sigma >= alpha * lambda * lambda)
    return 1;
  return arr >= alpha * sigma ? -1 : 2;
}

void LeanLDLT(double* F, long m, int k, double smallPivot, int* order, int* pivotSize,
              FrontPivots& counts, FrontPivoting pivots)
{
  const bool search = pivots == FrontPivoting::Search;
  double l0[leanOrderLDLT], l1[leanOrderLDLT]; // the pivot columns of L
  int j = 0;
  while (j < k)
  {
    double lambda = 0.0;
    int r = j;
    for (int i = j + 1; i < k && search; ++i)
      if (fabs(At(F, m, i, j)) > lambda)
      {
        lambda = fabs(At(F, m, i, j));
        r = i;
      }
    int size = 1;
    const double ajj = fabs(At(F, m, j, j));
    if (NeedsColumnR(ajj, lambda))
    {
      double sigma = 0.0;
      for (int i = j; i < r; ++i)
        sigma = std::max(sigma, fabs(At(F, m, r, i)));
      for (int i = r + 1; i < k; ++i)
        sigma = std::max(sigma, fabs(At(F, m, i, r)));
      switch (BunchKaufman(ajj, lambda, sigma, fabs(At(F, m, r, r))))
      {
      case -1:
        SwapSymmetric(F, m, j, r);
        std::swap(order[j], order[r]);
        break;
      case 2:
        if (r != j + 1)
        {
          SwapSymmetric(F, m, j + 1, r);
          std::swap(order[j + 1], order[r]);
        }
        size = 2;
        break;
      }
    }
    if (size == 1)
    {
      double d = At(F, m, j, j);
      if (!search)
        At(F, m, j, j) = d = InOrderPivot(d, pivots, counts);
      else if (!(fabs(d) >= smallPivot))
      {
        d = Perturbed(d, smallPivot);
        At(F, m, j, j) = d;
        ++counts.perturbed;
      }
      for (int i = j + 1; i < m; ++i)
        l0[i] = At(F, m, i, j) / d;
      for (int c = j + 1; c < m; ++c)
      {
        const double wc = At(F, m, c, j);
        for (int i = c; i < m; ++i)
          At(F, m, i, c) -= l0[i] * wc;
      }
      for (int i = j + 1; i < m; ++i)
        At(F, m, i, j) = l0[i];
      pivotSize[j] = 1;
      j += 1;
      continue;
    }
    const double a = At(F, m, j, j), b = At(F, m, j + 1, j), c = At(F, m, j + 1, j + 1);
    const double det = a * c - b * b;
    for (int i = j + 2; i < m; ++i)
    {
      const double w0 = At(F, m, i, j), w1 = At(F, m, i, j + 1);
      l0[i] = (w0 * c - w1 * b) / det;
      l1[i] = (w1 * a - w0 * b) / det;
    }
    for (int q = j + 2; q < m; ++q)
    {
      const double wq0 = At(F, m, q, j), wq1 = At(F, m, q, j + 1);
      for (int i = q; i < m; ++i)
        At(F, m, i, q) -= l0[i] * wq0 + l1[i] * wq1;
    }
    for (int i = j + 2; i < m; ++i)
    {
      At(F, m, i, j) = l0[i];
      At(F, m, i, j + 1) = l1[i];
    }
    pivotSize[j] = 2;
    pivotSize[j + 1] = 0;
    ++counts.twoByTwo;
    j += 2;
  }
}

// The blocked LDLᵀ of a front, panel by panel: left-looking inside the panel, so the columns from
// j on do not yet carry the panel's earlier pivots. Their updated values are formed on the fly
// for the pivot search; only the chosen pivot columns are updated in place. When the fully summed
// rows fit in one chunk, the search's values of the chosen columns are kept and stored (the same
// operations as updating in place).
class LDLTPanels
{
public:
  LDLTPanels(double* F, long m, int k, double smallPivot, int* order, int* pivotSize,
             FrontPivots& counts, FrontPivoting pivots, bool fma)
    : F(F), m(m), k(k), smallPivot(smallPivot), order(order), pivotSize(pivotSize),
      counts(counts), pivots(pivots), fma(fma)
  {
  }

  // Factors the panel from j0 (its columns updated by the panels before it); returns its end.
  int Factor(int j0)
  {
    int j = j0;
    const int end = std::min(k, j0 + panel);
    while (j < end)
    {
      const int done = j - j0;
      WRow(F, m, j0, done, pivotSize, j, wj);
      if (pivots != FrontPivoting::Search)
      {
        InOrder(j0, j);
        j += 1;
        continue;
      }
      const bool keep = k - j <= searchChunk;
      int r = j;
      const int choice = Choose(j0, j, r);
      if (choice == 2)
      {
        TwoByTwo(j0, j, r, keep);
        j += 2;
        continue;
      }
      if (choice == -1)
        TakeR(j0, j, r, keep);
      OneByOne(j0, j, keep);
      j += 1;
    }
    return j;
  }

private:
  // The rows lo .. hi − 1 of a column as the panel's pivots j0 .. j0 + count − 1 (w: the row of
  // L·D) leave them, chunk by chunk: chunk := fill(i), minus L·w, then scan(i, value).
  template <class Fill, class Scan>
  void Updated(int j0, int count, const double* w, int lo, int hi, double* chunk, Fill fill,
               Scan scan)
  {
    for (int i0 = lo; i0 < hi; i0 += searchChunk)
    {
      const int n = std::min(searchChunk, hi - i0);
      for (int e = 0; e < n; ++e)
        chunk[e] = fill(i0 + e);
      Gemv(fma, n, count, &At(F, m, i0, j0), m, w, chunk);
      for (int e = 0; e < n; ++e)
        scan(i0 + e, chunk[e]);
    }
  }

  // Column c, rows c .. m − 1, takes the panel's pivots j0 .. j0 + count − 1 (w: its row of L·D);
  // `kept` holds its rows c .. k − 1 already updated, or is nullptr.
  void MakeCurrent(int j0, int count, int c, const double* w, const double* kept)
  {
    int from = c;
    if (kept)
    {
      memcpy(&At(F, m, c, c), kept, (k - c) * sizeof(double));
      from = k;
    }
    Gemv(fma, static_cast<int>(m) - from, count, &At(F, m, from, j0), m, w, &At(F, m, from, c));
  }

  // Pivot j in order (InOrder or Positive), 1×1.
  void InOrder(int j0, int j)
  {
    MakeCurrent(j0, j - j0, j, wj, nullptr);
    const double d = At(F, m, j, j) = InOrderPivot(At(F, m, j, j), pivots, counts);
    Divide(fma, static_cast<int>(m) - j - 1, d, &At(F, m, j + 1, j));
    pivotSize[j] = 1;
  }

  // Bunch–Kaufman's choice at column j among the fully summed rows (see BunchKaufman), with r
  // the row of column j's largest off-diagonal magnitude; the search's values of columns j and
  // r stay in columnJ and columnR.
  int Choose(int j0, int j, int& r)
  {
    const int done = j - j0;
    double ajj = 0.0, lambda = 0.0;
    Updated(j0, done, wj, j, k, columnJ, [&](int i) { return At(F, m, i, j); },
            [&](int i, double v) {
              if (i == j)
                ajj = fabs(v);
              else if (fabs(v) > lambda)
              {
                lambda = fabs(v);
                r = i;
              }
            });
    if (!NeedsColumnR(ajj, lambda))
      return 1;
    WRow(F, m, j0, done, pivotSize, r, wr);
    double sigma = 0.0, arr = 0.0;
    Updated(j0, done, wr, j, k, columnR,
            [&](int i) { return i < r ? At(F, m, r, i) : At(F, m, i, r); },
            [&](int i, double v) {
              if (i == r)
                arr = fabs(v);
              else
                sigma = std::max(sigma, fabs(v));
            });
    return BunchKaufman(ajj, lambda, sigma, arr);
  }

  // Index r becomes the 1×1 pivot j: its column, kept as rows j .. k − 1 of column r, has its
  // entries (j, r) and (r, r) exchanged by the swap.
  void TakeR(int j0, int j, int r, bool keep)
  {
    SwapSymmetric(F, m, j, r);
    std::swap(order[j], order[r]);
    memcpy(wj, wr, (j - j0) * sizeof(double));
    if (keep)
    {
      std::swap(columnR[0], columnR[r - j]);
      memcpy(columnJ, columnR, (k - j) * sizeof(double));
    }
  }

  // The 1×1 pivot j: its column made current, the pivot perturbed when tiny, L's column scaled.
  void OneByOne(int j0, int j, bool keep)
  {
    MakeCurrent(j0, j - j0, j, wj, keep ? columnJ : nullptr);
    double d = At(F, m, j, j);
    if (!(fabs(d) >= smallPivot))
    {
      d = Perturbed(d, smallPivot);
      At(F, m, j, j) = d;
      ++counts.perturbed;
    }
    Divide(fma, static_cast<int>(m) - j - 1, d, &At(F, m, j + 1, j));
    pivotSize[j] = 1;
  }

  // Index r becomes j + 1 of a 2×2 pivot: the swap exchanges the rows j + 1 and r of column j,
  // and the entries (j + 1, r) and (r, r) of column r; then both columns made current and L's
  // two columns solved from the block.
  void TwoByTwo(int j0, int j, int r, bool keep)
  {
    const int done = j - j0;
    if (r != j + 1)
    {
      SwapSymmetric(F, m, j + 1, r);
      std::swap(order[j + 1], order[r]);
      if (keep)
      {
        std::swap(columnJ[1], columnJ[r - j]);
        std::swap(columnR[1], columnR[r - j]);
      }
    }
    MakeCurrent(j0, done, j, wj, keep ? columnJ : nullptr);
    MakeCurrent(j0, done, j + 1, wr, keep ? columnR + 1 : nullptr);
    const double a = At(F, m, j, j), b = At(F, m, j + 1, j), c = At(F, m, j + 1, j + 1);
    const double det = a * c - b * b;
    double *column0 = &At(F, m, 0, j), *column1 = &At(F, m, 0, j + 1);
    for (long i = j + 2; i < m; ++i)
    {
      const double w0 = column0[i], w1 = column1[i];
      column0[i] = (w0 * c - w1 * b) / det;
      column1[i] = (w1 * a - w0 * b) / det;
    }
    pivotSize[j] = 2;
    pivotSize[j + 1] = 0;
    ++counts.twoByTwo;
  }

  double* F;
  long m;
  int k;
  double smallPivot;
  int* order;
  int* pivotSize;
  FrontPivots& counts;
  FrontPivoting pivots;
  bool fma;
  double columnJ[searchChunk], columnR[searchChunk];
  double wj[maxDepth], wr[maxDepth];
};
}

void FactorFrontLU(double* F, int mInt, int k, double smallPivot, int* rowOrder,
                   FrontPivots& counts, int threads, FrontPivoting pivots)
{
  const long m = mInt;
  const Path path = CurrentPath();
  const bool fma = path != Path::Plain;
  const bool search = pivots == FrontPivoting::Search;
  for (int i = 0; i < k; ++i)
    rowOrder[i] = i;
  if (m <= leanOrderLU)
    return LeanLU(F, m, k, smallPivot, rowOrder, counts, search);
  // Each panel's update starts with the next panel's columns, which are then factored while the
  // other threads update the rest of the front (the next panel swaps rows in its own columns only).
  int swaps[panel], nextSwaps[panel];
  FactorPanelLU(F, m, k, 0, std::min(k, panel), 0, std::min(k, panel), smallPivot, rowOrder, swaps,
                counts, path, search);
  for (int j0 = 0; j0 < k; j0 += panel)
  {
    const int j1 = std::min(k, j0 + panel), j2 = std::min(k, j1 + panel), width = j1 - j0;
    // The rows swapped in lie anywhere in the fully summed range: they are fetched a few columns
    // ahead.
    auto swapRows = [&](int c0, int c1) {
      if (!search)
        return;
      constexpr int ahead = 4;
      for (int c = c0; c < c1; ++c)
      {
        if (c + ahead < c1)
        {
          const double* next = &At(F, m, 0, c + ahead);
          for (int t = 0; t < width; ++t)
            __builtin_prefetch(next + swaps[t], 1);
        }
        double* column = &At(F, m, 0, c);
        for (int t = 0; t < width; ++t)
          if (swaps[t] != j0 + t)
            std::swap(column[j0 + t], column[swaps[t]]);
      }
    };
    swapRows(0, j0);
    // The block row U12 = L11⁻¹·P·F12 of each column block, then its update.
    const Update u{F, m, j0, width, j1, mInt, nullptr, path};
    RunUpdate(
        u, threads,
        [&](int c0, int c1) {
          swapRows(c0, c1);
          for (int c = c0; c < c1; ++c)
            SolveUnitLower(fma, width, &At(F, m, j0, j0), m, &At(F, m, j0, c));
        },
        j2,
        [&] {
          if (j2 > j1)
            FactorPanelLU(F, m, k, j1, j2, j1, j2, smallPivot, rowOrder, nextSwaps, counts, path,
                          search);
        });
    std::copy(nextSwaps, nextSwaps + (j2 - j1), swaps);
  }
}

void FactorFrontLDLT(double* F, int mInt, int k, double smallPivot, int* order, int* pivotSize,
                     FrontPivots& counts, int threads, FrontPivoting pivots)
{
  const long m = mInt;
  const Path path = CurrentPath();
  for (int i = 0; i < k; ++i)
    order[i] = i;
  if (m <= leanOrderLDLT)
    return LeanLDLT(F, m, k, smallPivot, order, pivotSize, counts, pivots);
  if (k == 0)
    return;
  // The fully summed columns take each panel's update first; the next panel is then factored
  // while the other threads update the contribution block (its swaps and pivot columns stay in
  // the fully summed columns and rows).
  LDLTPanels panels(F, m, k, smallPivot, order, pivotSize, counts, pivots, path != Path::Plain);
  int j0 = 0, j1 = panels.Factor(0);
  while (true)
  {
    int j2 = j1;
    const Update u{F, m, j0, j1 - j0, j1, mInt, pivotSize, path};
    RunUpdate(u, threads, [](int, int) {}, k, [&] {
      if (j1 < k)
        j2 = panels.Factor(j1);
    });
    if (j1 >= k)
      return;
    j0 = j1;
    j1 = j2;
  }
}
}
