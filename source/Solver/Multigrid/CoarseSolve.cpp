/*
 * Expands a small sparse matrix into a dense row-major array, factors it there and solves with the
 * result. Factor tries Cholesky when the matrix is symmetric to rounding, falls back to LU
 * otherwise, and records the choice in kind, which Solve reads to pick the matching substitution.
 * Both factorizations overwrite the same array, so it is filled again before the second attempt.
 */
#include "Solver/Multigrid/CoarseSolve.h"

#include <math.h>

#include <algorithm>

#include "Solver/Multifrontal/DenseFactorization.h"

namespace kestrolin
{
namespace multigrid
{
namespace
{
// A pivot at most this share of the largest entry counts as zero.
constexpr double kZeroPivot = 1e-12;
}

void DenseSolver::Assemble(const RowMatrix& A)
{
  double* F = factor.Data();
  // The zero fill also wipes what an abandoned Cholesky left behind. Entries stored twice for one
  // position are summed.
  std::fill(F, F + static_cast<long long>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int p = A.Start()[i]; p < A.Start()[i + 1]; ++p)
      F[static_cast<long long>(i) * n + A.Column()[p]] += A.Value()[p];
}

void DenseSolver::Factor(int threads, const RowMatrix& A)
{
  n = A.rows;
  const long long size = static_cast<long long>(n) * n;
  factor.Resize(static_cast<int>(size) + 1);
  pivot.Resize(n + 1);
  double* F = factor.Data();
  Assemble(A);
  zeroPivots = 0;
  // Cholesky when the matrix is symmetric to rounding; it then factors the symmetric part, so
  // the solve is a symmetric operator.
  double largest = 0.0;
  for (long long k = 0; k < size; ++k)
    largest = std::max(largest, fabs(F[k]));
  bool symmetric = true;
  for (int i = 0; i < n && symmetric; ++i)
    for (int j = 0; j < i; ++j)
      if (fabs(F[static_cast<long long>(i) * n + j] - F[static_cast<long long>(j) * n + i]) >
          1e-10 * largest)
      {
        // The break leaves only the inner loop; the flag ends the outer one. An all-zero matrix
        // passes as symmetric, since 0 > 0 is false.
        symmetric = false;
        break;
      }
  if (symmetric)
  {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j)
      {
        double& lower = F[static_cast<long long>(i) * n + j];
        double& upper = F[static_cast<long long>(j) * n + i];
        lower = upper = 0.5 * (lower + upper);
      }
    if (FactorCholesky(threads))
    {
      kind = cholesky;
      return;
    }
    // Not positive definite: factor the matrix again by LU.
    Assemble(A);
    // The abandoned attempt may already have counted zero pivots.
    zeroPivots = 0;
  }
  FactorLU(threads);
  kind = lu;
}

bool DenseSolver::FactorCholesky(int threads)
{
  const double* F = factor.Data();
  double largest = 0.0;
  // The diagonal is enough here: no entry of a positive semidefinite matrix exceeds its largest
  // diagonal entry. A largest diagonal of 4 gives the threshold 4e-12.
  for (int i = 0; i < n; ++i)
    largest = std::max(largest, fabs(F[static_cast<long long>(i) * n + i]));
  return FactorDenseCholesky(factor.Data(), n, kZeroPivot * largest, threads, zeroPivots);
}

void DenseSolver::FactorLU(int threads)
{
  const double* F = factor.Data();
  double largest = 0.0;
  for (long long k = 0; k < static_cast<long long>(n) * n; ++k)
    largest = std::max(largest, fabs(F[k]));
  FactorDenseLU(factor.Data(), n, pivot.Data(), kZeroPivot * largest, threads, zeroPivots);
}

void DenseSolver::Solve(const double* b, double* x) const
{
  if (x != b)
    std::copy(b, b + n, x);
  if (kind == cholesky)
    SolveDenseCholesky(factor.Data(), n, x);
  else
    SolveDenseLU(factor.Data(), n, pivot.Data(), x);
}
}
}
