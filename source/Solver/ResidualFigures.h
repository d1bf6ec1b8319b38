#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

namespace kestrolin
{
// The true residual r = b − A·x of an eliminated system over its free equations F, from one pass
// over A. A fixed equation is an identity row whose value the caller prescribed: it is left out of
// every figure, so prescribed values neither inflate ‖b‖ nor hide a residual. Norms are summed
// scaled (ScaledSquares), so neither 1e-300 nor 1e300 is lost. A NaN anywhere in the free rows of
// r, x or b shows in the figures that include it.
//
// The floor ε·‖A‖∞·‖x‖∞ bounds, to within the length of a row, the rounding of one computed entry of
// b − A·x; an x of 1e27 on a singular system leaves a computed residual of 1e-13 that means
// nothing, and the floor of 1e11 shows it.
struct ResidualFigures
{
  double residualNorm = 0.0;          // ‖r_F‖₂
  double rightHandSideNorm = 0.0;     // ‖b_F‖₂
  // ε·‖A_F‖∞·‖x_F‖∞, the rounding floor of the product: a computed residual below it says
  // nothing of the true one (the terms of A·x cancel below their own rounding).
  double productFloor = 0.0;
  double residualMaximum = 0.0;       // ‖r_F‖∞
  double matrixMaximum = 0.0;         // ‖A_F‖∞, the largest absolute row sum of a free row
  double solutionMaximum = 0.0;       // ‖x_F‖∞
  double rightHandSideMaximum = 0.0;  // ‖b_F‖∞

  // ‖r‖∞ / (‖A‖∞·‖x‖∞ + ‖b‖∞); 0 when r = 0 (so also for b = 0 with x = 0).
  double BackwardError() const;
};

// The figures of b − A·x; `fixed` marks the fixed equations (identity rows of A).
ResidualFigures MeasureResidual(const CSRMatrix<double>& A, const Vector<double>& x,
                                const Vector<double>& b, const Vector<bool>& fixed, int threads);

// ‖v_F‖₂ over the free equations, summed scaled.
double FreeNorm(const Vector<double>& v, const Vector<bool>& fixed, int threads);
}
