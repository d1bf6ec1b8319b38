/*
 * Fills the values of a closed factor pattern: the panels tie A to the column storage,
 * SupernodalFactor runs the elimination over them, and only then are the finished columns of L
 * copied into its rows.
 */
#include "Solver/Factorization/SupernodalFactorization.h"

#include "Solver/Factorization/SupernodalFactor.h"
#include "Solver/Factorization/SupernodalPanels.h"

namespace kestrolin
{
bool supernodalWideVectors = __builtin_cpu_supports("avx");

namespace
{
using namespace supernodal;

template <bool Weighted>
void RunCholesky(const CSRMatrix<double>& A, CSRMatrix<double>* L, double* D,
                 CSRMatrix<double>& Lt, int threads)
{
  CholeskyPanels<Weighted> panels(A, Lt, D);
  SupernodalFactor<CholeskyPanels<Weighted>> factor(panels, Lt, threads);
  factor.Run();
  if (L != nullptr)
    CopyToRows(factor.Nodes(), Lt, panels, *L, threads);
}
}

void SupernodalCholesky(const CSRMatrix<double>& A, CSRMatrix<double>* L, double* D,
                        CSRMatrix<double>& Lt, int threads)
{
  // With D, pivots go to D and L gets a unit diagonal; without it, the diagonal holds their square
  // roots.
  if (D != nullptr)
    RunCholesky<true>(A, L, D, Lt, threads);
  else
    RunCholesky<false>(A, L, D, Lt, threads);
}

void SupernodalLU(const CSRMatrix<double>& A, CSRMatrix<double>& L, CSRMatrix<double>& U,
                  int threads)
{
  LUPanels panels(A, U);
  SupernodalFactor<LUPanels> factor(panels, U, threads);
  factor.Run();
  CopyToRows(factor.Nodes(), U, panels, L, threads);
}
}
