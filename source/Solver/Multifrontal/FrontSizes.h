#pragma once

namespace kestrolin
{
namespace frontal
{
// The entries of what the factorization stores, as functions of a front's order m, its k
// fully summed columns and the s = m − k rows of its contribution block; all in 64 bits, as they
// pass 2^31 from m = 46341 on.
// A front, assembled and factored as an m × m array.
inline long long FrontEntries(long long m) { return m * m; }
// A contribution block as stored: LU s², the symmetric kinds their lower triangle s(s + 1)/2.
inline long long BlockEntries(bool lu, long long s) { return lu ? s * s : s * (s + 1) / 2; }
// A front's factors: LU m·k + k·(m − k) (L with U11, then U12), LDLT k(k + 1)/2 + k·(m − k)
// (each column from its diagonal down).
inline long long FactorEntries(bool lu, long long m, long long k)
{
  return lu ? m * k + k * (m - k) : k * (k + 1) / 2 + k * (m - k);
}
// Where column j of a front's LDLT factor starts, less j: its rows j .. m − 1 follow the columns
// before it, which hold m, m − 1, … entries.
inline long long LowerColumnOffset(long long m, long long j) { return j * m - j * (j - 1) / 2 - j; }
}
}
