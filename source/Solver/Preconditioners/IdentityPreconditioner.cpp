/*
 * Copies r into z, which must already have room for r.Count() values.
 */
#include "Solver/Preconditioners/IdentityPreconditioner.h"

#include <algorithm>

namespace kestrolin
{
void IdentityPreconditioner::Apply(const Vector<double>& r, Vector<double>& z)
{
  std::copy(r.Data(), r.Data() + r.Count(), z.Data());
}
}
