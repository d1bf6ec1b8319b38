#pragma once

#include <stddef.h>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"

// Base of every solver. Built on a system (A, x, b, flags): the constructor eliminates the fixed
// equations from A, keeping the removed couplings in `coupling`; before every solve
// PrepareRightHandSide moves them to b; Calculate solves and reports whether x is finite.
// Solver objects live in tracked memory: new yields none when memory is exhausted.
template <class T>
class Solver
{
public:
  Solver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
         Vector<bool>& fixedEquations, int threads);
  virtual ~Solver();
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;

  // Solves A·x = b into x; true when no entry of x is infinite or NaN.
  virtual bool Calculate();

  // b_i ← x_i for fixed i; b_i ← b_i − Σ K_ij·x_j for free i.
  void PrepareRightHandSide();

  // True when no entry of x is +∞, −∞ or NaN.
  bool CheckSolution();

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

protected:
  CSRMatrix<T>& matrix;
  Vector<T>& solution;
  Vector<T>& rightHandSide;
  Vector<bool>& fixedEquations;
  int threads;
  CSRMatrix<T> coupling;

private:
  void CollectCouplings();
  void EliminateFixedEquations();
};
