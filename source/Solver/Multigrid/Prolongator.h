#pragma once

#include "Solver/Multigrid/RowMatrix.h"

namespace kestrolin
{
namespace multigrid
{
// Power iterations that estimate ρ(D⁻¹A) when nothing else is asked for.
constexpr int kPowerIterations = 12;

// P0 := the tentative prolongator of `nodes` nodes of b unknowns each, grouped by aggregate[]
// (values in 0 … count − 1, or kIsolated): column a·b + c is the constant mode of unknown c on
// aggregate a, 1/√|a| at unknown I·b + c of every node I of a (|a| its number of nodes). The
// columns are orthonormal; the rows of isolated nodes are empty. Raises Memory::Exception.
void TentativeProlongator(int nodes, int blockSize, const int* aggregate, int count,
                          RowMatrix& P0);

// d[i] := a_ii (0.0 when row i stores no diagonal entry), i = 0 … A.rows − 1.
void Diagonal(int threads, const RowMatrix& A, double* d);

// An estimate of ρ(D⁻¹A) (D the diagonal of A, no zero on it): `iterations` power steps
// x ← D⁻¹A·x / ‖D⁻¹A·x‖_D from a fixed start with no symmetry in it, the estimate ‖D⁻¹A·x‖_D /
// ‖x‖_D of the last step. For a symmetric positive definite A the D-norm makes this the norm
// ratio of the symmetric D^−½·A·D^−½: it approaches ρ from below. The sums run in a fixed order,
// so the estimate is the same for every thread count. Raises Memory::Exception.
double SpectralRadius(int threads, const RowMatrix& A, const double* d,
                      int iterations = kPowerIterations);

// ω = 4 / (3·ρ): the damping of the prolongator smoothing.
inline double ProlongatorDamping(double rho)
{
  return 4.0 / (3.0 * rho);
}

// P := (I − ω·D⁻¹·A)·P0, D the diagonal of A (no zero on it). Raises Memory::Exception.
void SmoothProlongator(int threads, const RowMatrix& A, const double* d, double omega,
                       const RowMatrix& P0, RowMatrix& P);
}
}
