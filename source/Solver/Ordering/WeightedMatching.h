#pragma once

#include "Container/SparseRows.h"
#include "Container/Vector.h"

namespace kestrolin
{
// A permutation that puts large entries on the diagonal, with the scalings that make them 1.
// All arrays are 0-based through Data() (Vector's element i + 1 is entry i).
struct WeightedMatching
{
  // columnOfRow[i]: the column matched to row i, −1 when row i is unmatched. The matching is
  // perfect (matched = n) unless A is structurally singular.
  Vector<int> columnOfRow;
  // Row and column scalings r, c: every entry of diag(r)·A·diag(c) has magnitude at most 1, and
  // the matched entries have magnitude 1 (up to rounding). Rows and columns left unmatched are
  // scaled to make their largest entry 1 (1 for an empty one).
  Vector<double> rowScale;
  Vector<double> columnScale;
  int matched = 0;
};

// Maximum-product matching: a perfect matching σ of rows to columns maximising Π |a_{i,σ(i)}|
// (shortest augmenting paths on the costs log max_k|a_kj| − log|a_ij|), and the scalings from
// its dual variables. Explicit zeros are not matched. Raises Memory::Exception.
void FindMaximumProductMatching(const SparseRows& A, WeightedMatching& result);

// Makes the matching a permutation: unmatched rows (a structurally singular A) take the unmatched
// columns in ascending order. Their entries there may be zero; a factorization perturbs them.
void CompleteMatching(WeightedMatching& matching);

// For a symmetric A (both triangles stored): one symmetric scaling s with every entry of
// diag(s)·A·diag(s) at most 1 in magnitude (s = √(r·c) of the unsymmetric matching), and pairs
// for 2×2 pivots from the cycles of that matching: partner[i] = j when i and j are paired
// (a_ij ≠ 0, partner[j] = i), else −1. Matched diagonal entries stay single. Arrays 0-based.
struct SymmetricMatching
{
  Vector<double> scale;
  Vector<int> partner;
  int pairs = 0;
  int matched = 0; // of the unsymmetric matching; < n: A is structurally singular
};
void FindSymmetricMatching(const SparseRows& A, SymmetricMatching& result);
}
