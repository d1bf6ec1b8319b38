/*
 * Finds the column counts of a factor first, and walks its fill into a density grid only when the
 * number of entries is within the limit.
 */
#include "Server/ReportFactorPattern.h"

#include "Solver/Multifrontal/FactorRows.h"

namespace kestrolin
{
namespace ReportPage
{
FactorPattern WalkFactorPattern(const CSRMatrix<double>& A, bool upperToo, long long most)
{
  FactorPattern pattern;
  pattern.fill.Reset(A.Rows());
  const frontal::FactorRows rows = frontal::FindFactorRows(A);
  pattern.columnCounts = rows.columnCounts;
  pattern.entries = rows.entries;
  pattern.countsKnown = true;
  // Past the limit the counts are still returned, while `complete` stays false and the grid holds
  // only zeros.
  if (pattern.entries > most)
    return pattern;
  frontal::WalkFill(rows, [&](int i, int j) {
    ++pattern.fillEntries;
    pattern.fill.Add(i, j);
    if (upperToo)
      pattern.fill.Add(j, i);
  });
  pattern.complete = true;
  return pattern;
}
}
}
