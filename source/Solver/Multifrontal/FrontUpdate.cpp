#include "Solver/Multifrontal/FrontUpdate.h"

namespace kestrolin
{
bool frontKernelsFma =
    (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
bool frontKernelsAvx512 = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") &&
                                                     __builtin_cpu_supports("avx512vl"));

namespace front
{
namespace
{
// B(t, c) for t < depth of one column c.
void ColumnOfB(const Update& u, int c, double* b)
{
  if (Lower(u))
    WRow(u.F, u.m, u.j0, u.depth, u.pivotSize, c, b);
  else
    for (int t = 0; t < u.depth; ++t)
      b[t] = At(u.F, u.m, u.j0 + t, c);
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
}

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
}
}
