#pragma once

#include "Container/CSRMatrix.h"

namespace kestrolin
{
// Pattern of the lower factor L of the symmetrised pattern A + Aᵀ, with fill limited by level:
// −1 complete factor, ≤ 0 no fill, ≥ 1 fill only up to `level` rows below the diagonal (children
// visited in ascending order, the scan of a column ends at the first entry beyond the band).
// L (n empty rows) receives row i of L, diagonal last; Lt (n empty rows) receives column j of L as
// its row j, diagonal first; all rows ascending, values unset. A's values are not read.
void SymbolicFactorization(const CSRMatrix<double>& A, int level, CSRMatrix<double>& L,
                           CSRMatrix<double>& Lt);

// L (n empty rows) ← the pattern of the rows of L from Lt (column j of L as row j, diagonal
// first): row i ascending, diagonal last; values unset.
void TransposedPattern(const CSRMatrix<double>& Lt, CSRMatrix<double>& L);
}
