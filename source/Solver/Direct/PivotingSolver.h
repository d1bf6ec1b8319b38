#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Direct/DirectSolver.h"
#include "Solver/Multifrontal/MultifrontalFactorization.h"
#include "Solver/Ordering/PairedOrdering.h"
#include "Solver/Solver.h"

namespace kestrolin
{
// Largest backward error ‖b − A·x‖∞ / (‖A‖∞·‖x‖∞ + ‖b‖∞) a pivoting solve may leave and still be
// reported valid.
constexpr double kPivotingBackwardErrorBound = 1e-12;

// Direct solver for general (LU) and symmetric indefinite (LDLT) systems on a static structure:
//
//   Analyse    a maximum-product matching scales A and, for LU, permutes its rows so that the
//              matched entries (magnitude 1 after scaling) form the diagonal; for LDLT the
//              matching's cycles give pairs kept together for 2×2 pivots. Minimum degree or
//              nested dissection (FindPairedOrdering) orders the pattern of A + Aᵀ; the
//              multifrontal analysis finds the fronts. Factors kept from the last build of the
//              same pattern (see DirectAnalysis) whose matching was this one give the ordering
//              and the fronts without ordering again: the same as a fresh analysis.
//   Factorize  the multifrontal factorization, pivoting inside each front; a pivot below
//              √ε·max|a| of the scaled matrix is perturbed and counted.
//   Calculate  solve, then iterative refinement with the eliminated matrix while the backward
//              error falls; should it stay above kPivotingBackwardErrorBound, GMRES preconditioned
//              by the factors goes on from the best answer.
//
// The base eliminates the fixed equations at construction; LDLT refuses an unsymmetric matrix.
class PivotingSolver : public Solver<double>
{
public:
  // The factors live in `kept` when given, which outlive the solver, else in the solver.
  PivotingSolver(CSRMatrix<double>& matrix, Vector<double>& solution,
                 Vector<double>& rightHandSide, Vector<bool>& fixedEquations, int threads,
                 FrontalKind kind, DirectFactors* kept = nullptr);

  // Refusal check (LDLT), matching, ordering and the symbolic analysis. False when refused.
  bool Analyse();
  // The values on the analysed fronts; nothing before Analyse succeeded.
  void Factorize();
  // True when x is finite and the backward error at most kPivotingBackwardErrorBound; the
  // report's steps are the refinement steps taken.
  bool Calculate() override;

  DirectStage Stage() const { return stage; }
  FrontalKind Kind() const { return kind; }
  // The fronts' figures; all zero before Analyse.
  const FrontalStatistics& Statistics() const;
  const DirectFactors& Factors() const { return factors; }
  // The fronts' statistics, for a solve report.
  void Describe(SolveFigures& figures) const override;

private:
  const char* Name() const;
  // The analysis's steps: the matching of LU (rowAt: the row moved onto each column) or of
  // LDLT (each index's partner) into `matched`; unless the kept ordering was found for this
  // matching, the fill-reducing order of the matched pattern into factors.pivoting; rowOf and
  // columnOf from both; then C.
  void MatchRows(const SparseRows& A, double* rowScaleOfA, double* columnScaleOfA, int* matched);
  void MatchPairs(const SparseRows& A, double* scaleOfA, int* matched);
  bool KeptOrderFits(const int* matched) const;
  void OrderMatched(const SparseRows& A, const int* matched);
  // The fronts of C, unless reused; logs the ordering and the fronts.
  void AnalyseFronts(bool reused);
  void BuildScaledMatrix(const SparseRows& A, const int* position, const double* rowScaleOfA,
                         const double* columnScaleOfA);
  // x = F⁻¹·v through the scalings and permutations (v, x 0-based; may not alias).
  void ApplyInverse(const double* v, double* x);
  // r = b − A·x of the eliminated system; returns its backward error.
  double Residual(const double* x, double* r) const;
  // Restarted GMRES on A with the factors as right preconditioner, from x; returns the backward
  // error reached and adds the steps taken.
  double RefineWithKrylov(double* x, double backwardError, int& steps);

  FrontalKind kind;
  DirectStage stage = DirectStage::Eliminated;
  DirectFactors ownFactors; // empty when the factors are kept outside
  DirectFactors& factors;   // the fronts and the ordering they were found in
  // The scaled, permuted matrix C that is factorised, 0-based rows.
  Vector<int> start;
  Vector<int> column;
  Vector<double> value;
  // Row k of C is row rowOf[k] of A scaled by rowScale; column k of C is column columnOf[k] of A
  // scaled by columnScale (LDLT: rowOf = columnOf, rowScale = columnScale).
  Vector<int> rowOf;
  Vector<int> columnOf;
  Vector<double> rowScale;
  Vector<double> columnScale;
  double matrixNorm = 0.0; // ‖A‖∞ of the eliminated system
  const char* orderingName = ""; // the analysis's fill-reducing ordering, as the log names it
  int workThreads = 1;     // the factorization's and the solves' threads
  Vector<double> work;     // the residual b − A·x
  Vector<double> correction; // F⁻¹ applied to the residual
  Vector<double> scaled;     // the scaled, permuted vector a solve works on
  Vector<double> scaledCandidate; // a refined answer on trial; GMRES's update
};
}
