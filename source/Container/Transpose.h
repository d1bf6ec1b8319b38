#pragma once

#include "Container/CSCMatrix.h"
#include "Container/CSRMatrix.h"

namespace kestrolin
{
// T ← Aᵀ by rows: row c of T lists every entry (i, c) of A as column i, ascending in i.
// T must have at least as many rows as A's largest column index. Rows whose length does not
// change keep their blocks. On Memory::Exception T holds no meaningful values.
void Transpose(const CSRMatrix<double>& A, CSRMatrix<double>& T);

// R ← K by rows, each row ascending in column. R must have at least as many rows as K's largest
// row index. Rows whose length does not change keep their blocks.
void Convert(const CSCMatrix<double>& K, CSRMatrix<double>& R);
}
