#pragma once

#include <immintrin.h>
#include <string.h>

namespace kestrolin
{
// The register tiles of the dense front updates: C −= A·B for an mr×nr block of C, with A and B
// packed so that each step t reads mr consecutive values of A and nr consecutive values of B.
// Every entry is a chain of subtractions in ascending t, so it does not depend on how the update
// is cut into blocks.
namespace dense
{
// Rows of A packed per pass, and the most columns of B packed at once (a share of an update).
constexpr int rowBlock = 96, columnBlock = 192;
// The longest run of source columns a packed block holds.
constexpr int maxDepth = 49;

// C (leading dimension ldc) −= Σ_t a(t)·b(t)ᵀ for t < depth; a(t) = a[t·mr ..], b(t) = b[t·nr ..].
typedef void (*Tile)(int depth, const double* a, const double* b, double* C, long ldc);

typedef double Pair __attribute__((vector_size(16)));

inline Pair LoadPair(const double* at)
{
  Pair v;
  memcpy(&v, at, sizeof v);
  return v;
}

inline void StorePair(double* at, Pair v) { memcpy(at, &v, sizeof v); }

// SSE2: an 8×6 tile, four rows at a time.
inline void TilePlain(int depth, const double* a, const double* b, double* C, long ldc)
{
  constexpr int mr = 8, nr = 6;
  for (int half = 0; half < mr; half += 4)
  {
    Pair c0[nr], c1[nr];
#pragma GCC unroll 6
    for (int q = 0; q < nr; ++q)
    {
      c0[q] = LoadPair(C + q * ldc + half);
      c1[q] = LoadPair(C + q * ldc + half + 2);
    }
    for (int t = 0; t < depth; ++t)
    {
      const Pair a0 = LoadPair(a + t * mr + half), a1 = LoadPair(a + t * mr + half + 2);
#pragma GCC unroll 6
      for (int q = 0; q < nr; ++q)
      {
        const double bq = b[t * nr + q];
        const Pair bb = Pair{bq, bq};
        c0[q] -= a0 * bb;
        c1[q] -= a1 * bb;
      }
    }
#pragma GCC unroll 6
    for (int q = 0; q < nr; ++q)
    {
      StorePair(C + q * ldc + half, c0[q]);
      StorePair(C + q * ldc + half + 2, c1[q]);
    }
  }
}

// AVX2 with fused multiply-add: the whole 8×6 tile in twelve registers.
__attribute__((target("avx2,fma"))) inline void TileFma(int depth, const double* a,
                                                         const double* b, double* C, long ldc)
{
  constexpr int mr = 8, nr = 6;
  __m256d c00 = _mm256_loadu_pd(C), c01 = _mm256_loadu_pd(C + 4);
  __m256d c10 = _mm256_loadu_pd(C + ldc), c11 = _mm256_loadu_pd(C + ldc + 4);
  __m256d c20 = _mm256_loadu_pd(C + 2 * ldc), c21 = _mm256_loadu_pd(C + 2 * ldc + 4);
  __m256d c30 = _mm256_loadu_pd(C + 3 * ldc), c31 = _mm256_loadu_pd(C + 3 * ldc + 4);
  __m256d c40 = _mm256_loadu_pd(C + 4 * ldc), c41 = _mm256_loadu_pd(C + 4 * ldc + 4);
  __m256d c50 = _mm256_loadu_pd(C + 5 * ldc), c51 = _mm256_loadu_pd(C + 5 * ldc + 4);
  for (int t = 0; t < depth; ++t)
  {
    const __m256d a0 = _mm256_load_pd(a), a1 = _mm256_load_pd(a + 4);
    __m256d bq = _mm256_broadcast_sd(b);
    c00 = _mm256_fnmadd_pd(a0, bq, c00);
    c01 = _mm256_fnmadd_pd(a1, bq, c01);
    bq = _mm256_broadcast_sd(b + 1);
    c10 = _mm256_fnmadd_pd(a0, bq, c10);
    c11 = _mm256_fnmadd_pd(a1, bq, c11);
    bq = _mm256_broadcast_sd(b + 2);
    c20 = _mm256_fnmadd_pd(a0, bq, c20);
    c21 = _mm256_fnmadd_pd(a1, bq, c21);
    bq = _mm256_broadcast_sd(b + 3);
    c30 = _mm256_fnmadd_pd(a0, bq, c30);
    c31 = _mm256_fnmadd_pd(a1, bq, c31);
    bq = _mm256_broadcast_sd(b + 4);
    c40 = _mm256_fnmadd_pd(a0, bq, c40);
    c41 = _mm256_fnmadd_pd(a1, bq, c41);
    bq = _mm256_broadcast_sd(b + 5);
    c50 = _mm256_fnmadd_pd(a0, bq, c50);
    c51 = _mm256_fnmadd_pd(a1, bq, c51);
    a += mr;
    b += nr;
  }
  _mm256_storeu_pd(C, c00);
  _mm256_storeu_pd(C + 4, c01);
  _mm256_storeu_pd(C + ldc, c10);
  _mm256_storeu_pd(C + ldc + 4, c11);
  _mm256_storeu_pd(C + 2 * ldc, c20);
  _mm256_storeu_pd(C + 2 * ldc + 4, c21);
  _mm256_storeu_pd(C + 3 * ldc, c30);
  _mm256_storeu_pd(C + 3 * ldc + 4, c31);
  _mm256_storeu_pd(C + 4 * ldc, c40);
  _mm256_storeu_pd(C + 4 * ldc + 4, c41);
  _mm256_storeu_pd(C + 5 * ldc, c50);
  _mm256_storeu_pd(C + 5 * ldc + 4, c51);
}

// AVX-512: a tile of 8·vectors rows and nr columns, vectors·nr accumulators in registers; `a` is
// aligned to 64 bytes.
template <int vectors, int nr>
__attribute__((target("avx512f,avx512vl,fma"))) inline void TileAvx512(int depth, const double* a,
                                                                       const double* b, double* C,
                                                                       long ldc)
{
  constexpr int mr = 8 * vectors;
  __m512d c[nr][vectors];
#pragma GCC unroll 16
  for (int q = 0; q < nr; ++q)
#pragma GCC unroll 4
    for (int v = 0; v < vectors; ++v)
      c[q][v] = _mm512_loadu_pd(C + q * ldc + 8 * v);
  for (int t = 0; t < depth; ++t)
  {
    __m512d av[vectors];
#pragma GCC unroll 4
    for (int v = 0; v < vectors; ++v)
      av[v] = _mm512_load_pd(a + 8 * v);
#pragma GCC unroll 16
    for (int q = 0; q < nr; ++q)
    {
      const __m512d bq = _mm512_set1_pd(b[q]);
#pragma GCC unroll 4
      for (int v = 0; v < vectors; ++v)
        c[q][v] = _mm512_fnmadd_pd(av[v], bq, c[q][v]);
    }
    a += mr;
    b += nr;
  }
#pragma GCC unroll 16
  for (int q = 0; q < nr; ++q)
#pragma GCC unroll 4
    for (int v = 0; v < vectors; ++v)
      _mm512_storeu_pd(C + q * ldc + 8 * v, c[q][v]);
}

// A tile cut by the end of the rows or columns (h×w of it exist) or by the diagonal (entry (r, q)
// exists if r + offset ≥ q, offset = the tile's first row − its first column): the entries
// outside are neither read nor written.
typedef void (*EdgeTile)(int depth, const double* a, const double* b, double* C, long ldc, int h,
                         int w, int offset);

// An edge tile through a full mr×nr tile on the stack.
template <int mr, int nr, Tile tile>
inline void BufferedEdgeTile(int depth, const double* a, const double* b, double* C, long ldc,
                             int h, int w, int offset)
{
  alignas(64) double buffer[mr * nr];
  for (int q = 0; q < nr; ++q)
    for (int r = 0; r < mr; ++r)
      buffer[r + q * mr] = r < h && q < w && r + offset >= q ? C[r + q * ldc] : 0.0;
  tile(depth, a, b, buffer, mr);
  for (int q = 0; q < w; ++q)
    for (int r = 0; r < h; ++r)
      if (r + offset >= q)
        C[r + q * ldc] = buffer[r + q * mr];
}

// An AVX-512 edge tile in place, the entries outside masked off (loaded as zero, not stored).
template <int vectors, int nr>
__attribute__((target("avx512f,avx512vl,fma"))) inline void EdgeTileAvx512(
    int depth, const double* a, const double* b, double* C, long ldc, int h, int w, int offset)
{
  constexpr int mr = 8 * vectors;
  __mmask8 mask[nr][vectors];
  __m512d c[nr][vectors];
#pragma GCC unroll 16
  for (int q = 0; q < nr; ++q)
#pragma GCC unroll 4
    for (int v = 0; v < vectors; ++v)
    {
      unsigned bits = 0;
      for (int r = 0; r < 8; ++r)
        if (8 * v + r < h && q < w && 8 * v + r + offset >= q)
          bits |= 1u << r;
      mask[q][v] = static_cast<__mmask8>(bits);
      c[q][v] = _mm512_maskz_loadu_pd(mask[q][v], C + q * ldc + 8 * v);
    }
  for (int t = 0; t < depth; ++t)
  {
    __m512d av[vectors];
#pragma GCC unroll 4
    for (int v = 0; v < vectors; ++v)
      av[v] = _mm512_load_pd(a + 8 * v);
#pragma GCC unroll 16
    for (int q = 0; q < nr; ++q)
    {
      const __m512d bq = _mm512_set1_pd(b[q]);
#pragma GCC unroll 4
      for (int v = 0; v < vectors; ++v)
        c[q][v] = _mm512_fnmadd_pd(av[v], bq, c[q][v]);
    }
    a += mr;
    b += nr;
  }
#pragma GCC unroll 16
  for (int q = 0; q < nr; ++q)
#pragma GCC unroll 4
    for (int v = 0; v < vectors; ++v)
      _mm512_mask_storeu_pd(C + q * ldc + 8 * v, mask[q][v], c[q][v]);
}

// A path's register tile: its shape and its code, whole and at an edge.
template <int rows, int columns, Tile code, EdgeTile edgeCode>
struct Tiles
{
  static constexpr int mr = rows, nr = columns;
  static constexpr Tile tile = code;
  static constexpr EdgeTile edge = edgeCode;
  static_assert(rowBlock % mr == 0 && columnBlock % nr == 0, "blocks hold whole tiles");
};
using PlainTiles = Tiles<8, 6, TilePlain, BufferedEdgeTile<8, 6, TilePlain>>;
using FmaTiles = Tiles<8, 6, TileFma, BufferedEdgeTile<8, 6, TileFma>>;
// 24×8 for AVX-512: 24 accumulators, three loads of A and eight broadcasts of B per step.
using Avx512Tiles = Tiles<24, 8, TileAvx512<3, 8>, EdgeTileAvx512<3, 8>>;

// Rows 0 .. rows − 1 of the columns 0 .. depth − 1 of `source` (leading dimension ld) as panels of
// mr rows, zero-padded: panel p holds its rows for t = 0, 1, … in turn.
template <int mr>
inline void PackA(const double* source, long ld, int rows, int depth, double* packed)
{
  const int panels = (rows + mr - 1) / mr;
  for (int t = 0; t < depth; ++t)
  {
    const double* column = source + t * ld;
    for (int p = 0; p < panels; ++p)
    {
      double* to = packed + (p * depth + t) * mr;
      const int base = p * mr;
      if (base + mr <= rows)
        memcpy(to, column + base, mr * sizeof(double));
      else
        for (int r = 0; r < mr; ++r)
          to[r] = base + r < rows ? column[base + r] : 0.0;
    }
  }
}

// y(0 .. n) −= a·x(0 .. n) with fused multiply-add.
__attribute__((target("avx2,fma"))) inline void AxpyFma(int n, double a, const double* x,
                                                         double* y)
{
  const __m256d av = _mm256_set1_pd(a);
  int i = 0;
  for (; i + 4 <= n; i += 4)
    _mm256_storeu_pd(y + i, _mm256_fnmadd_pd(_mm256_loadu_pd(x + i), av, _mm256_loadu_pd(y + i)));
  for (; i < n; ++i)
    y[i] = __builtin_fma(-x[i], a, y[i]);
}
// y(0 .. n) −= Σ_t w(t)·X(0 .. n, t) for t < count (X with leading dimension ld), each entry in
// ascending t as the same sequence of axpys would; four columns per pass over y.
__attribute__((target("avx2,fma"))) inline void GemvFma(int n, int count, const double* X, long ld,
                                                         const double* w, double* y)
{
  int t = 0;
  for (; t + 4 <= count; t += 4)
  {
    const double *x0 = X + t * ld, *x1 = x0 + ld, *x2 = x1 + ld, *x3 = x2 + ld;
    const __m256d w0 = _mm256_set1_pd(w[t]), w1 = _mm256_set1_pd(w[t + 1]);
    const __m256d w2 = _mm256_set1_pd(w[t + 2]), w3 = _mm256_set1_pd(w[t + 3]);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
      __m256d v = _mm256_loadu_pd(y + i);
      v = _mm256_fnmadd_pd(_mm256_loadu_pd(x0 + i), w0, v);
      v = _mm256_fnmadd_pd(_mm256_loadu_pd(x1 + i), w1, v);
      v = _mm256_fnmadd_pd(_mm256_loadu_pd(x2 + i), w2, v);
      v = _mm256_fnmadd_pd(_mm256_loadu_pd(x3 + i), w3, v);
      _mm256_storeu_pd(y + i, v);
    }
    for (; i < n; ++i)
    {
      double v = y[i];
      v = __builtin_fma(-x0[i], w[t], v);
      v = __builtin_fma(-x1[i], w[t + 1], v);
      v = __builtin_fma(-x2[i], w[t + 2], v);
      v = __builtin_fma(-x3[i], w[t + 3], v);
      y[i] = v;
    }
  }
  for (; t < count; ++t)
    AxpyFma(n, w[t], X + t * ld, y);
}
// x(0 .. n) ← L⁻¹·x for the unit lower triangle L(0 .. n, 0 .. n) (leading dimension ld), each
// entry in ascending order of the columns subtracted, four columns per pass.
__attribute__((target("avx2,fma"))) inline void SolveUnitLowerFma(int n, const double* L, long ld,
                                                                   double* x)
{
  for (int t0 = 0; t0 < n; t0 += 4)
  {
    const int t1 = t0 + 4 < n ? t0 + 4 : n;
    for (int t = t0; t + 1 < t1; ++t)
      for (int i = t + 1; i < t1; ++i)
        x[i] = __builtin_fma(-L[i + t * ld], x[t], x[i]);
    GemvFma(n - t1, t1 - t0, L + t1 + t0 * ld, ld, x + t0, x + t1);
  }
}
// x(0 .. n) /= d, four at a time (the same quotients as one at a time).
__attribute__((target("avx2,fma"))) inline void DivideWide(int n, double d, double* x)
{
  const __m256d dd = _mm256_set1_pd(d);
  int i = 0;
  for (; i + 4 <= n; i += 4)
    _mm256_storeu_pd(x + i, _mm256_div_pd(_mm256_loadu_pd(x + i), dd));
  for (; i < n; ++i)
    x[i] /= d;
}
}
}
