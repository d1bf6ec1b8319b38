#include "Solver/Solver.h"

#include "Basic/Memory.h"
#include "Basic/Trace.h"
#include "Solver/IsNaN.h"
#include "Solver/LineLoops.h"
#include "Solver/ParallelWork.h"

template <class T>
Solver<T>::Solver(CSRMatrix<T>& matrix, Vector<T>& solution, Vector<T>& rightHandSide,
                  Vector<bool>& fixedEquations, int threads)
  : matrix(matrix), solution(solution), rightHandSide(rightHandSide),
    fixedEquations(fixedEquations), threads(threads), coupling(matrix.Rows(), matrix.Rows())
{
  try
  {
    CollectCouplings();
    EliminateFixedEquations();
  }
  catch (Exception&)
  {
    RETHROW("Solver<double>::Solver");
  }
}

// Row i of K receives every entry of free row i whose column is a fixed equation, in stored order.
template <class T>
void Solver<T>::CollectCouplings()
{
  const int n = matrix.Rows();
  for (int i = 1; i <= n; ++i)
  {
    if (fixedEquations[i])
      continue;
    const int* columns = matrix.Indices(i);
    const T* values = matrix.Values(i);
    int count = 0;
    for (int k = 1; k <= matrix.Length(i); ++k)
      count += fixedEquations[columns[k]] ? 1 : 0;
    if (count == 0)
      continue;
    coupling.AllocateRow(i, count);
    int at = 0;
    for (int k = 1; k <= matrix.Length(i); ++k)
      if (fixedEquations[columns[k]])
      {
        ++at;
        coupling.Indices(i)[at] = columns[k];
        coupling.Values(i)[at] = values[k];
      }
  }
}

// A fixed row becomes the identity row; a free row loses every entry whose column is fixed (those
// couplings now live in K), whether or not the fixed row stores the mirror entry.
template <class T>
void Solver<T>::EliminateFixedEquations()
{
  const int n = matrix.Rows();
  for (int i = 1; i <= n; ++i)
  {
    if (fixedEquations[i])
    {
      matrix.AllocateRow(i, 1);
      matrix.Indices(i)[1] = i;
      matrix.Values(i)[1] = 1.0;
      continue;
    }
    if (coupling.Length(i) == 0)
      continue;
    int* columns = matrix.Indices(i);
    T* values = matrix.Values(i);
    int kept = 0;
    for (int k = 1; k <= matrix.Length(i); ++k)
      if (!fixedEquations[columns[k]])
      {
        ++kept;
        columns[kept] = columns[k];
        values[kept] = values[k];
      }
    matrix.Length(i) = kept;
  }
}

template <class T>
Solver<T>::~Solver()
{
}

template <class T>
bool Solver<T>::Calculate()
{
  return false;
}

template <class T>
void Solver<T>::PrepareRightHandSide()
{
  const int n = coupling.Rows();
  const CSRMatrix<T>& K = coupling;
  const bool* fixed = fixedEquations.View();
  T* b = rightHandSide.View();
  const T* x = solution.View();
  ForLines<Schedule::Static>(UseThreads(threads, K, n, 3), threads, n, [=, &K](int i) {
    if (fixed[i])
    {
      b[i] = x[i];
      return;
    }
    const int* columns = K.Indices(i);
    const T* values = K.Values(i);
    T sum = 0;
    for (int k = 1; k <= K.Length(i); ++k)
      sum += values[k] * x[columns[k]];
    b[i] -= sum;
  });
}

template <class T>
bool Solver<T>::CheckSolution()
{
  const int n = solution.Count();
  const T* x = solution.View();
  const T infinity = __builtin_inf();
  int bad = 0;
  SumLines<Schedule::Static>(UseThreads(threads, n, 1), threads, n, bad, [=](int i) {
    return (x[i] == infinity || x[i] == -infinity || IsNaN(x[i])) ? 1 : 0;
  });
  return bad == 0;
}

template <class T>
void* Solver<T>::operator new(size_t size) noexcept
{
  return Memory::Allocate(size);
}

template <class T>
void Solver<T>::operator delete(void* block) noexcept
{
  Memory::Free(block);
}

template class Solver<double>;
