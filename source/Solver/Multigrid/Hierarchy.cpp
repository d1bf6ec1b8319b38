/*
 * Builds a chain of ever smaller matrices by repeated coarsening and applies it as a recursive
 * V-cycle. Build fixes the levels first, then sizes the shared smoother workspace, then sets up a
 * smoother per level and either a dense factor or a smoother for the last one. VCycle::Setup sizes
 * one set of vectors per level from the finished hierarchy, and Apply descends through them,
 * passing restricted residuals down and adding prolonged corrections on the way back up.
 */
#include "Solver/Multigrid/Hierarchy.h"

#include <math.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "Solver/Multigrid/Prolongator.h"
#include "Solver/Multigrid/RowLoops.h"

namespace kestrolin
{
namespace multigrid
{
namespace
{
// An empty 0 × 0 matrix in place of M's contents.
void Clear(RowMatrix& M)
{
  M.Shape(0, 0, 0);
  M.start.Data()[0] = 0;
}

}

void Hierarchy::Build(int threadCount, const CSRMatrix<double>& A, const HierarchyOptions& wanted)
{
  const int n = A.Rows();
  long long entries = 0;
  for (int i = 1; i <= n; ++i)
    entries += A.Length(i);
  auto fine = std::make_unique<Level>();
  RowMatrix& M = fine->ownA;
  M.Shape(n, n, entries);
  int* start = M.start.Data();
  int* column = M.column.Data();
  double* value = M.value.Data();
  int p = 0;
  start[0] = 0;
  std::vector<std::pair<int, double>> row;
  for (int i = 1; i <= n; ++i)
  {
    const int length = A.Length(i);
    const int* index = A.Indices(i);
    const double* v = A.Values(i);
    // Strict comparison, so a row with a repeated column also takes the sorting branch. Columns 3,
    // 1 (1-based) come out as 0, 2.
    bool ascending = true;
    for (int k = 2; k <= length; ++k)
      ascending = ascending && index[k - 1] < index[k];
    if (ascending)
    {
      for (int k = 1; k <= length; ++k)
      {
        column[p] = index[k] - 1;
        value[p++] = v[k];
      }
    }
    else
    {
      row.clear();
      for (int k = 1; k <= length; ++k)
        row.emplace_back(index[k] - 1, v[k]);
      // Stable, so entries of equal column keep their stored order and the result is
      // deterministic.
      std::stable_sort(row.begin(), row.end(),
                       [](const std::pair<int, double>& a, const std::pair<int, double>& b) {
                         return a.first < b.first;
                       });
      for (const auto& entry : row)
      {
        column[p] = entry.first;
        value[p++] = entry.second;
      }
    }
    start[i] = p;
  }
  // The pointer survives the move into levels, because the Level itself stays where it is on the
  // heap.
  fine->A = &fine->ownA;
  levels.clear();
  levels.push_back(std::move(fine));
  // Passing level 0's own matrix lets the other Build recognise it by address and keep the level
  // instead of clearing it.
  Build(threadCount, *levels[0]->A, wanted);
}

void Hierarchy::Build(int threadCount, const RowMatrix& A, const HierarchyOptions& wanted)
{
  const auto begin = std::chrono::steady_clock::now();
  threads = threadCount < 1 ? 1 : threadCount;
  options = wanted;
  // The copy of a 1-based matrix is level 0 already; else A itself is.
  if (levels.empty() || levels[0]->A != &A)
  {
    levels.clear();
    levels.push_back(std::make_unique<Level>());
    levels[0]->A = &A;
  }
  else
    levels.resize(1);
  // Each round coarsens the last level and appends the result. A matrix of at most coarseRows rows
  // leaves at once, giving a single level that is solved directly if denseRows allows.
  while (true)
  {
    Level& level = *levels.back();
    const int rows = level.A->rows;
    if (rows <= options.coarseRows || Levels() >= options.maxLevels)
      break;
    auto next = std::make_unique<Level>();
    double rho = 0.0;
    const int count =
      Coarsen(threads, *level.A, options.coarsening, level.P, level.R, next->ownA, &rho);
    level.rho = rho; // the smoother's ρ as well: the same estimate of the same matrix
    // With shrink 0.8, a level of 10000 rows accepts a next one of 8000 and refuses 8001. A
    // refused level is dropped with its P and R, but the current level keeps the ρ just stored,
    // which its smoother can still use.
    if (count == 0 || next->ownA.rows > options.shrink * rows)
    {
      Clear(level.P);
      Clear(level.R);
      break;
    }
    next->A = &next->ownA;
    levels.push_back(std::move(next));
  }
  const int last = Levels() - 1;
  // Sized before any smoother is set up, since each is handed this array's address. Level 0 has
  // the most rows as long as shrink is at most 1, so two vectors of its length serve every level.
  smootherWork.Resize(2 * levels[0]->A->rows + 1);
  for (int l = 0; l < last; ++l)
    SetupSmoother(*levels[l]);
  // This limit is separate from coarseRows: with the defaults, coarsening that stalls at 3000 rows
  // still ends in an exact solve.
  coarseExact = levels[last]->A->rows <= options.denseRows;
  if (coarseExact)
    coarse.Factor(threads, *levels[last]->A);
  else
    SetupSmoother(*levels[last]);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void Hierarchy::SetupSmoother(Level& level)
{
  // Smoothed aggregation has already estimated ρ for this matrix. It is 0 after plain aggregation
  // or when the level was never coarsened, and is then estimated here from the diagonal.
  if (level.rho > 0.0)
  {
    SetupSmoother(level, level.rho);
    return;
  }
  const RowMatrix& A = *level.A;
  Vector<double> d(A.rows + 1);
  Diagonal(threads, A, d.Data());
  SetupSmoother(level, SpectralRadius(threads, A, d.Data(), options.coarsening.powerIterations));
}

void Hierarchy::SetupSmoother(Level& level, double rho)
{
  const RowMatrix& A = *level.A;
  level.rho = rho;
  level.kind = options.smoother;
  if (level.kind == SmootherKind::jacobi)
    level.jacobi.Setup(threads, A, JacobiDamping(rho), std::max(1, options.degree),
                       smootherWork.Data());
  else if (level.kind == SmootherKind::gaussSeidel)
    level.gaussSeidel.Setup(threads, A, std::max(1, options.degree), smootherWork.Data());
  else
    level.chebyshev.Setup(threads, A, rho, std::max(1, options.degree),
                          kChebyshevLowerFraction, smootherWork.Data());
}

double Hierarchy::OperatorComplexity() const
{
  // Guards the division by the fine level's entry count. Levels of 1000, 300 and 100 entries give
  // 1.4.
  if (levels.empty() || Entries(0) == 0)
    return 0.0;
  double sum = 0.0;
  for (int l = 0; l < Levels(); ++l)
    sum += static_cast<double>(Entries(l));
  return sum / static_cast<double>(Entries(0));
}

long long Hierarchy::Bytes() const
{
  long long bytes =
    coarse.Bytes() + static_cast<long long>(smootherWork.Count()) * sizeof(double);
  for (const auto& level : levels)
    bytes += level->ownA.Bytes() + level->P.Bytes() + level->R.Bytes() + level->jacobi.Bytes() +
             level->chebyshev.Bytes() + level->gaussSeidel.Bytes();
  return bytes;
}

void VCycle::Setup(Hierarchy& built)
{
  hierarchy = &built;
  work.clear();
  for (int l = 0; l < built.Levels(); ++l)
  {
    auto vectors = std::make_unique<Work>();
    const int n = built.Rows(l);
    // Level 0 works directly on the caller's r and z, so only the coarser levels need their own
    // right-hand side and solution.
    if (l > 0)
    {
      vectors->b.Resize(n + 1);
      vectors->x.Resize(n + 1);
    }
    vectors->residual.Resize(n + 1);
    work.push_back(std::move(vectors));
  }
}

void VCycle::Apply(const double* r, double* z)
{
  Cycle(0, r, z);
}

void VCycle::Cycle(int l, const double* b, double* x)
{
  Hierarchy& H = *hierarchy;
  Hierarchy::Level& level = *H.levels[l];
  const RowMatrix& A = *level.A;
  const int n = A.rows;
  const int threads = H.threads;
  // The recursion ends here. With a single level this is the whole cycle.
  if (l == H.Levels() - 1)
  {
    if (H.coarseExact)
    {
      H.coarse.Solve(b, x);
    }
    else
    {
      // Pre- and post-smoothing back to back, so Gauss–Seidel runs forward and then backward, as
      // on the other levels.
      level.SmoothFromZero(b, x);
      level.Smooth(b, x);
    }
    return;
  }
  level.SmoothFromZero(b, x);
  double* residual = work[l]->residual.Data();
  {
    const int* start = A.Start();
    const int* column = A.Column();
    const double* value = A.Value();
    // Reads b after x has been written, which is why the two must not overlap. Each row writes
    // only its own entry.
    ForRows(Worth(threads, 3LL * A.Entries() + 2LL * n), threads, n, [=](int i) {
      residual[i] = b[i] - RowProduct(start, column, value, x, i);
    });
  }
  Work& coarse = *work[l + 1];
  double* bc = coarse.b.Data();
  double* xc = coarse.x.Data();
  {
    const RowMatrix& R = level.R;
    const int* start = R.Start();
    const int* column = R.Column();
    const double* value = R.Value();
    ForRows(Worth(threads, 3LL * R.Entries() + R.rows), threads, R.rows, [=](int i) {
      bc[i] = RowProduct(start, column, value, residual, i);
    });
  }
  // Neither vector needs clearing first: the restriction has assigned all of bc, and the cycle
  // below computes xc from zero.
  Cycle(l + 1, bc, xc);
  {
    const RowMatrix& P = level.P;
    const int* start = P.Start();
    const int* column = P.Column();
    const double* value = P.Value();
    ForRows(Worth(threads, 3LL * P.Entries() + 2LL * n), threads, n, [=](int i) {
      x[i] += RowProduct(start, column, value, xc, i);
    });
  }
  // Must follow the correction, starting from the corrected x rather than from zero, to damp the
  // error that prolongation brings in.
  level.Smooth(b, x);
}
}
}
