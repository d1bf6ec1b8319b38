#include "Solver/Selection/NodeBlocks.h"

namespace kestrolin
{
namespace
{
// Whether free rows i and j have the same free columns.
bool SamePattern(const CSRMatrix<double>& A, const Vector<bool>& fixed, int i, int j)
{
  const int* a = A.Indices(i);
  const int* b = A.Indices(j);
  int p = 1, q = 1;
  while (true)
  {
    while (p <= A.Length(i) && fixed[a[p]])
      ++p;
    while (q <= A.Length(j) && fixed[b[q]])
      ++q;
    if (p > A.Length(i) || q > A.Length(j))
      return p > A.Length(i) && q > A.Length(j);
    if (a[p] != b[q])
      return false;
    ++p;
    ++q;
  }
}

// Whether the free rows of the group first .. first + size − 1 share one pattern that holds the
// group's free columns.
bool GroupIsANode(const CSRMatrix<double>& A, const Vector<bool>& fixed, int first, int size)
{
  int lead = 0;
  for (int i = first; i < first + size; ++i)
  {
    if (fixed[i])
      continue;
    if (lead == 0)
    {
      lead = i;
      for (int j = first; j < first + size; ++j)
        if (!fixed[j] && A.FindInRow(i, j) == 0)
          return false;
    }
    else if (!SamePattern(A, fixed, lead, i))
      return false;
  }
  return true;
}
}

int NodeBlockSize(const CSRMatrix<double>& A, const Vector<bool>& fixed, int threads)
{
  const int n = A.Rows();
  for (int size : {3, 2})
  {
    if (n < size || n % size != 0)
      continue;
    const int groups = n / size;
    int broken = 0;
#pragma omp parallel for num_threads(threads) schedule(guided) reduction(+ : broken)
    for (int g = 0; g < groups; ++g)
      broken += GroupIsANode(A, fixed, 1 + g * size, size) ? 0 : 1;
    if (broken == 0)
      return size;
  }
  return 1;
}
}
