#pragma once

#include "Container/Vector.h"
#include "Solver/Multigrid/RowMatrix.h"

namespace kestrolin
{
namespace multigrid
{
// The smoothers of a V-cycle on one level: x ← x + M⁻¹·(b − A·x) with M⁻¹ = q(D⁻¹A)·D⁻¹ for a
// polynomial q, D the diagonal of A (no zero on it). Such an M⁻¹ equals
// D^−½·q(D^−½AD^−½)·D^−½, symmetric when A is: the smoothers can precondition CG. Setup
// allocates the workspace; Apply allocates nothing and gives the same bits for every thread
// count (element-wise and row loops only, no sums across rows). Setup raises
// Memory::Exception; A must outlive the smoother.

// Setup's `workspace`, when given, is A.rows doubles (Jacobi) or 2·A.rows (Chebyshev) the smoother
// works in instead of a vector of its own; it must outlive the smoother, and Apply overwrites it
// (smoothers that are never applied at the same time can share one).

// Damped Jacobi: `sweeps` times x ← x + ω·D⁻¹·(b − A·x).
class JacobiSmoother
{
public:
  void Setup(int threads, const RowMatrix& A, double omega, int sweeps,
             double* workspace = nullptr);
  void Apply(const double* b, double* x);
  // Apply from x = 0 (x's contents ignored) without the product with the zero start.
  void ApplyFromZero(const double* b, double* x);
  // The bytes of its vectors.
  long long Bytes() const
  {
    return static_cast<long long>(scaledInverse.Count() + residual.Count()) * sizeof(double);
  }

private:
  const RowMatrix* A = nullptr;
  int threads = 1;
  int sweeps = 1;
  void Sweep(const double* b, double* x, int count);
  Vector<double> scaledInverse;  // ω / a_ii
  Vector<double> residual;       // the workspace, unless one is given
  double* work = nullptr;        // the residual
};

// The damping of Jacobi smoothing from ρ = ρ(D⁻¹A): ω = 4 / (3·ρ), which scales every
// eigencomponent in [ρ/4, ρ] by 1 − ω·λ ∈ [−1/3, 2/3].
inline double JacobiDamping(double rho)
{
  return 4.0 / (3.0 * rho);
}

// Chebyshev smoothing of the given degree (number of products with A): the Chebyshev polynomial
// of D⁻¹A that is smallest on [λmax·lowerFraction, λmax], λmax = 1.1·ρ (ρ estimated from below,
// hence the margin). The eigencomponents there are damped; those below are left to the coarse
// levels. A fifth of the interval is where a two-level smoothed-aggregation cycle on 2D Poisson
// contracts best for degrees 2 and 3 (a wider interval damps each component less).
constexpr double kChebyshevLowerFraction = 0.2;

class ChebyshevSmoother
{
public:
  void Setup(int threads, const RowMatrix& A, double rho, int degree,
             double lowerFraction = kChebyshevLowerFraction, double* workspace = nullptr);
  void Apply(const double* b, double* x);
  // Apply from x = 0 (x's contents ignored) without the product with the zero start.
  void ApplyFromZero(const double* b, double* x);
  // The bytes of its vectors.
  long long Bytes() const
  {
    return static_cast<long long>(inverse.Count() + residual.Count()) * sizeof(double);
  }

private:
  const RowMatrix* A = nullptr;
  int threads = 1;
  int degree = 2;
  double theta = 1.0;  // centre of the interval
  double delta = 0.0;  // half its width
  void Iterate(const double* b, double* x, bool fromZero);
  Vector<double> inverse;   // 1 / a_ii
  Vector<double> residual;  // the workspace, unless one is given
  double* work = nullptr;   // the residual, then the direction
};

// Gauss–Seidel in fixed blocks of kGaussSeidelBlock rows: within a block the rows are relaxed in
// order (Forward) or in reverse order (Backward), x_i ← x_i + (b_i − (A·x)_i) / a_ii, each with the
// newest values of its own block and the values other blocks held before the sweep. The blocks do
// not depend on the thread count, so neither do the results. Forward is x ← x + M_f⁻¹·(b − A·x)
// with M_f the block-diagonal part of A's lower triangle (diagonal included), Backward the same
// with the upper triangle; for a symmetric A, M_b = M_fᵀ, so forward pre-smoothing with backward
// post-smoothing makes a symmetric V-cycle, and for any A the cycle of Aᵀ with the same order
// is the transpose of the cycle of A. It smooths along the flow of convection–diffusion systems,
// where Jacobi does not.
constexpr int kGaussSeidelBlock = 512;

class GaussSeidelSmoother
{
public:
  // `workspace`, when given, is A.rows doubles (see above).
  void Setup(int threads, const RowMatrix& A, int sweeps, double* workspace = nullptr);
  void Forward(const double* b, double* x);
  // Forward from x = 0 (x's contents ignored).
  void ForwardFromZero(const double* b, double* x);
  void Backward(const double* b, double* x);
  // The memory of its own vectors.
  long long Bytes() const
  {
    return (static_cast<long long>(inverse.Count()) + previous.Count()) * sizeof(double);
  }

private:
  template <bool forward, bool fromZero>
  void Sweep(const double* b, double* x);

  const RowMatrix* A = nullptr;
  int threads = 1;
  int sweeps = 1;
  Vector<double> inverse;   // 1 / a_ii
  Vector<double> previous;  // the workspace, unless one is given
  double* work = nullptr;   // x before the sweep
};
}
}
