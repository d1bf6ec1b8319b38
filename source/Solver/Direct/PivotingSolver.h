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
//              multifrontal analysis finds the fronts.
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
  PivotingSolver(CSRMatrix<double>& matrix, Vector<double>& solution,
                 Vector<double>& rightHandSide, Vector<bool>& fixedEquations, int threads,
                 FrontalKind kind);

  // Refusal check (LDLT), matching, ordering and the symbolic analysis. False when refused.
  bool Analyse();
  void Factorize();
  // True when x is finite and the backward error at most kPivotingBackwardErrorBound; the
  // report's steps are the refinement steps taken.
  bool Calculate() override;

  DirectStage Stage() const { return stage; }
  FrontalKind Kind() const { return kind; }
  const FrontalStatistics& Statistics() const { return factorization.Statistics(); }
  // The fronts' statistics, for a solve report.
  void Describe(SolveFigures& figures) const override;

private:
  const char* Name() const;
  // The analysis's steps: the matching of LU (rows moved onto their matched columns) or of LDLT
  // (pairs), each with its fill-reducing order, filling rowOf and columnOf; then C.
  OrderingMethod MatchRows(const SparseRows& A, double* rowScaleOfA, double* columnScaleOfA,
                           int* order, int* position);
  OrderingMethod MatchPairs(const SparseRows& A, double* scaleOfA, int* order, int* position,
                            int* partnerOf);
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
  MultifrontalFactorization factorization;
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
