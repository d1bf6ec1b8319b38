/*
 * Solves the small dense symmetric system cut out of A for one row of an approximate inverse, by
 * explicit formulas for up to three unknowns or by a Cholesky factorization in scratch arrays lent
 * by the caller. Both routes gather entries through one lookup and leave A unchanged. Indices
 * start at 1 throughout, in s, g and the scratch arrays alike.
 */
#include "Solver/Preconditioners/SymmetricInverseRow.h"

#include <math.h>

namespace kestrolin
{
namespace
{
inline double Entry(const CSRMatrix<double>& A, int p, int q)
{
  const int at = A.FindInRow(p, q);
  // Position 0 stands for absent, which works because stored positions in a row begin at 1.
  return at != 0 ? A.Values(p)[at] : 0.0;
}

// Requires q ≤ p: (1,1) is slot 1, (2,1) slot 2 and (3,2) slot 3 + 2 = 5.
inline int Packed(int p, int q) { return p * (p - 1) / 2 + q; }
}

void SolveInverseRowClosed(const CSRMatrix<double>& A, const int* s, int e, double* g)
{
  if (e == 1)
  {
    g[1] = 1.0 / Entry(A, s[1], s[1]);
  }
  else if (e == 2)
  {
    const double a11 = Entry(A, s[1], s[1]), b = Entry(A, s[1], s[2]);
    const double a22 = Entry(A, s[2], s[2]);
    const double det = a22 * a11 - b * b;
    // With a11 = 4, b = 2, a22 = 3: det = 8 and g = (−0.25, 0.5), which Â maps to (0, 1).
    g[1] = -(b / det);
    g[2] = a11 / det;
  }
  else
  {
    const double a11 = Entry(A, s[1], s[1]);
    const double a21 = Entry(A, s[2], s[1]), a22 = Entry(A, s[2], s[2]);
    const double a31 = Entry(A, s[3], s[1]), a32 = Entry(A, s[3], s[2]);
    const double a33 = Entry(A, s[3], s[3]);
    // Cofactors of the last column; g = (c1, c2, c3) / det.
    const double c1 = a32 * a21 - a31 * a22;
    const double c2 = a31 * a21 - a32 * a11;
    const double c3 = a22 * a11 - a21 * a21;
    const double det = (c2 * a32 + c1 * a31) + c3 * a33;
    g[1] = c1 / det;
    g[2] = c2 / det;
    g[3] = c3 / det;
  }
}

void SolveInverseRowDense(const CSRMatrix<double>& A, const int* s, int e, double* g,
                          double* packed, double* factor, double* intermediate, double* solution)
{
  for (int p = 1; p <= e; ++p)
    for (int q = 1; q <= p; ++q)
      packed[Packed(p, q)] = Entry(A, s[p], s[q]);
  // Â = L·Lᵀ, row by row: L(i,j) = (Â(i,j) − Σ_k<j L(j,k)·L(i,k)) / L(j,j); L(i,i) = √(Â(i,i) − Σ L(i,j)²).
  for (int i = 1; i <= e; ++i)
  {
    double diagonal = packed[Packed(i, i)];
    for (int j = 1; j < i; ++j)
    {
      double x = packed[Packed(i, j)];
      for (int k = 1; k < j; ++k)
        x -= factor[Packed(j, k)] * factor[Packed(i, k)];
      x /= factor[Packed(j, j)];
      factor[Packed(i, j)] = x;
      diagonal -= x * x;
    }
    factor[Packed(i, i)] = sqrt(diagonal);
  }
  // L·y = e_e.
  for (int i = 1; i <= e; ++i)
  {
    double y = i == e ? 1.0 : 0.0;
    for (int j = 1; j < i; ++j)
      y -= factor[Packed(i, j)] * intermediate[j];
    intermediate[i] = y / factor[Packed(i, i)];
  }
  // Lᵀ·x = y.
  for (int i = e; i >= 1; --i)
  {
    double x = intermediate[i];
    // Walks down column i of L, which is row i of Lᵀ; solution[j] for j > i is already final
    // because i descends.
    for (int j = i + 1; j <= e; ++j)
      x -= factor[Packed(j, i)] * solution[j];
    solution[i] = x / factor[Packed(i, i)];
  }
  for (int j = 1; j <= e; ++j)
    g[j] = solution[j];
}
}
