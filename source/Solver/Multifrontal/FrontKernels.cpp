#include "Solver/Multifrontal/FrontKernels.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "Solver/Multifrontal/DenseTiles.h"

namespace kestrolin
{
bool frontKernelsFma =
    (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
bool frontKernelsAvx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") &&
                                                     __builtin_cpu_supports("avx512vl"));

namespace
{
using namespace dense;

inline double& At(double* F, long m, int i, int j) { return F[i + j * m]; }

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

// Pivot columns factored together before one update of the rest of the front. An LDLᵀ panel may
// end one column late, on the second index of a 2×2 pivot.
constexpr int panel = 48;
static_assert(panel + 1 <= maxDepth, "the packed blocks hold a whole panel");

// The vector instructions of the tiles (AVX-512 only together with AVX2/FMA, which the other
// vector helpers use).
enum class Path
{
  Plain,
  Fma,
  Avx512
};

Path CurrentPath()
{
  if (!frontKernelsFma)
    return Path::Plain;
  return frontKernelsAvx512 ? Path::Avx512 : Path::Fma;
}

// Columns of a path's register tile.
int TileColumns(Path path)
{
  return path == Path::Avx512 ? Avx512Tiles::nr : path == Path::Fma ? FmaTiles::nr : PlainTiles::nr;
}

// Updates smaller than this (rows · columns · depth) run column by column, without packing.
constexpr long packedWork = 16384;
// Updates from this size on are split over the threads.
constexpr long parallelWork = 1L << 18;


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

// w(t) = (L·D)(i, j0 + t) for the `count` pivots j0 .. j0 + count − 1 (whole 2×2 blocks).
void WRow(const double* F, long m, int j0, int count, const int* pivotSize, int i, double* w)
{
  for (int t = 0; t < count;)
  {
    const int s = j0 + t;
    if (pivotSize[s] == 2)
    {
      const double l0 = F[i + s * m], l1 = F[i + (s + 1) * m];
      const double a = F[s + s * m], b = F[s + 1 + s * m], c = F[s + 1 + (s + 1) * m];
      w[t] = l0 * a + l1 * b;
      w[t + 1] = l0 * b + l1 * c;
      t += 2;
    }
    else
    {
      w[t] = F[i + s * m] * F[s + s * m];
      t += 1;
    }
  }
}

// The update of the rows first .. m − 1 and the columns first .. end − 1 of a front by the factored
// source columns j0 .. j0 + depth − 1: F(i, c) −= Σ_t L(i, j0 + t)·B(t, c), with
// B(t, c) = U(j0 + t, c) (LU) or (L·D)(c, j0 + t) (LDLᵀ, lower triangle only).
struct Update
{
  double* F;
  long m;
  int j0, depth, first, end;
  const int* pivotSize; // LDLᵀ: the pivot sizes; nullptr for LU
  Path path;
};

// Whether the vector helpers use AVX2/FMA.
bool Fma(const Update& u) { return u.path != Path::Plain; }

bool Lower(const Update& u) { return u.pivotSize != nullptr; }

// B(t, c) for t < depth of one column c.
void ColumnOfB(const Update& u, int c, double* b)
{
  if (Lower(u))
    WRow(u.F, u.m, u.j0, u.depth, u.pivotSize, c, b);
  else
    for (int t = 0; t < u.depth; ++t)
      b[t] = At(u.F, u.m, u.j0 + t, c);
}

// x(0 .. n) /= d.
void Divide(bool fma, int n, double d, double* x)
{
  if (fma)
    DivideWide(n, d, x);
  else
  {
    const Pair dd = {d, d};
    int i = 0;
    for (; i + 2 <= n; i += 2)
      StorePair(x + i, LoadPair(x + i) / dd);
    for (; i < n; ++i)
      x[i] /= d;
  }
}

// y(0 .. n) −= a·x(0 .. n).
void Axpy(bool fma, int n, double a, const double* x, double* y)
{
  if (fma)
    AxpyFma(n, a, x, y);
  else
    for (int i = 0; i < n; ++i)
      y[i] -= x[i] * a;
}

// y(0 .. n) −= Σ_t w(t)·X(0 .. n, t) for t < count ascending (X with leading dimension ld).
void Gemv(bool fma, int n, int count, const double* X, long ld, const double* w, double* y)
{
  if (fma)
    GemvFma(n, count, X, ld, w, y);
  else
    for (int t = 0; t < count; ++t)
      Axpy(false, n, w[t], X + t * ld, y);
}

// Columns c0 .. c1 − 1 without packing, column by column.
void UpdatePlainColumns(const Update& u, int c0, int c1)
{
  double b[maxDepth];
  for (int c = c0; c < c1; ++c)
  {
    ColumnOfB(u, c, b);
    const int r0 = Lower(u) ? c : u.first;
    Gemv(Fma(u), static_cast<int>(u.m) - r0, u.depth, &At(u.F, u.m, r0, u.j0), u.m, b,
         &At(u.F, u.m, r0, c));
  }
}

// B(t, c0 + q) for q < width as panels of nr columns, zero-padded: panel p holds its columns for
// t = 0, 1, … in turn. (L·D)(c, j0 + t) is formed as WRow does, from the columns of L.
template <int nr>
void PackB(const Update& u, int c0, int width, double* packed)
{
  const int depth = u.depth;
  for (int q0 = 0; q0 < width; q0 += nr, packed += depth * nr)
  {
    const int w = std::min(nr, width - q0), first = c0 + q0;
    if (w < nr)
      for (int t = 0; t < depth; ++t)
        for (int q = w; q < nr; ++q)
          packed[t * nr + q] = 0.0;
    if (!Lower(u))
    {
      for (int q = 0; q < w; ++q)
      {
        const double* column = &At(u.F, u.m, u.j0, first + q);
        for (int t = 0; t < depth; ++t)
          packed[t * nr + q] = column[t];
      }
      continue;
    }
    for (int t = 0; t < depth;)
    {
      const int s = u.j0 + t;
      const double* l0 = &At(u.F, u.m, first, s);
      double* to = packed + t * nr;
      if (u.pivotSize[s] == 2)
      {
        const double* l1 = &At(u.F, u.m, first, s + 1);
        const double a = At(u.F, u.m, s, s), b = At(u.F, u.m, s + 1, s);
        const double c = At(u.F, u.m, s + 1, s + 1);
        for (int q = 0; q < w; ++q)
        {
          to[q] = l0[q] * a + l1[q] * b;
          to[nr + q] = l0[q] * b + l1[q] * c;
        }
        t += 2;
      }
      else
      {
        const double d = At(u.F, u.m, s, s);
        for (int q = 0; q < w; ++q)
          to[q] = l0[q] * d;
        t += 1;
      }
    }
  }
}

// Columns c0 .. c1 − 1 (at most columnBlock) through packed blocks and the register tiles T. The
// packed blocks live on the stack (about 110 KB). The tile's columns are fetched into the cache
// two tiles ahead of their update.
template <class T>
void UpdatePackedColumnsWith(const Update& u, int c0, int c1)
{
  constexpr int mr = T::mr, nr = T::nr, prefetchRows = 2 * mr;
  alignas(64) double packedA[rowBlock * maxDepth];
  alignas(64) double packedB[columnBlock * maxDepth];
  const int depth = u.depth, width = c1 - c0;
  PackB<nr>(u, c0, width, packedB);
  const bool lower = Lower(u);
  const int rowStart = lower ? c0 : u.first;
  for (int rb = rowStart; rb < u.m; rb += rowBlock)
  {
    const int rows = std::min<int>(rowBlock, u.m - rb);
    PackA<mr>(&At(u.F, u.m, rb, u.j0), u.m, rows, depth, packedA);
    for (int q0 = 0; q0 < width; q0 += nr)
    {
      const int cq = c0 + q0, w = std::min(nr, width - q0);
      const double* b = packedB + (q0 / nr) * depth * nr;
      for (int r0 = 0; r0 < rows; r0 += mr)
      {
        const int ri = rb + r0, h = std::min(mr, rows - r0);
        if (lower && ri + h - 1 < cq)
          continue;
        const double* a = packedA + (r0 / mr) * depth * mr;
        if (ri + prefetchRows + mr <= u.m)
          for (int q = 0; q < w; ++q)
          {
            const double* ahead = &At(u.F, u.m, ri + prefetchRows, cq + q);
            for (int r = 0; r < mr; r += 8)
              __builtin_prefetch(ahead + r, 1);
            __builtin_prefetch(ahead + mr - 1, 1);
          }
        if (h == mr && w == nr && (!lower || ri >= cq + nr - 1))
          T::tile(depth, a, b, &At(u.F, u.m, ri, cq), u.m);
        else
          T::edge(depth, a, b, &At(u.F, u.m, ri, cq), u.m, h, w, lower ? ri - cq : nr);
      }
    }
  }
}

// Updates of fewer rows than this take the AVX2 tiles on the AVX-512 path too (the 24-row tiles
// would be mostly edges); both give the same bits.
constexpr int wideTileRows = 2 * Avx512Tiles::mr;

void UpdatePackedColumns(const Update& u, int c0, int c1)
{
  switch (u.path)
  {
  case Path::Plain:
    return UpdatePackedColumnsWith<PlainTiles>(u, c0, c1);
  case Path::Fma:
    return UpdatePackedColumnsWith<FmaTiles>(u, c0, c1);
  case Path::Avx512:
    if (u.m - (Lower(u) ? c0 : u.first) < wideTileRows)
      return UpdatePackedColumnsWith<FmaTiles>(u, c0, c1);
    return UpdatePackedColumnsWith<Avx512Tiles>(u, c0, c1);
  }
}

// The whole update, column block by column block; `prepare` runs on each block's columns first.
// Every entry takes the same operations in the same order whatever the blocks (the edge tiles run
// the same tile code), so the blocks may follow the thread count: about four per thread. The
// columns first .. split − 1 are updated first (by one thread if they are at most its share, else
// by all); then `ahead` runs on one thread while the others update the columns split .. end − 1
// (it may touch only the columns before split, and of the source columns only rows that the
// update does not read).
template <class Prepare, class Ahead>
void RunUpdate(const Update& u, int threads, Prepare prepare, int split, Ahead ahead)
{
  const int columns = u.end - u.first;
  if (columns <= 0)
    return ahead();
  const long rows = u.m - u.first;
  const long work = Lower(u) ? rows * columns / 2 * u.depth : rows * columns * u.depth;
  const bool packed = work >= packedWork;
  const int nr = TileColumns(u.path);
  const bool parallel = threads > 1 && work >= parallelWork && columns > nr;
  const int width =
      parallel ? std::clamp((columns / (4 * threads) + nr - 1) / nr * nr, 4 * nr, columnBlock)
               : columnBlock;
  split = std::clamp(split, u.first, u.end);
  const int leading = (split - u.first + width - 1) / width;
  const int trailing = (u.end - split + width - 1) / width;
  auto update = [&](int c0, int c1) {
    prepare(c0, c1);
    if (packed)
      UpdatePackedColumns(u, c0, c1);
    else
      UpdatePlainColumns(u, c0, c1);
  };
  auto lead = [&](int b) {
    update(u.first + b * width, std::min(split, u.first + (b + 1) * width));
  };
  auto rest = [&](int b) { update(split + b * width, std::min(u.end, split + (b + 1) * width)); };
  if (parallel && leading + trailing > 1)
  {
    // Entries updated in the columns a .. b − 1.
    auto entries = [&](long a, long b) {
      return Lower(u) ? (b - a) * u.m - (a + b - 1) * (b - a) / 2 : (b - a) * rows;
    };
    const bool leadAlone = entries(u.first, split) * threads <= entries(u.first, u.end);
#pragma omp parallel num_threads(std::min(threads, leading + trailing + 1))
    {
      if (leadAlone)
      {
#pragma omp single nowait
        {
          for (int b = 0; b < leading; ++b)
            lead(b);
          ahead();
        }
      }
      else
      {
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < leading; ++b)
          lead(b);
#pragma omp single nowait
        ahead();
      }
#pragma omp for schedule(dynamic, 1) nowait
      for (int b = 0; b < trailing; ++b)
        rest(b);
    }
  }
  else
  {
    for (int b = 0; b < leading; ++b)
      lead(b);
    ahead();
    for (int b = 0; b < trailing; ++b)
      rest(b);
  }
}

template <class Prepare>
void RunUpdate(const Update& u, int threads, Prepare prepare)
{
  RunUpdate(u, threads, prepare, u.first, [] {});
}

// x(0 .. n) ← L⁻¹·x for the unit lower triangle L(0 .. n, 0 .. n) with leading dimension ld.
void SolveUnitLower(bool fma, int n, const double* L, long ld, double* x)
{
  if (fma)
    SolveUnitLowerFma(n, L, ld, x);
  else
    for (int t = 0; t + 1 < n; ++t)
      Axpy(false, n - t - 1, x[t], L + t + 1 + t * ld, x + t + 1);
}

// LU of the columns s0 .. s1 − 1 of the panel j0 .. j1 − 1 over rows s0 .. m − 1, the row swaps
// applied to the panel's columns only (recorded in swaps[j − j0]). Halves recursively, so most of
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
  const bool fma = path != Path::Plain;
  for (int i = 0; i < k; ++i)
    order[i] = i;
  if (m <= leanOrderLDLT)
    return LeanLDLT(F, m, k, smallPivot, order, pivotSize, counts, pivots);
  if (k == 0)
    return;
  // Left-looking inside the panel: the columns from j on do not yet carry the panel's earlier
  // pivots. Their updated values are formed on the fly for the pivot search; only the chosen
  // pivot columns are updated in place. When the fully summed rows fit in one chunk, the search's
  // values of the chosen columns are kept and stored (the same operations as updating in place).
  double columnJ[searchChunk], columnR[searchChunk];
  double wj[maxDepth], wr[maxDepth];
  auto updated = [&](int j0, int count, const double* w, int lo, int hi, double* chunk, auto fill,
                     auto scan) {
    for (int i0 = lo; i0 < hi; i0 += searchChunk)
    {
      const int n = std::min(searchChunk, hi - i0);
      for (int e = 0; e < n; ++e)
        chunk[e] = fill(i0 + e);
      Gemv(fma, n, count, &At(F, m, i0, j0), m, w, chunk);
      for (int e = 0; e < n; ++e)
        scan(i0 + e, chunk[e]);
    }
  };
  // Column c, rows c .. m − 1, takes the panel's pivots j0 .. j0 + count − 1 (w: its row of L·D);
  // `kept` holds its rows c .. k − 1 already updated, or is nullptr.
  auto makeCurrent = [&](int j0, int count, int c, const double* w, const double* kept) {
    int from = c;
    if (kept)
    {
      memcpy(&At(F, m, c, c), kept, (k - c) * sizeof(double));
      from = k;
    }
    Gemv(fma, static_cast<int>(m) - from, count, &At(F, m, from, j0), m, w, &At(F, m, from, c));
  };
  // The panel from j0: returns its end.
  auto factorPanel = [&](int j0) {
    int j = j0;
    const int end = std::min(k, j0 + panel);
    while (j < end)
    {
      const int done = j - j0;
      WRow(F, m, j0, done, pivotSize, j, wj);
      if (pivots != FrontPivoting::Search)
      {
        makeCurrent(j0, done, j, wj, nullptr);
        const double d = At(F, m, j, j) = InOrderPivot(At(F, m, j, j), pivots, counts);
        Divide(fma, static_cast<int>(m) - j - 1, d, &At(F, m, j + 1, j));
        pivotSize[j] = 1;
        j += 1;
        continue;
      }
      const bool keep = k - j <= searchChunk;
      double ajj = 0.0, lambda = 0.0;
      int r = j;
      updated(j0, done, wj, j, k, columnJ, [&](int i) { return At(F, m, i, j); },
              [&](int i, double v) {
                if (i == j)
                  ajj = fabs(v);
                else if (fabs(v) > lambda)
                {
                  lambda = fabs(v);
                  r = i;
                }
              });
      int choice = 1;
      if (NeedsColumnR(ajj, lambda))
      {
        WRow(F, m, j0, done, pivotSize, r, wr);
        double sigma = 0.0, arr = 0.0;
        updated(j0, done, wr, j, k, columnR,
                [&](int i) { return i < r ? At(F, m, r, i) : At(F, m, i, r); },
                [&](int i, double v) {
                  if (i == r)
                    arr = fabs(v);
                  else
                    sigma = std::max(sigma, fabs(v));
                });
        choice = BunchKaufman(ajj, lambda, sigma, arr);
      }
      if (choice == -1)
      {
        // Index r becomes the 1×1 pivot j: its column, kept as rows j .. k − 1 of column r,
        // has its entries (j, r) and (r, r) exchanged by the swap.
        SwapSymmetric(F, m, j, r);
        std::swap(order[j], order[r]);
        memcpy(wj, wr, done * sizeof(double));
        if (keep)
        {
          std::swap(columnR[0], columnR[r - j]);
          memcpy(columnJ, columnR, (k - j) * sizeof(double));
        }
      }
      if (choice != 2)
      {
        makeCurrent(j0, done, j, wj, keep ? columnJ : nullptr);
        double d = At(F, m, j, j);
        if (!(fabs(d) >= smallPivot))
        {
          d = Perturbed(d, smallPivot);
          At(F, m, j, j) = d;
          ++counts.perturbed;
        }
        Divide(fma, static_cast<int>(m) - j - 1, d, &At(F, m, j + 1, j));
        pivotSize[j] = 1;
        j += 1;
        continue;
      }
      // Index r becomes j + 1 of a 2×2 pivot: the swap exchanges the rows j + 1 and r of column
      // j, and the entries (j + 1, r) and (r, r) of column r.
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
      makeCurrent(j0, done, j, wj, keep ? columnJ : nullptr);
      makeCurrent(j0, done, j + 1, wr, keep ? columnR + 1 : nullptr);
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
      j += 2;
    }
    return j;
  };
  // The fully summed columns take each panel's update first; the next panel is then factored
  // while the other threads update the contribution block (its swaps and pivot columns stay in
  // the fully summed columns and rows).
  int j0 = 0, j1 = factorPanel(0);
  while (true)
  {
    int j2 = j1;
    const Update u{F, m, j0, j1 - j0, j1, mInt, pivotSize, path};
    RunUpdate(u, threads, [](int, int) {}, k, [&] {
      if (j1 < k)
        j2 = factorPanel(j1);
    });
    if (j1 >= k)
      return;
    j0 = j1;
    j1 = j2;
  }
}
}
