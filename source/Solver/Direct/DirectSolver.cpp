#include "Solver/Direct/DirectSolver.h"

#include "Basic/Exception.h"
#include "Basic/Trace.h"
#include "Solver/Direct/Substitution.h"
#include "Solver/Factorization/NumericCholesky.h"
#include "Solver/Factorization/NumericLU.h"
#include "Solver/Factorization/SymbolicFactorization.h"

namespace kestrolin
{
void CholeskyPolicy::Factorize(const CSRMatrix<double>& A, DirectFactors& factors, int threads)
{
  NumericCholeskyFactorization(A, factors.U, threads);
}

void CholeskyPolicy::Solve(const DirectFactors& factors, const Vector<double>& b,
                           Vector<double>& y, Vector<double>& x)
{
  ForwardSubstitutionByColumns(factors.U, b, y);
  BackwardSubstitution(factors.U, y, x);
}

void LDLTPolicy::Factorize(const CSRMatrix<double>& A, DirectFactors& factors, int threads)
{
  NumericLDLTFactorization(A, D, factors.U, threads);
}

void LDLTPolicy::Solve(const DirectFactors& factors, const Vector<double>& b, Vector<double>& y,
                       Vector<double>& x)
{
  ForwardSubstitutionByColumns(factors.U, b, y);
  DiagonalSubstitution(D, y, z);
  BackwardSubstitution(factors.U, z, x);
}

void LUPolicy::Factorize(const CSRMatrix<double>& A, DirectFactors& factors, int threads)
{
  NumericLUFactorization(A, factors.L, factors.U, threads);
}

void LUPolicy::Solve(const DirectFactors& factors, const Vector<double>& b, Vector<double>& y,
                     Vector<double>& x)
{
  ForwardSubstitution(factors.L, b, y);
  BackwardSubstitution(factors.U, y, x);
}

template <class Policy>
DirectSolver<Policy>::DirectSolver(CSRMatrix<double>& matrix, Vector<double>& solution,
                                   Vector<double>& rightHandSide, Vector<bool>& fixedEquations,
                                   int threads, DirectFactors* outside)
  : Solver<double>(matrix, solution, rightHandSide, fixedEquations, threads),
    factors(outside != nullptr ? *outside : ownFactors), y(matrix.Rows()), policy(matrix.Rows())
{
  if (outside == nullptr)
    ownFactors.Reset(matrix.Rows());
}

template <class Policy>
bool DirectSolver<Policy>::Analyse()
{
  if (Policy::symmetric && RefuseUnsymmetric(Policy::name))
  {
    stage = DirectStage::Refused;
    return false;
  }
  try
  {
    // The transposed pattern of the symbolic factor serves as U's pattern for LU too. Cholesky
    // and LDLᵀ keep only U (= Lᵀ): rows of L left by an LU build of this pattern are released;
    // LU on a pattern kept by one of them adds the rows of L.
    const int n = matrix.Rows();
    if (Policy::symmetric)
    {
      if (!factors.patternReady)
        SymbolicFactorization(matrix, -1, factors.U);
      else if (factors.rowsReady)
        factors.L.Resize(n, n);
      factors.rowsReady = false;
    }
    else
    {
      if (!factors.patternReady)
        SymbolicFactorization(matrix, -1, factors.L, factors.U);
      else if (!factors.rowsReady)
      {
        factors.L.Resize(n, n);
        TransposedPattern(factors.U, factors.L);
      }
      factors.rowsReady = true;
    }
    factors.patternReady = true;
  }
  catch (Exception&)
  {
    RETHROW();
  }
  stage = DirectStage::Analysed;
  return true;
}

template <class Policy>
void DirectSolver<Policy>::Factorize()
{
  try
  {
    policy.Factorize(matrix, factors, threads);
  }
  catch (Exception&)
  {
    RETHROW();
  }
  stage = DirectStage::Factorized;
}

template <class Policy>
bool DirectSolver<Policy>::Calculate()
{
  lastSolveValid = false;
  if (stage == DirectStage::Refused)
    return RefusedOutcome();
  if (stage != DirectStage::Factorized)
  {
    ReportUnsolved();
    return false;
  }
  policy.Solve(factors, rightHandSide, y, solution);
  lastSolveValid = DirectOutcome();
  return lastSolveValid;
}

template class DirectSolver<CholeskyPolicy>;
template class DirectSolver<LDLTPolicy>;
template class DirectSolver<LUPolicy>;
}
