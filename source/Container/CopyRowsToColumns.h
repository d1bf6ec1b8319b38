#pragma once

#include "Container/CSCMatrix.h"
#include "Container/CSRMatrix.h"

namespace kestrolin
{
// Column i of K ← row i of A (same length, values in the same order, A's column indices as row
// indices), so K holds Aᵀ by columns. Rows are handed out one at a time to the threads of the
// count in force. K must have at least A.Rows() columns. A failed allocation in a worker is
// carried out and raised again on the calling thread.
void CopyRowsToColumns(const CSRMatrix<double>& A, CSCMatrix<double>& K);
}
