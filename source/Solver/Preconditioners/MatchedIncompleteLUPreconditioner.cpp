#include "Solver/Preconditioners/MatchedIncompleteLUPreconditioner.h"

#include <new>
#include <stdexcept>

#include "Basic/Exception.h"
#include "Basic/Trace.h"

namespace kestrolin
{
void MatchedIncompleteLUPreconditioner::Setup(const CSRMatrix<double>& A, int, bool)
{
  try
  {
    factors.reset(new (std::nothrow) MatchedIncompleteLU(A, level));
    if (factors == nullptr)
    {
      TRACE("Throw: Memory::exception", "MatchedIncompleteLUPreconditioner::Setup");
      throw Memory::Exception();
    }
    // Pivots are perturbed away from zero; what can still stop M is a factor entry or a scaling
    // that is not finite.
    Vector<double> divisors(A.Rows());
    factors->Divisors(divisors);
    defect = FindDivisorDefect(divisors, "pivot", "pivots");
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void MatchedIncompleteLUPreconditioner::ApplyTranspose(const Vector<double>&, Vector<double>&)
{
  throw std::logic_error("the matched incomplete LU has no transpose");
}
}
