#pragma once

#include <memory>
#include <vector>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Multigrid/CoarseSolve.h"
#include "Solver/Multigrid/Coarsening.h"
#include "Solver/Multigrid/RowMatrix.h"
#include "Solver/Multigrid/Smoothers.h"

namespace kestrolin
{
namespace multigrid
{
enum class SmootherKind { jacobi, chebyshev, gaussSeidel };

// How a hierarchy is built.
struct HierarchyOptions
{
  CoarseningOptions coarsening;
  SmootherKind smoother = SmootherKind::chebyshev;
  int degree = 2;              // Chebyshev degree, or Jacobi sweeps
  int coarseRows = 1000;       // a level of at most this many rows is the coarsest
  double shrink = 0.8;         // coarsening stops when a level keeps more than this share of rows
  int maxLevels = 30;
  int denseRows = 4000;        // the coarsest level is solved exactly up to this many rows
};

// The levels of an algebraic multigrid preconditioner: A_0 the fine matrix, A_{l+1} = R_l·A_l·P_l,
// R_l = P_lᵀ, each level but the coarsest with its smoother; the coarsest solved by DenseSolver
// (or, should coarsening stall above HierarchyOptions::denseRows rows, by two applications of its
// smoother). Coarsening stops at a level of at most coarseRows rows, or when the next level would
// keep more than `shrink` of the rows or have none. After Memory::Exception the hierarchy must be
// built again before use; a VCycle must be set up again after every Build.
class Hierarchy
{
public:
  // From the 1-based matrix the solvers hold (rows 1 … n, columns 1 … n); copies it.
  // Raises Memory::Exception.
  void Build(int threads, const CSRMatrix<double>& A, const HierarchyOptions& options = {});
  // From a 0-based square row matrix, which must outlive the hierarchy.
  // Raises Memory::Exception.
  void Build(int threads, const RowMatrix& A, const HierarchyOptions& options = {});
  // The hierarchy of Aᵀ on source's prolongators and restrictors: A_lᵀ on every level and the
  // smoothers of source (the same damping or interval), so that its V-cycle is the transpose of
  // source's (to the rounding of the coarsest factorisation). At is Aᵀ (0-based, rows ascending)
  // and must outlive the hierarchy; source must be built. Raises Memory::Exception.
  void BuildTransposed(const Hierarchy& source, const RowMatrix& At);

  int Levels() const { return static_cast<int>(levels.size()); }
  int Threads() const { return threads; }
  const RowMatrix& Operator(int l) const { return *levels[l]->A; }
  // P_l and R_l for l < Levels() − 1.
  const RowMatrix& Prolongator(int l) const { return levels[l]->P; }
  const RowMatrix& Restrictor(int l) const { return levels[l]->R; }
  const DenseSolver& CoarseSolver() const { return coarse; }
  // True when the coarsest level is solved by the dense factorisation.
  bool CoarseExact() const { return coarseExact; }

  // Figures for a log: rows and nonzeros per level, Σ nnz(A_l) / nnz(A_0), set-up time.
  int Rows(int l) const { return levels[l]->A->rows; }
  long long Entries(int l) const { return levels[l]->A->Entries(); }
  double OperatorComplexity() const;
  double SetupSeconds() const { return seconds; }
  // The memory the hierarchy holds: A_l for l > 0 (and the copy of a 1-based fine matrix), every
  // P_l and R_l, the smoothers' vectors and the dense coarse factor; not the fine matrix it was
  // given, nor a VCycle's vectors.
  long long Bytes() const;

private:
  friend class VCycle;

  struct Level
  {
    const RowMatrix* A = nullptr;
    RowMatrix ownA;  // A_l for l > 0 (and the copy of a 1-based fine matrix)
    RowMatrix P, R;
    SmootherKind kind = SmootherKind::chebyshev;
    double rho = 0.0;  // the estimate of ρ(D⁻¹A) the smoother was set up with
    JacobiSmoother jacobi;
    ChebyshevSmoother chebyshev;
    GaussSeidelSmoother gaussSeidel;
    // Post-smoothing (Gauss–Seidel: backward).
    void Smooth(const double* b, double* x)
    {
      if (kind == SmootherKind::jacobi)
        jacobi.Apply(b, x);
      else if (kind == SmootherKind::gaussSeidel)
        gaussSeidel.Backward(b, x);
      else
        chebyshev.Apply(b, x);
    }
    // Pre-smoothing from x = 0 (Gauss–Seidel: forward).
    void SmoothFromZero(const double* b, double* x)
    {
      if (kind == SmootherKind::jacobi)
        jacobi.ApplyFromZero(b, x);
      else if (kind == SmootherKind::gaussSeidel)
        gaussSeidel.ForwardFromZero(b, x);
      else
        chebyshev.ApplyFromZero(b, x);
    }
  };

  void SetupSmoother(Level& level);
  void SetupSmoother(Level& level, double rho);

  int threads = 1;
  // The workspace every level's smoother shares (the levels are smoothed one at a time).
  Vector<double> smootherWork;
  HierarchyOptions options;
  std::vector<std::unique_ptr<Level>> levels;
  DenseSolver coarse;
  bool coarseExact = false;
  double seconds = 0.0;
};

// z := M⁻¹·r, one V-cycle on the hierarchy from z = 0: on each level pre-smoothing, the residual
// restricted to the next level, the cycle there, its correction prolonged, post-smoothing; the
// coarsest level solved exactly. The pre- and post-smoother are the same symmetric one, so M⁻¹ is
// symmetric for a symmetric A and can precondition CG. Setup sizes the work vectors of every
// level; Apply allocates nothing and gives the same bits for every thread count. The hierarchy
// must outlive the cycle and is used by one cycle at a time (the smoothers hold workspace).
class VCycle
{
public:
  // Raises Memory::Exception.
  void Setup(Hierarchy& hierarchy);
  // r and z hold Rows(0) values each and must not overlap.
  void Apply(const double* r, double* z);

private:
  void Cycle(int l, const double* b, double* x);

  Hierarchy* hierarchy = nullptr;
  struct Work
  {
    Vector<double> b, x, residual;
  };
  std::vector<std::unique_ptr<Work>> work;
};
}
}
