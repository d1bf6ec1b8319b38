#pragma once

#include <memory>

namespace kestrolin
{
class MultifrontalFactorization;

// The factors of a direct solver: `fronts`, the multifrontal factorization (Cholesky and LDLᵀ
// keep one copy of L and D by supernodes, LU the columns of L and the rows of U of every front),
// which both substitutions read; `frontsReady` tells that it holds the analysis of the system
// about to be factorised. False and empty when nothing is held.
struct DirectFactors
{
  DirectFactors();
  ~DirectFactors();

  // Releases everything held for a system of n equations.
  void Reset(int /*n*/) { ReleaseFronts(); }
  void ReleaseFronts();

  std::unique_ptr<MultifrontalFactorization> fronts;
  bool frontsReady = false;
};
}
