#pragma once

namespace kestrolin
{
// Dot product of two sparse vectors given as ascending, duplicate-free 1-based index lists with
// their values: the two lists are merged and value·value is added, in ascending index order, for
// every index present in both. Empty lists give 0.0.
inline double SparseDot(const int* uIndices, const double* uValues, int uCount,
                        const int* vIndices, const double* vValues, int vCount)
{
  double sum = 0.0;
  int a = 1, b = 1;
  while (a <= uCount && b <= vCount)
  {
    const int i = uIndices[a], j = vIndices[b];
    if (i < j)
      ++a;
    else if (j < i)
      ++b;
    else
      sum += uValues[a++] * vValues[b++];
  }
  return sum;
}
}
