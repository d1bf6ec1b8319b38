/*
 * Splits a factor pattern into supernodes and judges whether filling by them pays. The constructor
 * and SupernodesPay share the test in Continues, so both see the same runs of columns.
 */
#include "Solver/Factorization/Supernodes.h"

#include <string.h>

#include "Solver/Factorization/SupernodalFactorization.h"

namespace kestrolin
{
namespace supernodal
{
Supernodes::Supernodes(const CSRMatrix<double>& Lt)
  : first(Lt.Rows() + 1), of(Lt.Rows()), parent(Lt.Rows())
{
  const int n = Lt.Rows();
  for (int j = 1; j <= n; ++j)
  {
    if (j == 1 || !Continues(Lt, j - 1))
      first[++count] = j;
    of[j] = count;
  }
  first[count + 1] = n + 1;
  for (int s = 1; s <= count; ++s)
  {
    const int width = first[s + 1] - first[s];
    const int height = Lt.Length(first[s]);
    // Entries 1 .. width are the supernode's own columns, so entry width + 1 is the first row
    // below them: columns 3, 4 with rows 3, 4, 7 give of[7].
    parent[s] = height > width ? of[Lt.Indices(first[s])[width + 1]] : 0;
  }
}

bool Supernodes::Continues(const CSRMatrix<double>& Lt, int c)
{
  const int m = Lt.Length(c);
  // The lengths are compared first, so memcmp stays inside both rows.
  return m >= 2 && Lt.Indices(c)[2] == c + 1 && Lt.Length(c + 1) == m - 1 &&
         memcmp(Lt.Indices(c) + 2, Lt.Indices(c + 1) + 1, sizeof(int) * (m - 1)) == 0;
}
}

bool SupernodesPay(const CSRMatrix<double>& Lt, int threads)
{
  if (!ClosedUnderElimination(Lt))
    return false;
  if (threads > 1)
    return true;
  const int n = Lt.Rows();
  long long entries = 0, wide = 0;
  bool previousContinues = false; // column c − 1 continues into c
  for (int c = 1; c <= n; ++c)
  {
    const bool continues = c < n && supernodal::Supernodes::Continues(Lt, c);
    entries += Lt.Length(c);
    // The last column of a run does not itself continue, so previousContinues is what counts it.
    if (continues || previousContinues)
      wide += Lt.Length(c);
    previousContinues = continues;
  }
  return 2 * wide >= entries;
}

bool ClosedUnderElimination(const CSRMatrix<double>& Lt)
{
  const int n = Lt.Rows();
  for (int k = 1; k <= n; ++k)
  {
    const int m = Lt.Length(k);
    if (m < 3)
      continue;
    // Rows 3 .. m of column k must all appear in column p = row 2 (past its diagonal).
    const int* rows = Lt.Indices(k);
    const int* parent = Lt.Indices(rows[2]);
    const int length = Lt.Length(rows[2]);
    int q = 2;
    for (int t = 3; t <= m; ++t)
    {
      // Both lists ascend, so q never has to step back.
      while (q <= length && parent[q] < rows[t])
        ++q;
      if (q > length || parent[q] != rows[t])
        return false;
    }
  }
  return true;
}
}
