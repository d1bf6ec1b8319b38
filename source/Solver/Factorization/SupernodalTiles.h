#pragma once

#include <string.h>

#include <algorithm>

namespace kestrolin
{
// Whether the tiles use 256-bit vector registers (SupernodalFactorization.h).
extern bool supernodalWideVectors;

// The dense updates of the supernodal fills: register tiles that subtract a run of finished
// source columns from a block of target columns, entry by entry in ascending k.
namespace supernodal
{
typedef double Pair __attribute__((vector_size(16)));

inline Pair Load(const double* at)
{
  Pair v;
  memcpy(&v, at, sizeof v);
  return v;
}

inline Pair Splat(double x) { return Pair{x, x}; }

// One update of a block of target columns by a run of finished source columns, in the positions
// of the source supernode's rows: for every source row r ≥ s and target column s,
//   T(r, s) −= a_k(r)·b_k(s) [·weight_k], for k = 0 .. columns − 1 ascending,
// where T(r, s) is target[s][at[r]]. Source columns are indexable by source position.
struct Update
{
  const double* const* a;
  const double* const* b;
  const double* weight; // nullptr: no weight
  int columns;
  double* const* target;
  const int* at;
  int firstColumn, endColumn; // target columns: source positions firstColumn .. endColumn − 1
  int lastRow;                // rows: source positions firstColumn .. lastRow
};

// Source columns per pass: a chunk of rows of them stays in cache across the column tiles.
constexpr int chunk = 96;

template <bool Weighted>
inline void UpdateEntry(const Update& u, int r, int s, int kFrom, int kTo)
{
  double& t = u.target[s][u.at[r]];
  double v = t;
  for (int k = kFrom; k < kTo; ++k)
    if (Weighted)
      v -= u.a[k][r] * u.b[k][s] * u.weight[k];
    else
      v -= u.a[k][r] * u.b[k][s];
  t = v;
}

// Rows r .. r + 3 against columns s .. s + Width − 1, each of the 4·Width entries in registers
// through the whole run of k (the sums stay per entry and in k order).
template <bool Weighted, int Width>
inline void UpdateTile(const Update& u, int r, int s, int kFrom, int kTo)
{
  Pair c0[Width], c1[Width];
  const int t0 = u.at[r], t1 = u.at[r + 1], t2 = u.at[r + 2], t3 = u.at[r + 3];
#pragma GCC unroll 4
  for (int q = 0; q < Width; ++q)
  {
    const double* t = u.target[s + q];
    c0[q] = Pair{t[t0], t[t1]};
    c1[q] = Pair{t[t2], t[t3]};
  }
  for (int k = kFrom; k < kTo; ++k)
  {
    const Pair a0 = Load(u.a[k] + r), a1 = Load(u.a[k] + r + 2);
    const double* b = u.b[k] + s;
    if (Weighted)
    {
      const Pair w = Splat(u.weight[k]);
#pragma GCC unroll 4
      for (int q = 0; q < Width; ++q)
      {
        const Pair bq = Splat(b[q]);
        c0[q] -= a0 * bq * w;
        c1[q] -= a1 * bq * w;
      }
    }
    else
    {
#pragma GCC unroll 4
      for (int q = 0; q < Width; ++q)
      {
        const Pair bq = Splat(b[q]);
        c0[q] -= a0 * bq;
        c1[q] -= a1 * bq;
      }
    }
  }
#pragma GCC unroll 4
  for (int q = 0; q < Width; ++q)
  {
    double* t = u.target[s + q];
    t[t0] = c0[q][0];
    t[t1] = c0[q][1];
    t[t2] = c1[q][0];
    t[t3] = c1[q][1];
  }
}

template <bool Weighted, int Width>
void UpdateColumns(const Update& u, int s, int kFrom, int kTo)
{
  // The triangle on the target's diagonal block, then whole tiles of four rows, then the rest.
  for (int r = s; r < s + Width; ++r)
    for (int q = s; q <= r; ++q)
      UpdateEntry<Weighted>(u, r, q, kFrom, kTo);
  int r = s + Width;
  for (; r + 3 <= u.lastRow; r += 4)
    UpdateTile<Weighted, Width>(u, r, s, kFrom, kTo);
  for (; r <= u.lastRow; ++r)
    for (int q = s; q < s + Width; ++q)
      UpdateEntry<Weighted>(u, r, q, kFrom, kTo);
}

// The same updates with AVX registers, eight rows per tile: the same operations on the same
// operands in the same order (no fused multiply-add), so the same bits.
typedef double Quad __attribute__((vector_size(32)));

template <bool Weighted, int Width>
__attribute__((target("avx"))) inline void UpdateWideTile(const Update& u, int r, int s,
                                                          int kFrom, int kTo)
{
  Quad c0[Width], c1[Width];
  const int* at = u.at + r;
#pragma GCC unroll 4
  for (int q = 0; q < Width; ++q)
  {
    const double* t = u.target[s + q];
    c0[q] = Quad{t[at[0]], t[at[1]], t[at[2]], t[at[3]]};
    c1[q] = Quad{t[at[4]], t[at[5]], t[at[6]], t[at[7]]};
  }
  for (int k = kFrom; k < kTo; ++k)
  {
    Quad a0, a1;
    memcpy(&a0, u.a[k] + r, sizeof a0);
    memcpy(&a1, u.a[k] + r + 4, sizeof a1);
    const double* b = u.b[k] + s;
    if (Weighted)
    {
      const double weight = u.weight[k];
      const Quad w = Quad{weight, weight, weight, weight};
#pragma GCC unroll 4
      for (int q = 0; q < Width; ++q)
      {
        const Quad bq = Quad{b[q], b[q], b[q], b[q]};
        c0[q] -= a0 * bq * w;
        c1[q] -= a1 * bq * w;
      }
    }
    else
    {
#pragma GCC unroll 4
      for (int q = 0; q < Width; ++q)
      {
        const Quad bq = Quad{b[q], b[q], b[q], b[q]};
        c0[q] -= a0 * bq;
        c1[q] -= a1 * bq;
      }
    }
  }
#pragma GCC unroll 4
  for (int q = 0; q < Width; ++q)
  {
    double* t = u.target[s + q];
    for (int e = 0; e < 4; ++e)
    {
      t[at[e]] = c0[q][e];
      t[at[4 + e]] = c1[q][e];
    }
  }
}

template <bool Weighted, int Width>
__attribute__((target("avx"))) void UpdateWideColumns(const Update& u, int s, int kFrom, int kTo)
{
  for (int r = s; r < s + Width; ++r)
    for (int q = s; q <= r; ++q)
      UpdateEntry<Weighted>(u, r, q, kFrom, kTo);
  int r = s + Width;
  for (; r + 7 <= u.lastRow; r += 8)
    UpdateWideTile<Weighted, Width>(u, r, s, kFrom, kTo);
  for (; r + 3 <= u.lastRow; r += 4)
    UpdateTile<Weighted, Width>(u, r, s, kFrom, kTo);
  for (; r <= u.lastRow; ++r)
    for (int q = s; q < s + Width; ++q)
      UpdateEntry<Weighted>(u, r, q, kFrom, kTo);
}

template <bool Weighted, bool Wide>
void ApplyChunks(const Update& u)
{
  for (int kFrom = 0; kFrom < u.columns; kFrom += chunk)
  {
    const int kTo = std::min(u.columns, kFrom + chunk);
    for (int s = u.firstColumn; s < u.endColumn; s += 4)
      switch (std::min(4, u.endColumn - s))
      {
      case 4: Wide ? UpdateWideColumns<Weighted, 4>(u, s, kFrom, kTo) : UpdateColumns<Weighted, 4>(u, s, kFrom, kTo); break;
      case 3: Wide ? UpdateWideColumns<Weighted, 3>(u, s, kFrom, kTo) : UpdateColumns<Weighted, 3>(u, s, kFrom, kTo); break;
      case 2: Wide ? UpdateWideColumns<Weighted, 2>(u, s, kFrom, kTo) : UpdateColumns<Weighted, 2>(u, s, kFrom, kTo); break;
      default: Wide ? UpdateWideColumns<Weighted, 1>(u, s, kFrom, kTo) : UpdateColumns<Weighted, 1>(u, s, kFrom, kTo); break;
      }
  }
}

template <bool Weighted>
void Apply(const Update& u)
{
  if (supernodalWideVectors)
    ApplyChunks<Weighted, true>(u);
  else
    ApplyChunks<Weighted, false>(u);
}
}
}
