#include <algorithm>
#include <chrono>

#include "Solver/Multigrid/Hierarchy.h"
#include "Solver/Multigrid/SparseProduct.h"

namespace kestrolin
{
namespace multigrid
{
namespace
{
void Copy(const RowMatrix& from, RowMatrix& to)
{
  to.Shape(from.rows, from.columns, from.Entries());
  std::copy(from.Start(), from.Start() + from.rows + 1, to.start.Data());
  std::copy(from.Column(), from.Column() + from.Entries(), to.column.Data());
  std::copy(from.Value(), from.Value() + from.Entries(), to.value.Data());
}
}

// With E_l the error operator of source's cycle on level l, the transposed cycle must apply
// E_lᵀ = S_lᵀ·(I − A_lᵀ·R_lᵀ·A_{l+1}⁻ᵀ·P_lᵀ)·S_lᵀ. Since R_l = P_lᵀ and a smoother of the form
// x ← x + q(D⁻¹A)·D⁻¹·(b − A·x) has the transpose x ← x + q(D⁻¹Aᵀ)·D⁻¹·(b − Aᵀ·x) (D is the
// diagonal of Aᵀ too), that is the cycle of Aᵀ with the same P, R and ρ on every level. Forward
// Gauss–Seidel before and backward after the coarse correction transpose likewise: the
// transpose of M_f = blocks of A's lower triangle is the blocks of Aᵀ's upper triangle, which
// backward Gauss–Seidel on Aᵀ uses, and so the transposed cycle pre-smooths forward on Aᵀ too.
void Hierarchy::BuildTransposed(const Hierarchy& source, const RowMatrix& At)
{
  const auto begin = std::chrono::steady_clock::now();
  threads = source.threads;
  options = source.options;
  levels.clear();
  const int last = source.Levels() - 1;
  for (int l = 0; l <= last; ++l)
  {
    const Level& from = *source.levels[l];
    auto level = std::make_unique<Level>();
    if (l == 0)
      level->A = &At;
    else
    {
      Transpose(threads, *from.A, level->ownA);
      level->A = &level->ownA;
    }
    if (l < last)
    {
      Copy(from.P, level->P);
      Copy(from.R, level->R);
    }
    levels.push_back(std::move(level));
  }
  smootherWork.Resize(2 * At.rows + 1);
  for (int l = 0; l < last; ++l)
    SetupSmoother(*levels[l], source.levels[l]->rho);
  coarseExact = source.coarseExact;
  if (coarseExact)
    coarse.Factor(threads, *levels[last]->A);
  else
    SetupSmoother(*levels[last], source.levels[last]->rho);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}
}
}
