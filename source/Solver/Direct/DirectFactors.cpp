/*
 * Defines the members that need MultifrontalFactorization as a complete type, which the header
 * only forward-declares.
 */
#include "Solver/Direct/DirectFactors.h"

#include "Solver/Multifrontal/MultifrontalFactorization.h"

namespace kestrolin
{
DirectFactors::DirectFactors() = default;

DirectFactors::~DirectFactors() = default;

void DirectFactors::ReleaseFronts()
{
  frontsReady = false;
  fronts.reset();
  pivoting.Release();
}
}
