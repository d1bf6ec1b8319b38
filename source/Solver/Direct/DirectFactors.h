#pragma once

#include <memory>

#include "Container/Vector.h"
#include "Solver/Ordering/PairedOrdering.h"

namespace kestrolin
{
class MultifrontalFactorization;

// What a pivoting solver's analysis found beside its fronts: the matching it ordered for (LU: the
// row of A standing on each column; LDLᵀ: each index's partner, −1 for none), the order and
// position of the indices, the partners' positions (LDLᵀ) and the ordering method. A later system
// of the same pattern whose matching comes out the same has this very ordering and fronts.
struct PivotingOrder
{
  Vector<int> matched;
  Vector<int> order;
  Vector<int> position;
  Vector<int> partnerOf;
  OrderingMethod method = OrderingMethod::MinimumDegree;

  // Returns the arrays' blocks.
  void Release()
  {
    for (Vector<int>* v : {&matched, &order, &position, &partnerOf})
      Vector<int>().Swap(*v);
  }
};

// The factors of a direct solver: `fronts`, the multifrontal factorization (Cholesky and LDLᵀ
// keep one copy of L and D by supernodes, LU the columns of L and the rows of U of every front),
// which both substitutions read; `frontsReady` tells that it holds the analysis of the system
// about to be factorised, and for the pivoting solvers `pivoting` the ordering it was found in.
// False and empty when nothing is held.
struct DirectFactors
{
  DirectFactors();
  ~DirectFactors();

  // Releases everything held for a system of n equations.
  void Reset(int /*n*/) { ReleaseFronts(); }
  void ReleaseFronts();

  std::unique_ptr<MultifrontalFactorization> fronts;
  bool frontsReady = false;
  PivotingOrder pivoting;
};
}
