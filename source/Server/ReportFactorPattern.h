#pragma once

#include <vector>

#include "Container/CSRMatrix.h"
#include "Server/ReportDensity.h"

namespace kestrolin
{
namespace ReportPage
{
// The most entries of L whose pattern a report walks for the fill picture.
const long long maxWalkedEntries = 20000000;

// The pattern of the factor of A (1-based rows, after elimination, in elimination order) from
// its elimination tree on the pattern of A + Aᵀ as the engine finds it (frontal::FactorRows): the
// column counts of L, found in time about nnz(A); then, unless L has more than `most` entries, its fill walked row by row: the cells of
// entries of L not in A (and with `upperToo` those of U = Lᵀ) in `fill`.
struct FactorPattern
{
  bool countsKnown = false;
  bool complete = false;     // the fill was walked
  long long entries = 0;     // of L, diagonal included
  long long fillEntries = 0; // of L not in A
  DensityGrid fill;
  std::vector<int> columnCounts;
};
FactorPattern WalkFactorPattern(const CSRMatrix<double>& A, bool upperToo,
                                long long most = maxWalkedEntries);
}
}
