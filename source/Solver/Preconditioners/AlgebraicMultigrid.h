#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Multigrid/Hierarchy.h"

namespace kestrolin
{
// How preconditioner 6 is set up, from the parameters.
struct MultigridSettings
{
  // The smoothing degree of the usual PRECONDITIONER_LEVEL 1.
  static constexpr int kDefaultDegree = 2;

  // The Chebyshev degree (symmetric matrices) or the Gauss–Seidel sweeps (unsymmetric ones) of
  // each smoothing: PRECONDITIONER_LEVEL + 1, at least 1.
  int degree = kDefaultDegree;
  // The strength threshold of the usual PRECONDITIONER_THRESHOLD 0: low enough for the coarse
  // levels of 3D problems to keep coarsening, high enough to follow anisotropy and jumping
  // coefficients.
  static constexpr double kDefaultStrength = 0.02;
  // Strength threshold θ: PRECONDITIONER_THRESHOLD when positive, else kDefaultStrength.
  double theta = kDefaultStrength;
  int blockSize = 1;   // unknowns per node: PRECONDITIONER_BLOCK_SIZE
  // Smoothed aggregation with Chebyshev smoothing, whose V-cycle is symmetric; plain aggregation
  // with block Gauss–Seidel smoothing (forward before the coarse correction, backward after)
  // otherwise, for unsymmetric matrices: smoothed prolongators lose their stability when
  // convection dominates, and Gauss–Seidel smooths along the flow where Jacobi does not.
  bool symmetric = true;

  // The settings of the parameters' level, threshold and block size.
  static MultigridSettings From(int level, double threshold, int blockSize, bool symmetric);
};

// What a solver preconditioned by algebraic multigrid advises when it refuses a matrix without a
// nonzero diagonal entry in some row.
constexpr const char* kMultigridRefusalAdvice =
  "use pivoting LU or LDLT (SOLVER_TYPE 6 or 7), or GMRES with incomplete LU (SOLVER_TYPE 8, "
  "PRECONDITIONER_TYPE 4)";

// Whether the eliminated matrix is symmetric, so that the symmetric V-cycle suits it (a Krylov
// method for general matrices asks). Raises Memory::Exception.
bool SymmetricForMultigrid(const CSRMatrix<double>& A, int threads);

// Algebraic multigrid as a preconditioner: M⁻¹ is one V-cycle of the hierarchy built on the
// eliminated matrix. The set-up logs the hierarchy (levels, rows and nonzeros per level, operator
// complexity, set-up time). Apply allocates nothing and gives the same bits for every thread count.
class AlgebraicMultigrid
{
public:
  // Builds the hierarchy of A (rows 1 … n, each with a nonzero diagonal entry, which the smoothers
  // divide by) and logs it. Raises Memory::Exception.
  void Setup(int threads, const CSRMatrix<double>& A, const MultigridSettings& settings);
  // Also the V-cycle of Aᵀ on the same prolongators, for ApplyTranspose; after Setup. For the
  // symmetric V-cycle that is the V-cycle itself. Raises Memory::Exception.
  void SetupTranspose();

  // z ← M⁻¹·r (n values from element 1 of each vector).
  void Apply(const Vector<double>& r, Vector<double>& z) { cycle.Apply(r.Data(), z.Data()); }
  // z ← M⁻ᵀ·r; SetupTranspose first.
  void ApplyTranspose(const Vector<double>& r, Vector<double>& z)
  {
    (settings.symmetric ? cycle : transposedCycle).Apply(r.Data(), z.Data());
  }

  const multigrid::Hierarchy& Levels() const { return hierarchy; }

private:
  MultigridSettings settings;
  multigrid::Hierarchy hierarchy;
  multigrid::VCycle cycle;
  multigrid::RowMatrix transposedFine;
  multigrid::Hierarchy transposedHierarchy;
  multigrid::VCycle transposedCycle;
};
}
