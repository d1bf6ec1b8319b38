/*
 * Condenses a list of divisors into a defect report, and supplies a preconditioner step that also
 * returns z·r.
 */
#include "Solver/Preconditioners/Preconditioner.h"

#include "Solver/Kernels/IsNaN.h"
#include "Solver/Kernels/Kernels.h"

namespace kestrolin
{
PreconditionerDefect FindDivisorDefect(const Vector<double>& divisors, const char* one,
                                       const char* many)
{
  PreconditionerDefect defect;
  defect.equations = divisors.Count();
  defect.one = one;
  defect.many = many;
  bool blocking = false;
  // Counting down leaves the lowest bad index in first; x − x is 0 only for finite x.
  for (int i = divisors.Count(); i >= 1; --i)
    if (divisors[i] == 0.0 || !(divisors[i] - divisors[i] == 0.0))
    {
      ++defect.count;
      defect.first = i;
      blocking = blocking || !IsNaN(divisors[i]);
    }
  // NaN alone does not block: {NaN, 2} reports count 0, {NaN, 0} count 2 with first 1.
  if (!blocking)
  {
    defect.count = 0;
    defect.first = 0;
  }
  return defect;
}

double Preconditioner::ApplyDot(int threads, const Vector<double>& r, Vector<double>& z)
{
  Apply(r, z);
  double zr = 0.0;
  Dot(threads, r.Count(), z, r, zr);
  return zr;
}
}
