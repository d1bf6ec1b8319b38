#pragma once

#include <stddef.h>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Direct/Symmetry.h"
#include "Solver/ResidualFigures.h"
#include "Solver/SolveFigures.h"

namespace kestrolin
{
// Largest backward error ‖b − A·x‖∞ / (‖A‖∞·‖x‖∞ + ‖b‖∞) of the eliminated system that a direct
// solve may leave and still be reported valid.
constexpr double kBackwardErrorBound = 1e-8;

// How the last Calculate of a solver ended.
enum class SolveResult
{
  Valid,        // the answer can be trusted
  NotConverged, // a Krylov run ended short of the tolerance on its true residual: at its step
                // limit, stagnating or diverging, or with a residual too small to be measured
  Breakdown,    // a Krylov run broke down or met a NaN, or its answer is not finite
  Inaccurate,   // a direct solve: not finite, not factorized, the backward error above the
                // bound, or a residual larger than ‖b‖ (a singular matrix)
  Refused       // the solver refused its matrix at set-up
};

// The figures of the last Calculate, for a client that asks how the solve went.
struct SolveReport
{
  SolveResult outcome = SolveResult::Inaccurate;
  int steps = 0;                  // Krylov steps completed, or a pivoting solve's refinement
                                  // steps; 0 for other direct solves and a refusal
  double residualNorm = 0.0;      // ‖b − A·x‖₂ of the eliminated system's free equations
  double rightHandSideNorm = 0.0; // ‖b‖₂ of the eliminated system's free equations
  double backwardError = 0.0;     // ‖b − A·x‖∞ / (‖A‖∞·‖x‖∞ + ‖b‖∞)
  int reason = 0;                 // the PETSc solver: the KSP's converged reason; 0 for others
};

// Base of every solver. Built on a system (A, x, b, flags): the constructor eliminates the fixed
// equations from A, keeping the removed couplings in `coupling`; before every solve
// PrepareRightHandSide moves them to b; Calculate solves, logs the true residual and reports
// whether the answer can be trusted. A solver may refuse its matrix while it is set up (Refused);
// it then does no factorization work and every Calculate leaves x alone and returns false.
// Solver objects live in tracked memory: new yields none when memory is exhausted (CreateSolver
// raises Memory::Exception then).
template <class T>
class Solver
{
public:
  Solver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
         Vector<bool>& fixedEquations, int threads);
  virtual ~Solver();
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;

  // Solves A·x = b into x; true when the answer can be trusted (see KrylovOutcome and
  // DirectOutcome).
  virtual bool Calculate();

  // b_i ← x_i for fixed i; b_i ← b_i − Σ K_ij·x_j for free i.
  void PrepareRightHandSide();

  // True when no entry of x is +∞, −∞ or NaN.
  bool CheckSolution();

  // r = b − A·x of the eliminated system as it stands (A, b after PrepareRightHandSide, x), over
  // its free equations.
  ResidualFigures MeasureResidual() const;

  // How the last Calculate ended, with its figures.
  const SolveReport& Report() const { return report; }

  // The figures of the last build and Calculate for a solve report. Set recordFigures before
  // the first Calculate to have the figures recorded that cost time during a solve (the Krylov
  // residual history); Describe adds what the solver knows to `figures`.
  bool recordFigures = false;
  virtual void Describe(SolveFigures&) const {}

  // Whether the solver refused its matrix while it was set up (a direct solver: at Analyse).
  bool Refused() const { return refused; }

  // Writes the "[Error]" line of a refusal; `numbering` (may be null) maps the solver's
  // equation numbers to the ones the client knows (numbering[i] for equation i).
  void LogRefusal(const Vector<int>* numbering) const;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

protected:
  // The end of a Krylov run that returned `steps` (−1: breakdown, NaN, step limit or an early
  // stop): logs the true residual; true when x and the residual are finite, the residual meets
  // `tolerance` and it can be measured: its rounding floor (ResidualFigures::productFloor) is
  // within the tolerance and, unless b = 0, within ‖b‖. `completedSteps` and `metNaN` tell the
  // report how the run ended. `figures`, when given, are those of x as it stands (measured once).
  bool KrylovOutcome(int steps, double tolerance, int completedSteps, bool metNaN,
                     const ResidualFigures* figures = nullptr);

  // The end of a direct solve: logs the true residual and the backward error; true when x is
  // finite, the backward error is at most `bound`, the residual is not above ‖b‖ (x = 0 would do
  // better) and it can be measured (its rounding floor is within ‖b‖, unless b = 0): otherwise
  // the matrix is singular or nearly so.
  bool DirectOutcome(double bound = kBackwardErrorBound);

  // Refuses the eliminated matrix unless it is symmetric (IsSymmetric with kSymmetryTolerance);
  // `name` names the solver in the messages. True when refused.
  bool RefuseUnsymmetric(const char* name);

  // Refuses the eliminated matrix when a row has no nonzero diagonal entry (a preconditioner
  // that divides by the diagonal needs one); `name` names the solver in the messages. True when
  // refused.
  bool RefuseMissingDiagonal(const char* name);
  // Calculate of a refused solver: one warning line, x left alone, false.
  bool RefusedOutcome();

  // The report of a Calculate that could not solve (a direct solver without factors).
  void ReportUnsolved();

  CSRMatrix<T>& matrix;
  Vector<T>& solution;
  Vector<T>& rightHandSide;
  Vector<bool>& fixedEquations;
  int threads;
  CSRMatrix<T> coupling;
  bool refused = false;
  const char* refusingSolver = "";
  // What the refusal line advises instead of this solver.
  const char* refusalAdvice = "use LU (SOLVER_TYPE 5) or biconjugate gradient (SOLVER_TYPE 4)";
  Asymmetry asymmetry; // what a refusal found, in the solver's numbering
  // After RefuseUnsymmetric accepted the matrix: every off-diagonal entry has its mirror stored.
  bool mirroredPattern = false;
  int missingDiagonal = 0; // a refusal for want of a diagonal: the row (1-based), else 0
  SolveReport report;

private:
  void CollectCouplings();
  void EliminateFixedEquations();
};
}
