/*
 * Relaxes A·x = b by damped Jacobi, Chebyshev or block Gauss–Seidel iterations. Each Setup stores
 * the inverted diagonal, which must hold no zero, and keeps a pointer to the matrix, which must
 * therefore stay in place while the smoother is applied. Work vectors come from the caller or are
 * allocated here; an application fills them before reading, so smoothers run one after another can
 * share them. Variants starting from zero ignore the incoming x and save work on the matrix.
 */
#include "Solver/Multigrid/Smoothers.h"

#include <algorithm>

#include "Solver/Multigrid/Prolongator.h"
#include "Solver/Multigrid/RowLoops.h"

namespace kestrolin
{
namespace multigrid
{
void JacobiSmoother::Setup(int threadCount, const RowMatrix& matrix, double omega, int sweepCount,
                           double* workspace)
{
  const int n = matrix.rows;
  scaledInverse.Resize(n + 1);
  // A caller's workspace must hold n values here; the smoother allocates its own only without one.
  if (workspace == nullptr)
  {
    residual.Resize(n + 1);
    workspace = residual.Data();
  }
  work = workspace;
  Diagonal(threadCount, matrix, scaledInverse.Data());
  for (int i = 0; i < n; ++i)
    scaledInverse.Data()[i] = omega / scaledInverse.Data()[i];
  A = &matrix;
  threads = threadCount;
  sweeps = sweepCount;
}

void JacobiSmoother::Apply(const double* b, double* x)
{
  Sweep(b, x, sweeps);
}

void JacobiSmoother::Sweep(const double* b, double* x, int count)
{
  const int n = A->rows;
  const int* start = A->Start();
  const int* column = A->Column();
  const double* value = A->Value();
  const double* w = scaledInverse.Data();
  double* r = work;
  const bool rowsParallel = Worth(threads, 3LL * A->Entries() + 2LL * n);
  const bool vectorParallel = Worth(threads, 3LL * n);
  for (int s = 0; s < count; ++s)
  {
    // All residuals are finished before x changes, so every row sees the same old x and row order
    // does not matter.
    ForRows(rowsParallel, threads, n, [&](int i) {
      r[i] = b[i] - RowProduct(start, column, value, x, i);
    });
    ForRows(vectorParallel, threads, n, [&](int i) { x[i] += w[i] * r[i]; });
  }
}

void ChebyshevSmoother::Setup(int threadCount, const RowMatrix& matrix, double rho,
                              int degreeWanted, double lowerFraction, double* workspace)
{
  const int n = matrix.rows;
  inverse.Resize(n + 1);
  if (workspace == nullptr)
  {
    residual.Resize(2 * n + 1);
    workspace = residual.Data();
  }
  work = workspace;
  Diagonal(threadCount, matrix, inverse.Data());
  for (int i = 0; i < n; ++i)
    inverse.Data()[i] = 1.0 / inverse.Data()[i];
  // The estimate of rho may lie below the true value, so the upper end is raised by a tenth. For
  // rho = 2 and lowerFraction = 0.25 the interval is [0.55, 2.2], theta 1.375 and delta 0.825.
  // lowerFraction must stay below 1 to keep delta, a divisor in Iterate, positive.
  const double upper = 1.1 * rho;
  const double lower = upper * lowerFraction;
  theta = 0.5 * (upper + lower);
  delta = 0.5 * (upper - lower);
  A = &matrix;
  threads = threadCount;
  degree = degreeWanted < 1 ? 1 : degreeWanted;
}

void JacobiSmoother::ApplyFromZero(const double* b, double* x)
{
  const int n = A->rows;
  const double* w = scaledInverse.Data();
  // From x = 0 the residual is b itself, so the first sweep needs no matrix product.
  ForRows(Worth(threads, 3LL * n), threads, n, [&](int i) { x[i] = w[i] * b[i]; });
  Sweep(b, x, sweeps - 1);
}

void ChebyshevSmoother::Apply(const double* b, double* x)
{
  Iterate(b, x, false);
}

void ChebyshevSmoother::ApplyFromZero(const double* b, double* x)
{
  Iterate(b, x, true);
}

void ChebyshevSmoother::Iterate(const double* b, double* x, bool fromZero)
{
  // The Chebyshev iteration on D⁻¹A·x = D⁻¹b (Saad, Iterative Methods, Alg. 12.1):
  // σ = θ/δ, ρ₀ = 1/σ, r = D⁻¹(b − A·x), d = r/θ; then per step x ← x + d, r ← r − D⁻¹A·d,
  // ρ' = 1/(2σ − ρ), d ← ρ'·ρ·d + (2ρ'/δ)·r.
  const int n = A->rows;
  const int* start = A->Start();
  const int* column = A->Column();
  const double* value = A->Value();
  const double* dInverse = inverse.Data();
  double* r = work;
  double* d = work + n;
  const bool rowsParallel = Worth(threads, 3LL * A->Entries() + 3LL * n);
  const bool vectorParallel = Worth(threads, 3LL * n);
  const double sigma = theta / delta;
  double rho = 1.0 / sigma;
  const double invTheta = 1.0 / theta;
  if (fromZero)
    ForRows(vectorParallel, threads, n, [&](int i) {
      x[i] = 0.0;
      r[i] = dInverse[i] * b[i];
      d[i] = r[i] * invTheta;
    });
  else
    ForRows(rowsParallel, threads, n, [&](int i) {
      r[i] = dInverse[i] * (b[i] - RowProduct(start, column, value, x, i));
      d[i] = r[i] * invTheta;
    });
  for (int k = 1; k < degree; ++k)
  {
    ForRows(rowsParallel, threads, n, [&](int i) {
      // x and r can advance in one pass because d is only read; d changes in a later pass, as
      // other rows still need its old values.
      x[i] += d[i];
      r[i] -= dInverse[i] * RowProduct(start, column, value, d, i);
    });
    // With theta = 1.375 and delta = 0.825, the first step has sigma ≈ 1.667, rho = 0.6, rhoNext ≈
    // 0.366, keep ≈ 0.22 and gain ≈ 0.887.
    const double rhoNext = 1.0 / (2.0 * sigma - rho);
    const double keep = rhoNext * rho, gain = 2.0 * rhoNext / delta;
    rho = rhoNext;
    if (k + 1 == degree)
    {
      // The last direction is only added to x: no need to keep it.
      ForRows(vectorParallel, threads, n, [&](int i) { x[i] += keep * d[i] + gain * r[i]; });
      return;
    }
    ForRows(vectorParallel, threads, n, [&](int i) { d[i] = keep * d[i] + gain * r[i]; });
  }
  // Reached only for degree 1, a single Jacobi step damped by 1/theta; higher degrees return
  // inside the loop.
  ForRows(vectorParallel, threads, n, [&](int i) { x[i] += d[i]; });
}

void GaussSeidelSmoother::Setup(int threadCount, const RowMatrix& matrix, int sweepCount,
                                double* workspace)
{
  const int n = matrix.rows;
  inverse.Resize(n + 1);
  if (workspace == nullptr)
  {
    previous.Resize(n + 1);
    workspace = previous.Data();
  }
  work = workspace;
  Diagonal(threadCount, matrix, inverse.Data());
  for (int i = 0; i < n; ++i)
    inverse.Data()[i] = 1.0 / inverse.Data()[i];
  A = &matrix;
  threads = threadCount;
  sweeps = sweepCount < 1 ? 1 : sweepCount;
}

void GaussSeidelSmoother::Forward(const double* b, double* x)
{
  for (int s = 0; s < sweeps; ++s)
    Sweep<true, false>(b, x);
}

void GaussSeidelSmoother::ForwardFromZero(const double* b, double* x)
{
  // Only the first sweep starts from zero; later ones must read the x it left.
  Sweep<true, true>(b, x);
  for (int s = 1; s < sweeps; ++s)
    Sweep<true, false>(b, x);
}

// Relaxes each block from its last row to its first. For a symmetric A this is the transpose of
// Forward, which keeps a cycle with forward pre-smoothing and backward post-smoothing symmetric.
void GaussSeidelSmoother::Backward(const double* b, double* x)
{
  for (int s = 0; s < sweeps; ++s)
    Sweep<false, false>(b, x);
}

// One sweep: x_i ← (b_i − Σ_{j≠i} a_ij·v_j) / a_ii with v_j the new x_j inside the row's block
// and the value before the sweep outside it (kept in `work`); from zero, every value not yet
// relaxed in this sweep is 0.
template <bool forward, bool fromZero>
void GaussSeidelSmoother::Sweep(const double* b, double* x)
{
  const int n = A->rows;
  const int* start = A->Start();
  const int* column = A->Column();
  const double* value = A->Value();
  const double* dInverse = inverse.Data();
  double* old = work;
  const int blocks = (n + kGaussSeidelBlock - 1) / kGaussSeidelBlock;
  // The snapshot makes the blocks independent, so they can run in any order with the same result.
  // From zero none is needed, but x must be cleared because rows not yet relaxed are read.
  if (fromZero)
    ForRows(Worth(threads, 2LL * n), threads, n, [&](int i) { x[i] = 0.0; });
  else
    ForRows(Worth(threads, 2LL * n), threads, n, [&](int i) { old[i] = x[i]; });
  const bool parallel = Worth(threads, 3LL * A->Entries() + 3LL * n);
  ForRows(parallel && blocks > 1, threads, blocks, [&](int block) {
    const int first = block * kGaussSeidelBlock;
    const int end = std::min(n, first + kGaussSeidelBlock);
    for (int k = 0; k < end - first; ++k)
    {
      const int i = forward ? first + k : end - 1 - k;
      double s = b[i];
      for (int p = start[i]; p < start[i + 1]; ++p)
      {
        const int j = column[p];
        if (j == i)
          continue;
        // Inside the block x is live: going forward, j < i gives the new value and j > i the one
        // before the sweep; backward the roles swap.
        if (j >= first && j < end)
          s -= value[p] * x[j];
        else if (!fromZero)
          s -= value[p] * old[j];
      }
      x[i] = s * dInverse[i];
    }
  });
}
}
}
