#pragma once

namespace kestrolin
{
// The fill-reducing ordering a direct solver is given: METIS nested dissection (Cholesky, LDLᵀ),
// or the one the pivoting solvers choose by the factorization's predicted cost (LU in order:
// approximate minimum degree, nested dissection where the factorization is costly).
enum class FillOrdering
{
  NestedDissection,
  ChosenByCost
};
}
