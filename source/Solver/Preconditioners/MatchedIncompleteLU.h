#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// Incomplete LU of a matched and scaled matrix, for matrices whose diagonal holds zeros or small
// entries. A maximum-product matching moves a large entry of every row onto the diagonal and
// scales rows and columns so that these entries have magnitude 1 and no entry exceeds it; a
// fill-reducing order (METIS on the pattern of the result) then moves rows and columns alike, so
// the matched entries stay on the diagonal:
//
//   Â = Q·P·Dr·A·Dc·Qᵀ,   Â(k, l) = Dr(rowAt(k))·A(rowAt(k), columnAt(l))·Dc(columnAt(l)),
//
// and Â ≈ L·U by rows (IKJ) with fill by levels: an entry of A has level 0, a fill entry created
// by row j's update the level lev(i, j) + lev(j, k) + 1 (the least over all j), and entries of a
// level above `level` are left out; every update that lands on the kept pattern is applied.
// `level` −1 admits all fill (the complete LU of Â), 0 or less keeps Â's pattern (its diagonal
// always stored). A pivot that is zero, not finite or below threshold = √ε·max|Â| in magnitude
// is replaced by ±threshold and counted. A structurally singular A (no perfect matching) has
// its unmatched rows placed on the unmatched columns in order; their pivots are perturbed.
//
// M = (Q·P·Dr)⁻¹·L·U·(Dc·Qᵀ)⁻¹, so M⁻¹·v = Dc·Qᵀ·U⁻¹·L⁻¹·Q·P·Dr·v. Rows of A need not be
// sorted. Raises Memory::Exception.
class MatchedIncompleteLU
{
public:
  MatchedIncompleteLU(const CSRMatrix<double>& A, int level);

  MatchedIncompleteLU(const MatchedIncompleteLU&) = delete;
  MatchedIncompleteLU& operator=(const MatchedIncompleteLU&) = delete;

  // z ← M⁻¹·v, sequential; allocates nothing. z may not be v.
  void Apply(const Vector<double>& v, Vector<double>& z);

  CSRMatrix<double> L;         // unit lower factor of Â by rows, the 1 last
  CSRMatrix<double> U;         // upper factor of Â by rows, the pivot first
  Vector<int> rowAt;           // rowAt[k]: the row of A at row k of Â
  Vector<int> columnAt;        // columnAt[k]: the column of A at column k of Â
  Vector<int> positionOf;      // positionOf[j]: the column of Â that holds column j of A
  Vector<double> rowScale;     // Dr, by rows of A
  Vector<double> columnScale;  // Dc
  int matched = 0;             // rows matched to an entry (n unless A is structurally singular)
  int perturbed = 0;           // pivots replaced by ±threshold
  double threshold = 0.0;      // the smallest pivot magnitude kept
  long long entries = 0;       // nnz(A)
  long long factorEntries = 0; // nnz(L + U), L's unit diagonal not counted

  // For every equation i (row i of A): a value of its row of A, of its factor row (of Â's row
  // that holds it) or of its scalings that is not finite, an infinite one first, else its
  // pivot. Index 1..n.
  void Divisors(Vector<double>& divisors) const;

private:
  void Factorize(const CSRMatrix<double>& A, int level);

  Vector<double> notFinite; // by rows of Â: a value of A's row that is not finite, else 0

  Vector<double> t, w; // P·Dr·v, then U⁻¹·L⁻¹·P·Dr·v; L⁻¹·P·Dr·v
};
}
