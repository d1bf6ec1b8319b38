#pragma once

#include "Solver/Multigrid/RowMatrix.h"

namespace kestrolin
{
namespace multigrid
{
// C := A·B (A.columns = B.rows), rows ascending. Two passes over the rows, each handing rows to
// the threads: the symbolic one counts each row's distinct columns, the numeric one gathers
// c_i = Σ_k a_ik·b_k in a dense accumulator of the thread's own, a_ik in A's row order and b_kj
// in B's, so C is bit for bit the same for every thread count. Raises Memory::Exception.
void Multiply(int threads, const RowMatrix& A, const RowMatrix& B, RowMatrix& C);

// T := Aᵀ, rows ascending: row j of T lists the entries (i, j) of A in ascending i. The rows of
// A are split into one block per thread; each block's entries go to places fixed by the counts,
// so T does not depend on the thread count. Raises Memory::Exception.
void Transpose(int threads, const RowMatrix& A, RowMatrix& T);

// R := Pᵀ and Ac := R·(A·P), the Galerkin coarse operator. Raises Memory::Exception.
void GalerkinProduct(int threads, const RowMatrix& A, const RowMatrix& P, RowMatrix& R,
                     RowMatrix& Ac);
}
}
