#pragma once

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Solver.h"

// Direct solver A = L·Lᵀ: factorises completely at construction (A as the base left it, fixed
// equations eliminated), then every Calculate is a forward and a backward sweep.
template <class T>
class CholeskySolver : public Solver<T>
{
public:
  CholeskySolver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                 Vector<bool>& fixedEquations, int threads);
  ~CholeskySolver() override;
  bool Calculate() override;

private:
  CSRMatrix<T> L;
  CSRMatrix<T> Lt;
  Vector<T> y;
};

// Direct solver A = L·D·Lᵀ (no square roots, works on indefinite matrices without zero pivots):
// factorises at construction, then every Calculate is a forward, diagonal and backward sweep.
template <class T>
class Cholesky2Solver : public Solver<T>
{
public:
  Cholesky2Solver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                  Vector<bool>& fixedEquations, int threads);
  ~Cholesky2Solver() override;
  bool Calculate() override;

private:
  CSRMatrix<T> L;
  Vector<T> D;
  CSRMatrix<T> Lt;
  Vector<T> y;
  Vector<T> z;
};
