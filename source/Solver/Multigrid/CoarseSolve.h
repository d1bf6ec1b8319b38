#pragma once

#include "Container/Vector.h"
#include "Solver/Multigrid/RowMatrix.h"

namespace kestrolin
{
namespace multigrid
{
// The exact solve of a small system: a dense Cholesky factorisation L·Lᵀ when the matrix is
// symmetric with positive pivots, else a dense LU with partial pivoting (the first row of largest
// magnitude in the column), both the engine's (DenseFactorization.h). A pivot below 1e-12 times
// the largest entry counts as zero; a zero pivot leaves its unknown at 0.0 in Solve, so a
// singular operator (a pure Neumann problem's coarsest level) still gives a finite answer.
// Factor allocates; Solve allocates nothing. The factors are the same for every thread count.
class DenseSolver
{
public:
  enum Kind { none, cholesky, lu };

  // Factors the n × n matrix A (n ≤ a few thousand). Raises Memory::Exception.
  void Factor(int threads, const RowMatrix& A);
  // x := A⁻¹·b (b and x may be the same).
  void Solve(const double* b, double* x) const;

  Kind Method() const { return kind; }
  int Rows() const { return n; }
  // The number of zero pivots met.
  int ZeroPivots() const { return zeroPivots; }
  // The bytes of the factor and the row exchanges.
  long long Bytes() const
  {
    return static_cast<long long>(factor.Count()) * sizeof(double) +
           static_cast<long long>(pivot.Count()) * sizeof(int);
  }

private:
  // F := the matrix A, dense and row-major.
  void Assemble(const RowMatrix& A);
  // The engine's dense Cholesky and LU of F, with the zero-pivot threshold of the matrix.
  bool FactorCholesky(int threads);
  void FactorLU(int threads);

  Kind kind = none;
  int n = 0;
  int zeroPivots = 0;
  Vector<double> factor;   // row-major n × n: L (Cholesky) or L\U with unit L (LU)
  Vector<int> pivot;       // LU: the row swapped with row k at step k
};
}
}
