#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Direct/FactorStorage.h"
#include "Solver/Solver.h"

// Direct solver A = L·U without pivoting on the symmetrised pattern of A: factorises completely at
// construction (A as the base left it), then every Calculate is a forward and a backward sweep.
// A zero pivot makes the solution non-finite and Calculate false.
template <class T>
class LUSolver : public Solver<T>
{
public:
  // Factorises into factors of its own.
  LUSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
           Vector<bool>& fixedEquations, int threads);
  // Factorises into `factor` (U in factor.Lt), which outlives the solver; skips the symbolic
  // factorization when factor.patternReady says it holds this system's pattern already.
  LUSolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
           Vector<bool>& fixedEquations, int threads, FactorStorage<T>& factor);
  ~LUSolver() override;
  bool Calculate() override;

private:
  void Factorise(bool patternReady);

  FactorStorage<T> ownFactor; // empty when the factor is kept outside
  CSRMatrix<T>& L;
  CSRMatrix<T>& U;
  Vector<T> y;
};
