#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Direct/DirectFactors.h"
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

// The numeric part of each direct method: its factorization on the symbolic pattern and the
// substitutions of a solve. The three differ only there.

// A = L·Lᵀ.
struct CholeskyPolicy
{
  static constexpr const char* name = "Cholesky"; // in the log and the refusal messages
  static constexpr bool symmetric = true;         // refuses an unsymmetric matrix

  explicit CholeskyPolicy(int) {}
  void Factorize(const CSRMatrix<double>& A, DirectFactors& factors, int threads);
  // L·y = b, Lᵀ·x = y, both from the one factor U = Lᵀ.
  void Solve(const DirectFactors& factors, const Vector<double>& b, Vector<double>& y,
             Vector<double>& x);
};

// A = L·D·Lᵀ with unit L (no square roots; indefinite matrices without zero pivots).
struct LDLTPolicy
{
  static constexpr const char* name = "Cholesky2";
  static constexpr bool symmetric = true;

  explicit LDLTPolicy(int n) : D(n), z(n) {}
  void Factorize(const CSRMatrix<double>& A, DirectFactors& factors, int threads);
  // L·y = b, D·z = y, Lᵀ·x = z, all from the one factor U = Lᵀ.
  void Solve(const DirectFactors& factors, const Vector<double>& b, Vector<double>& y,
             Vector<double>& x);

  Vector<double> D; // pivots
  Vector<double> z;
};

// A = L·U without pivoting, on the symmetrised pattern of A; a zero pivot makes the solution
// non-finite and the solve false.
struct LUPolicy
{
  static constexpr const char* name = "LU";
  static constexpr bool symmetric = false;

  explicit LUPolicy(int) {}
  void Factorize(const CSRMatrix<double>& A, DirectFactors& factors, int threads);
  // L·y = b, U·x = y.
  void Solve(const DirectFactors& factors, const Vector<double>& b, Vector<double>& y,
             Vector<double>& x);
};

// Direct solver on (A, x, b, flags), in three steps: Analyse (for Cholesky and LDLᵀ the refusal
// of an unsymmetric matrix, then the symbolic factorization unless the factors hold it already),
// Factorize (the values), and any number of solves (Calculate: the substitutions, then
// DirectOutcome). The base eliminates the fixed equations at construction. The factors live in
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
  // Numeric factorization on the analysed pattern.
  void Factorize();
  // A solve on the factors: true when x is finite and the backward error small enough. A
  // refused matrix leaves x alone and gives false, as does a solver not yet factorised.
  bool Calculate() override;

  DirectStage Stage() const { return stage; }
  // What the last Calculate returned; false before the first.
  bool LastSolveValid() const { return lastSolveValid; }
  const DirectFactors& Factors() const { return factors; }

private:
  DirectFactors ownFactors; // empty when the factors are kept outside
  DirectFactors& factors;
  Vector<double> y;
  Policy policy;
  DirectStage stage = DirectStage::Eliminated;
  bool lastSolveValid = false;
};

using CholeskySolver = DirectSolver<CholeskyPolicy>;
using LDLTSolver = DirectSolver<LDLTPolicy>;
using LUSolver = DirectSolver<LUPolicy>;
}
