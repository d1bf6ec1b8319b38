#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Solver.h"

// Direct solver A = L·U without pivoting on the symmetrised pattern of A: factorises completely at
// construction (A as the base left it), then every Calculate is a forward and a backward sweep.
// A zero pivot makes the solution non-finite and Calculate false.
template <class T>
class LUSolver : public Solver<T>
{
public:
  LUSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
           Vector<bool>& fixedEquations, int threads);
  ~LUSolver() override;
  bool Calculate() override;

private:
  CSRMatrix<T> L;
  CSRMatrix<T> U;
  Vector<T> y;
};
