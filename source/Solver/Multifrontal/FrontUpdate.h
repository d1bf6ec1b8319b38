#pragma once

#include <algorithm>

#include "Solver/Multifrontal/DenseTiles.h"
#include "Solver/Multifrontal/FrontKernels.h"

namespace kestrolin
{
// The dense update of a front by its factored pivot columns, which the front factorizations of
// FrontKernels.cpp share: F(i, c) −= Σ_t L(i, j0 + t)·B(t, c) through packed blocks and the
// register tiles of DenseTiles.h, column blocks over the threads, and the vector helpers of the
// pivot columns. Every entry takes the same operations in the same order whatever the blocks
// and threads.
namespace front
{
using namespace dense;

inline double& At(double* F, long m, int i, int j) { return F[i + j * m]; }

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

inline Path CurrentPath()
{
  if (!frontKernelsFma)
    return Path::Plain;
  return frontKernelsAvx512 ? Path::Avx512 : Path::Fma;
}

// Columns of a path's register tile.
inline int TileColumns(Path path)
{
  return path == Path::Avx512 ? Avx512Tiles::nr : path == Path::Fma ? FmaTiles::nr : PlainTiles::nr;
}

// Updates smaller than this (rows · columns · depth) run column by column, without packing.
constexpr long packedWork = 16384;
// Updates from this size on are split over the threads.
constexpr long parallelWork = 1L << 18;

// w(t) = (L·D)(i, j0 + t) for the `count` pivots j0 .. j0 + count − 1 (whole 2×2 blocks).
inline void WRow(const double* F, long m, int j0, int count, const int* pivotSize, int i, double* w)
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
inline bool Fma(const Update& u) { return u.path != Path::Plain; }

inline bool Lower(const Update& u) { return u.pivotSize != nullptr; }

// x(0 .. n) /= d.
inline void Divide(bool fma, int n, double d, double* x)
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
inline void Axpy(bool fma, int n, double a, const double* x, double* y)
{
  if (fma)
    AxpyFma(n, a, x, y);
  else
    for (int i = 0; i < n; ++i)
      y[i] -= x[i] * a;
}

// y(0 .. n) −= Σ_t w(t)·X(0 .. n, t) for t < count ascending (X with leading dimension ld).
inline void Gemv(bool fma, int n, int count, const double* X, long ld, const double* w, double* y)
{
  if (fma)
    GemvFma(n, count, X, ld, w, y);
  else
    for (int t = 0; t < count; ++t)
      Axpy(false, n, w[t], X + t * ld, y);
}

// Columns c0 .. c1 − 1 of the update without packing, column by column.
void UpdatePlainColumns(const Update& u, int c0, int c1);
// Columns c0 .. c1 − 1 (at most columnBlock) through packed blocks and the register tiles.
void UpdatePackedColumns(const Update& u, int c0, int c1);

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
inline void SolveUnitLower(bool fma, int n, const double* L, long ld, double* x)
{
  if (fma)
    SolveUnitLowerFma(n, L, ld, x);
  else
    for (int t = 0; t + 1 < n; ++t)
      Axpy(false, n - t - 1, x[t], L + t + 1 + t * ld, x + t + 1);
}
}
}
