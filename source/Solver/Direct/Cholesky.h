#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Direct/FactorStorage.h"
#include "Solver/Solver.h"

// Direct solver A = L·Lᵀ: factorises completely at construction (A as the base left it, fixed
// equations eliminated), then every Calculate is a forward and a backward sweep. A matrix that
// is not symmetric (IsSymmetric) is refused before any factorization work.
template <class T>
class CholeskySolver : public Solver<T>
{
public:
  // Factorises into factors of its own.
  CholeskySolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                 Vector<bool>& fixedEquations, int threads);
  // Factorises into `factor`, which outlives the solver; skips the symbolic factorization when
  // factor.patternReady says it holds this system's pattern already.
  CholeskySolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                 Vector<bool>& fixedEquations, int threads, FactorStorage<T>& factor);
  ~CholeskySolver() override;
  bool Calculate() override;

private:
  void Factorise(bool patternReady);

  FactorStorage<T> ownFactor; // empty when the factor is kept outside
  CSRMatrix<T>& L;
  CSRMatrix<T>& Lt;
  Vector<T> y;
};

// Direct solver A = L·D·Lᵀ (no square roots, works on indefinite matrices without zero pivots):
// factorises at construction, then every Calculate is a forward, diagonal and backward sweep.
// Refuses an unsymmetric matrix as CholeskySolver does.
template <class T>
class Cholesky2Solver : public Solver<T>
{
public:
  Cholesky2Solver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                  Vector<bool>& fixedEquations, int threads);
  // As CholeskySolver's constructor with an outside factor.
  Cholesky2Solver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                  Vector<bool>& fixedEquations, int threads, FactorStorage<T>& factor);
  ~Cholesky2Solver() override;
  bool Calculate() override;

private:
  void Factorise(bool patternReady);

  FactorStorage<T> ownFactor; // empty when the factor is kept outside
  CSRMatrix<T>& L;
  Vector<T> D;
  CSRMatrix<T>& Lt;
  Vector<T> y;
  Vector<T> z;
};
