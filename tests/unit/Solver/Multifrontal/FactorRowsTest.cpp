#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "Container/ZeroBasedRows.h"
#include "MatrixFixtures.h"
#include "Solver/Multifrontal/FactorRows.h"
#include "Solver/Multifrontal/MultifrontalFactorization.h"
#include "SparseSystem.h"

using namespace kestrolin;

// The report's factor pattern is the analysis's: as many entries of L as the multifrontal
// analysis counts, and the fill walked is exactly L's pattern less A's, each entry once, found
// against a dense symbolic elimination.
TEST(FactorRows, CountsAndFillAreThoseOfTheElimination)
{
  for (const char* name : {"494_bus.mtx", "west0067.mtx"})
  {
    CSRMatrix<double> A;
    FillFromSystem(A, ReadMatrixMarket(SharedMatrix(name)));
    const int n = A.Rows();
    const frontal::FactorRows rows = frontal::FindFactorRows(A);
    MultifrontalFactorization fronts(FrontalKind::LU);
    const ZeroBasedRows pattern(A, false);
    fronts.Analyse(pattern.View(), nullptr, 1);
    EXPECT_EQ(rows.entries, fronts.Statistics().columnEntries) << name;
    // Dense symbolic elimination of A + Aᵀ in the given order.
    std::vector<std::vector<char>> L(n, std::vector<char>(n, 0)), inA = L;
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= A.Length(i); ++k)
      {
        const int j = A.Indices(i)[k];
        L[i - 1][j - 1] = L[j - 1][i - 1] = inA[i - 1][j - 1] = inA[j - 1][i - 1] = 1;
      }
    for (int k = 0; k < n; ++k)
      for (int i = k + 1; i < n; ++i)
        if (L[i][k])
          for (int j = k + 1; j < i; ++j)
            if (L[j][k])
              L[i][j] = L[j][i] = 1;
    std::set<std::pair<int, int>> expected, walked;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j)
        if (L[i][j] && !inA[i][j])
          expected.insert({i, j});
    long long visits = 0;
    frontal::WalkFill(rows, [&](int i, int j) {
      ++visits;
      walked.insert({i, j});
    });
    EXPECT_EQ(walked, expected) << name;
    EXPECT_EQ(visits, static_cast<long long>(expected.size())) << name << ": an entry twice";
  }
}
