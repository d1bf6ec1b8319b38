#include "Solver/Multifrontal/FrontKernels.h"

#include <math.h>

#include <algorithm>
#include <utility>

namespace kestrolin
{
namespace
{
inline double& At(double* F, int m, int i, int j) { return F[i + static_cast<long>(j) * m]; }

double Perturbed(double pivot, double smallPivot)
{
  return pivot < 0 ? -smallPivot : smallPivot;
}
}

void FactorFrontLU(double* F, int m, int k, double smallPivot, int* rowOrder, FrontPivots& counts,
                   int)
{
  for (int i = 0; i < k; ++i)
    rowOrder[i] = i;
  for (int j = 0; j < k; ++j)
  {
    int p = j;
    for (int i = j + 1; i < k; ++i)
      if (fabs(At(F, m, i, j)) > fabs(At(F, m, p, j)))
        p = i;
    if (p != j)
    {
      for (int c = 0; c < m; ++c)
        std::swap(At(F, m, j, c), At(F, m, p, c));
      std::swap(rowOrder[j], rowOrder[p]);
    }
    double pivot = At(F, m, j, j);
    if (!(fabs(pivot) >= smallPivot))
    {
      pivot = Perturbed(pivot, smallPivot);
      At(F, m, j, j) = pivot;
      ++counts.perturbed;
    }
    for (int i = j + 1; i < m; ++i)
      At(F, m, i, j) /= pivot;
    for (int c = j + 1; c < m; ++c)
    {
      const double u = At(F, m, j, c);
      for (int i = j + 1; i < m; ++i)
        At(F, m, i, c) -= At(F, m, i, j) * u;
    }
  }
}

void FactorFrontLDLT(double* F, int m, int k, double smallPivot, int* order, int* pivotSize,
                     FrontPivots& counts, int)
{
  const double alpha = (1.0 + sqrt(17.0)) / 8.0;
  // Works on the full symmetric front: the upper triangle mirrors the lower one.
  for (int j = 0; j < m; ++j)
    for (int i = j + 1; i < m; ++i)
      At(F, m, j, i) = At(F, m, i, j);
  for (int i = 0; i < k; ++i)
    order[i] = i;
  auto swapIndices = [&](int p, int q) {
    if (p == q)
      return;
    for (int c = 0; c < m; ++c)
      std::swap(At(F, m, p, c), At(F, m, q, c));
    for (int r = 0; r < m; ++r)
      std::swap(At(F, m, r, p), At(F, m, r, q));
    std::swap(order[p], order[q]);
  };
  int j = 0;
  while (j < k)
  {
    double lambda = 0.0;
    int r = j;
    for (int i = j + 1; i < k; ++i)
      if (fabs(At(F, m, i, j)) > lambda)
      {
        lambda = fabs(At(F, m, i, j));
        r = i;
      }
    int size = 1;
    const double ajj = fabs(At(F, m, j, j));
    if (lambda > 0.0 && ajj < alpha * lambda)
    {
      double sigma = 0.0;
      for (int i = j; i < k; ++i)
        if (i != r)
          sigma = std::max(sigma, fabs(At(F, m, i, r)));
      if (ajj * sigma >= alpha * lambda * lambda)
        size = 1;
      else if (fabs(At(F, m, r, r)) >= alpha * sigma)
        swapIndices(j, r);
      else
      {
        swapIndices(j + 1, r);
        size = 2;
      }
    }
    if (size == 1)
    {
      double d = At(F, m, j, j);
      if (!(fabs(d) >= smallPivot))
      {
        d = Perturbed(d, smallPivot);
        At(F, m, j, j) = d;
        ++counts.perturbed;
      }
      for (int c = j + 1; c < m; ++c)
      {
        const double wc = At(F, m, c, j);
        for (int i = j + 1; i < m; ++i)
          At(F, m, i, c) -= At(F, m, i, j) * wc / d;
      }
      for (int i = j + 1; i < m; ++i)
      {
        At(F, m, i, j) /= d;
        At(F, m, j, i) = At(F, m, i, j) * d;
      }
      pivotSize[j] = 1;
      j += 1;
      continue;
    }
    const double a = At(F, m, j, j), b = At(F, m, j + 1, j), c = At(F, m, j + 1, j + 1);
    const double det = a * c - b * b;
    for (int q = j + 2; q < m; ++q)
    {
      const double wq0 = At(F, m, q, j), wq1 = At(F, m, q, j + 1);
      for (int i = j + 2; i < m; ++i)
      {
        const double l0 = (At(F, m, i, j) * c - At(F, m, i, j + 1) * b) / det;
        const double l1 = (At(F, m, i, j + 1) * a - At(F, m, i, j) * b) / det;
        At(F, m, i, q) -= l0 * wq0 + l1 * wq1;
      }
    }
    for (int i = j + 2; i < m; ++i)
    {
      const double w0 = At(F, m, i, j), w1 = At(F, m, i, j + 1);
      At(F, m, i, j) = (w0 * c - w1 * b) / det;
      At(F, m, i, j + 1) = (w1 * a - w0 * b) / det;
      At(F, m, j, i) = w0;
      At(F, m, j + 1, i) = w1;
    }
    pivotSize[j] = 2;
    pivotSize[j + 1] = 0;
    ++counts.twoByTwo;
    j += 2;
  }
}
}
