/*
 * Measures how far x is from solving A·x = b, and the norm of a vector, over the equations not
 * flagged as fixed. Each free row is added to a set of sums and maxima. With threads, every thread
 * fills a set of its own and merges it into the shared total; otherwise the rows go straight into
 * the total. The norms, maxima and rounding floor are read from the total once all rows are in.
 */
#include "Solver/ResidualFigures.h"

#include <float.h>
#include <math.h>

#include "Solver/Kernels/IsNaN.h"
#include "Solver/Kernels/ParallelWork.h"
#include "Solver/Kernels/ScaledSquares.h"

namespace kestrolin
{
namespace
{
// The larger of m and v, where a NaN, once met, stays.
inline double Larger(double m, double v)
{
  // Every comparison with NaN is false, so a NaN in m survives any later number, while a NaN in v
  // needs the explicit test to get in.
  return (v > m || IsNaN(v)) ? v : m;
}

// Partial figures of a range of rows.
struct ResidualSums
{
  ScaledSquares residual, rightHandSide;
  double residualMaximum = 0.0, matrixMaximum = 0.0, solutionMaximum = 0.0,
         rightHandSideMaximum = 0.0;

  // With values (2, −1), x = (1, 3) at their columns and b[i] = 4, s = 4 − 2 + 3 = 5 and rowSum =
  // 3.
  void AddRow(const CSRMatrix<double>& A, const double* x, const double* b, int i)
  {
    const int* columns = A.Indices(i);
    const double* values = A.Values(i);
    double s = b[i], rowSum = 0.0;
    for (int k = 1; k <= A.Length(i); ++k)
    {
      s -= values[k] * x[columns[k]];
      rowSum += fabs(values[k]);
    }
    residual.Add(s);
    rightHandSide.Add(b[i]);
    residualMaximum = Larger(residualMaximum, fabs(s));
    matrixMaximum = Larger(matrixMaximum, rowSum);
    solutionMaximum = Larger(solutionMaximum, fabs(x[i]));
    rightHandSideMaximum = Larger(rightHandSideMaximum, fabs(b[i]));
  }

  void Merge(const ResidualSums& other)
  {
    residual.Merge(other.residual);
    rightHandSide.Merge(other.rightHandSide);
    residualMaximum = Larger(residualMaximum, other.residualMaximum);
    matrixMaximum = Larger(matrixMaximum, other.matrixMaximum);
    solutionMaximum = Larger(solutionMaximum, other.solutionMaximum);
    rightHandSideMaximum = Larger(rightHandSideMaximum, other.rightHandSideMaximum);
  }
};
}

double ResidualFigures::BackwardError() const
{
  // Avoids 0/0 when x and b are zero too. A NaN maximum fails this test and carries through the
  // division.
  if (residualMaximum == 0.0)
    return 0.0;
  return residualMaximum / (matrixMaximum * solutionMaximum + rightHandSideMaximum);
}

ResidualFigures MeasureResidual(const CSRMatrix<double>& A, const Vector<double>& x,
                                const Vector<double>& b, const Vector<bool>& fixed, int threads)
{
  const int n = A.Rows();
  const double* xv = x.View();
  const double* bv = b.View();
  // A flag vector whose length is not n, such as an empty one, counts as no fixed equations.
  const bool* fixedView = fixed.Count() == n ? fixed.View() : nullptr;
  ResidualSums total;
  if (UseThreads(threads, A, n, 2))
  {
#pragma omp parallel num_threads(threads)
    {
      ResidualSums local;
#pragma omp for schedule(guided)
      for (int i = 1; i <= n; ++i)
        if (fixedView == nullptr || !fixedView[i])
          local.AddRow(A, xv, bv, i);
#pragma omp critical
      // The total is shared, so the threads merge one at a time, each once after its share of the
      // rows.
      total.Merge(local);
    }
  }
  else
  {
    for (int i = 1; i <= n; ++i)
      if (fixedView == nullptr || !fixedView[i])
        total.AddRow(A, xv, bv, i);
  }
  ResidualFigures figures;
  figures.residualNorm = total.residual.Norm();
  figures.rightHandSideNorm = total.rightHandSide.Norm();
  // With a row sum of 4 and a largest |x| of 1000, the floor is about 8.9e-13.
  figures.productFloor = DBL_EPSILON * total.matrixMaximum * total.solutionMaximum;
  figures.residualMaximum = total.residualMaximum;
  figures.matrixMaximum = total.matrixMaximum;
  figures.solutionMaximum = total.solutionMaximum;
  figures.rightHandSideMaximum = total.rightHandSideMaximum;
  return figures;
}

double FreeNorm(const Vector<double>& v, const Vector<bool>& fixed, int threads)
{
  const int n = v.Count();
  const double* vv = v.View();
  // The same length rule as in MeasureResidual: flags of another length leave every entry in the
  // norm.
  const bool* fixedView = fixed.Count() == n ? fixed.View() : nullptr;
  ScaledSquares total;
  if (UseThreads(threads, n, 1))
  {
#pragma omp parallel num_threads(threads)
    {
      ScaledSquares local;
#pragma omp for schedule(static)
      for (int i = 1; i <= n; ++i)
        if (fixedView == nullptr || !fixedView[i])
          local.Add(vv[i]);
#pragma omp critical
      total.Merge(local);
    }
  }
  else
  {
    for (int i = 1; i <= n; ++i)
      if (fixedView == nullptr || !fixedView[i])
        total.Add(vv[i]);
  }
  return total.Norm();
}
}
