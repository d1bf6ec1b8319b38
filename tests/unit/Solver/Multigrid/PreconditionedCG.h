/*
 * Solves a sparse system by conjugate gradients and counts the steps, which lets a test measure
 * how good a preconditioner is. The solver takes the preconditioner as a callable on raw arrays,
 * and a second overload wraps a VCycle in such a callable. Matrix and inner products run in plain
 * serial loops, and the random vectors are seeded so that runs repeat.
 */
#pragma once

// Vector helpers and the preconditioned conjugate gradient of the hierarchy tests.

#include <math.h>

#include <random>
#include <vector>

#include "Solver/Multigrid/Hierarchy.h"
#include "Solver/Multigrid/RowMatrix.h"

namespace kestrolin
{
namespace multigrid
{
namespace test
{
inline double Dot(const std::vector<double>& u, const std::vector<double>& v)
{
  double s = 0.0;
  for (size_t i = 0; i < u.size(); ++i)
    s += u[i] * v[i];
  return s;
}

inline std::vector<double> Times(const RowMatrix& M, const std::vector<double>& v)
{
  std::vector<double> w(M.rows, 0.0);
  for (int i = 0; i < M.rows; ++i)
    for (int p = M.Start()[i]; p < M.Start()[i + 1]; ++p)
      w[i] += M.Value()[p] * v[M.Column()[p]];
  return w;
}

inline std::vector<double> RandomVector(int n, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v)
    x = value(random);
  return v;
}

// CG on A·x = b from x = 0 preconditioned by z := M⁻¹·r, apply(r, z); the number of steps until
// ‖b − A·x‖ ≤ tolerance·‖b‖ (limit + 1 when it takes longer).
template <class Apply>
int PreconditionedCG(const RowMatrix& A, Apply apply, const std::vector<double>& b,
                     double tolerance, int limit, std::vector<double>& x)
{
  const int n = A.rows;
  x.assign(n, 0.0);
  std::vector<double> r = b, z(n), p(n);
  apply(r.data(), z.data());
  p = z;
  double rz = Dot(r, z);
  const double target = tolerance * sqrt(Dot(b, b));
  for (int step = 1; step <= limit; ++step)
  {
    const std::vector<double> q = Times(A, p);
    const double alpha = rz / Dot(p, q);
    for (int i = 0; i < n; ++i)
    {
      x[i] += alpha * p[i];
      r[i] -= alpha * q[i];
    }
    // r comes from the recurrence, not from a fresh b − A·x, so the check costs no extra matrix
    // product. Returning before the next apply means that k steps use k applications.
    if (sqrt(Dot(r, r)) <= target)
      return step;
    apply(r.data(), z.data());
    const double rzNext = Dot(r, z);
    // Needs the old rz, which is overwritten only afterwards.
    const double beta = rzNext / rz;
    rz = rzNext;
    for (int i = 0; i < n; ++i)
      p[i] = z[i] + beta * p[i];
  }
  return limit + 1;
}

// CG preconditioned by one V-cycle.
inline int PreconditionedCG(const RowMatrix& A, VCycle& cycle, const std::vector<double>& b,
                            double tolerance, int limit, std::vector<double>& x)
{
  // The lambda selects the template; passing cycle itself would call this overload again.
  return PreconditionedCG(
    A, [&](const double* r, double* z) { cycle.Apply(r, z); }, b, tolerance, limit, x);
}
}
}
}
