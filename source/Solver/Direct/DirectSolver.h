#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Direct/DirectFactors.h"
#include "Solver/Multifrontal/FrontKernels.h"
#include "Solver/Multifrontal/MultifrontalFactorization.h"
#include "Solver/Ordering/FillOrdering.h"
#include "Solver/Solver.h"

namespace kestrolin
{
// Where a direct solver stands in its lifecycle.
enum class DirectStage : unsigned char
{
  Eliminated, // built: the fixed equations are eliminated, nothing factorised
  Refused,    // Analyse found the matrix unsymmetric: no factorization work, every solve refused
  Analysed,   // the factors hold the symbolic pattern
  Factorized  // the factors hold the values: ready to solve
};

// What differs between the direct methods. All three factor by fronts with their pivots in the
// analysed order (multifrontal L·D·Lᵀ for Cholesky and LDLᵀ, L·U for LU) and differ in the
// checks before and after, and in what the log calls their steps.

// A = L·Lᵀ, computed as L·D·Lᵀ with every pivot required positive: a pivot that is not makes
// the answer NaN, as its square root would.
struct CholeskyPolicy
{
  static constexpr const char* name = "Cholesky"; // in the log and the refusal messages
  static constexpr bool symmetric = true;         // refuses an unsymmetric matrix
  static constexpr FrontalKind kind = FrontalKind::LDLT;
  static constexpr FrontPivoting pivots = FrontPivoting::Positive;
  static constexpr FillOrdering ordering = FillOrdering::NestedDissection; // given by the server
  static constexpr const char* fillTitle = "FillCholeskyDecomposition:";
  static constexpr const char* fillStep = nullptr; // a line between title and end, if any
  static constexpr const char* filled = "-L and L' filled";
};

// A = L·D·Lᵀ with unit L (no square roots; indefinite matrices without zero pivots).
struct LDLTPolicy
{
  static constexpr const char* name = "Cholesky2";
  static constexpr bool symmetric = true;
  static constexpr FrontalKind kind = FrontalKind::LDLT;
  static constexpr FrontPivoting pivots = FrontPivoting::InOrder;
  static constexpr FillOrdering ordering = FillOrdering::NestedDissection;
  static constexpr const char* fillTitle = "FillCholesky2Decomposition";
  static constexpr const char* fillStep = nullptr;
  static constexpr const char* filled = "-L, D and L' filled";
};

// A = L·U without pivoting, on the symmetrised pattern of A; a zero pivot makes the solution
// non-finite and the solve false, without a word in the log.
struct LUPolicy
{
  static constexpr const char* name = "LU";
  static constexpr bool symmetric = false;
  static constexpr FrontalKind kind = FrontalKind::LU;
  static constexpr FrontPivoting pivots = FrontPivoting::InOrder;
  // The pivoting LU's choice: on a matrix that needs no pivots the same fronts at its cost.
  static constexpr FillOrdering ordering = FillOrdering::ChosenByCost;
  static constexpr const char* fillTitle = "FillLUDecomposition:";
  static constexpr const char* fillStep = "-U' structure created";
  static constexpr const char* filled = "-L, U and U' filled";
};

// The ordering the server gives the direct solver of `type` (2 Cholesky, 3 LDLᵀ, 5 LU) before
// building it on the reordered system: its policy's.
FillOrdering DirectFillOrdering(int type);

// Direct solver on (A, x, b, flags), in three steps: Analyse (for Cholesky and LDLᵀ the refusal
// of an unsymmetric matrix, then the fronts' symbolic analysis unless the factors hold it
// already), Factorize (the values), and any number of solves (Calculate: the substitutions,
// then DirectOutcome). The base eliminates the fixed equations at construction. The factors live in
// `factors` when given, which outlive the solver (see DirectAnalysis), else in the solver.
template <class Policy>
class DirectSolver : public Solver<double>
{
public:
  DirectSolver(CSRMatrix<double>& matrix, Vector<double>& solution,
               Vector<double>& rightHandSide, Vector<bool>& fixedEquations, int threads,
               DirectFactors* factors = nullptr);

  // Refusal check, then the symbolic pattern. False when the matrix is refused.
  bool Analyse();
  // Numeric factorization on the analysed pattern; nothing before Analyse succeeded.
  void Factorize();
  // A solve on the factors: true when x is finite and the backward error small enough. A
  // refused matrix leaves x alone and gives false, as does a solver not yet factorised.
  bool Calculate() override;

  DirectStage Stage() const { return stage; }
  // What the last Calculate returned; false before the first.
  bool LastSolveValid() const { return lastSolveValid; }
  const DirectFactors& Factors() const { return factors; }
  // The fronts' statistics and the time and held memory of Analyse and Factorize, for a solve
  // report.
  void Describe(SolveFigures& figures) const override;

private:
  void AnalyseFronts();
  void FactorizeFronts();
  void WarnUnusablePivots() const;

  DirectFactors ownFactors; // empty when the factors are kept outside
  DirectFactors& factors;
  int frontThreads = 1; // the fronts' factorization and solve threads
  PhaseFigures analysisFigures, factorizationFigures;
  DirectStage stage = DirectStage::Eliminated;
  bool lastSolveValid = false;
};

using CholeskySolver = DirectSolver<CholeskyPolicy>;
using LDLTSolver = DirectSolver<LDLTPolicy>;
using LUSolver = DirectSolver<LUPolicy>;
}
