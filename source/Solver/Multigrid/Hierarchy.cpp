/*
 * Builds a multigrid hierarchy and applies it as a V-cycle. Build coarsens level by level until
 * the matrix is small enough, the level limit is reached or coarsening stalls, then prepares the
 * smoothers and, for a small last level, a dense factorization. VCycle::Setup must follow Build,
 * as it sizes its vectors by the finished levels; Apply then recurses down to the last level and
 * back. The smoothers of all levels are handed the same smootherWork, and the cycle keeps a
 * pointer to the hierarchy, which must outlive it.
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
// A pivot at most this share of the largest entry counts as zero.
constexpr double kZeroPivot = 1e-12;

// An empty 0 × 0 matrix in place of M's contents.
void Clear(RowMatrix& M)
{
  M.Shape(0, 0, 0);
  M.start.Data()[0] = 0;
}

}

// Tries Cholesky on a nearly symmetric matrix and falls back to LU; kind records the outcome for
// Solve. The entry count is passed on as an int, so n may be at most 46340.
void DenseSolver::Factor(int threads, const RowMatrix& A)
{
  n = A.rows;
  const long long size = static_cast<long long>(n) * n;
  factor.Resize(static_cast<int>(size) + 1);
  pivot.Resize(n + 1);
  double* F = factor.Data();
  std::fill(F, F + size, 0.0);
  // Adding rather than assigning sums duplicate entries of a row.
  for (int i = 0; i < n; ++i)
    for (int p = A.Start()[i]; p < A.Start()[i + 1]; ++p)
      F[static_cast<long long>(i) * n + A.Column()[p]] += A.Value()[p];
  zeroPivots = 0;
  // Cholesky when the matrix is symmetric to rounding; it then factors the symmetric part, so
  // the solve is a symmetric operator.
  double largest = 0.0;
  for (long long k = 0; k < size; ++k)
    largest = std::max(largest, fabs(F[k]));
  // The tolerance is relative to the largest entry: with a largest entry of 4, mirrored entries
  // may differ by up to 4e-10.
  bool symmetric = true;
  for (int i = 0; i < n && symmetric; ++i)
    for (int j = 0; j < i; ++j)
      if (fabs(F[static_cast<long long>(i) * n + j] - F[static_cast<long long>(j) * n + i]) >
          1e-10 * largest)
      {
        symmetric = false;
        break;
      }
  if (symmetric)
  {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j)
      {
        double& lower = F[static_cast<long long>(i) * n + j];
        double& upper = F[static_cast<long long>(j) * n + i];
        lower = upper = 0.5 * (lower + upper);
      }
    if (FactorCholesky(threads))
    {
      kind = cholesky;
      return;
    }
    // Not positive definite: factor the (symmetrised) matrix again by LU.
    std::fill(F, F + size, 0.0);
    for (int i = 0; i < n; ++i)
      for (int p = A.Start()[i]; p < A.Start()[i + 1]; ++p)
        F[static_cast<long long>(i) * n + A.Column()[p]] += A.Value()[p];
    // The failed Cholesky attempt has overwritten part of F and may have counted zero pivots, so
    // both the entries and the count start afresh for LU.
    zeroPivots = 0;
  }
  FactorLU(threads);
  kind = lu;
}

// Works in place on the lower triangle, column by column, updating the rest after each pivot.
// Returns false at the first clearly negative pivot, leaving F partly factored.
bool DenseSolver::FactorCholesky(int threads)
{
  double* F = factor.Data();
  double largest = 0.0;
  for (int i = 0; i < n; ++i)
    largest = std::max(largest, fabs(F[static_cast<long long>(i) * n + i]));
  const double tiny = kZeroPivot * largest;
  for (int k = 0; k < n; ++k)
  {
    double* rowK = F + static_cast<long long>(k) * n;
    const double akk = rowK[k];
    // With a largest diagonal entry of 4 the threshold is 4e-12: a pivot of −1 gives up, one of
    // 1e-13 counts as zero, and one of 2 is factored. Small negative values from rounding thus do
    // not reject a semidefinite matrix.
    if (akk < -tiny)
      return false;
    if (akk <= tiny)
    {
      // A zero pivot: its column of L is left zero and its unknown 0.0 in the solve.
      ++zeroPivots;
      rowK[k] = 0.0;
      for (int i = k + 1; i < n; ++i)
        F[static_cast<long long>(i) * n + k] = 0.0;
      continue;
    }
    const double lkk = sqrt(akk);
    rowK[k] = lkk;
    for (int i = k + 1; i < n; ++i)
      F[static_cast<long long>(i) * n + k] /= lkk;
    // a_ij −= l_ik·l_jk for k < j ≤ i; row i is one thread's.
    const int rest = n - k - 1;
    // The update reads column k and writes the columns right of it, so the rows can be done in any
    // order.
    ForRows(Worth(threads, static_cast<long long>(rest) * rest / 2), threads, rest, [=](int r) {
      const int i = k + 1 + r;
      double* rowI = F + static_cast<long long>(i) * n;
      const double lik = rowI[k];
      if (lik == 0.0)
        return;
      for (int j = k + 1; j <= i; ++j)
        rowI[j] -= lik * F[static_cast<long long>(j) * n + k];
    });
  }
  return true;
}

// Partial pivoting by rows: the multipliers of L, whose unit diagonal is implied, end up below the
// diagonal and U on and above it.
void DenseSolver::FactorLU(int threads)
{
  double* F = factor.Data();
  int* swap = pivot.Data();
  double largest = 0.0;
  for (long long k = 0; k < static_cast<long long>(n) * n; ++k)
    largest = std::max(largest, fabs(F[k]));
  const double tiny = kZeroPivot * largest;
  for (int k = 0; k < n; ++k)
  {
    int p = k;
    double best = fabs(F[static_cast<long long>(k) * n + k]);
    for (int i = k + 1; i < n; ++i)
    {
      const double candidate = fabs(F[static_cast<long long>(i) * n + k]);
      if (candidate > best)
      {
        best = candidate;
        p = i;
      }
    }
    swap[k] = p;
    double* rowK = F + static_cast<long long>(k) * n;
    // Whole rows are exchanged, earlier multipliers included, so that Solve can apply all the
    // exchanges before it starts on L.
    if (p != k)
      std::swap_ranges(rowK, rowK + n, F + static_cast<long long>(p) * n);
    // best is the largest candidate, so nothing left in this column is usable. Zero multipliers
    // skip the elimination, and the exact 0.0 on the diagonal is the mark Solve tests for.
    if (best <= tiny)
    {
      ++zeroPivots;
      rowK[k] = 0.0;
      for (int i = k + 1; i < n; ++i)
        F[static_cast<long long>(i) * n + k] = 0.0;
      continue;
    }
    const double inverse = 1.0 / rowK[k];
    const int rest = n - k - 1;
    ForRows(Worth(threads, static_cast<long long>(rest) * rest), threads, rest, [=](int r) {
      double* rowI = F + static_cast<long long>(k + 1 + r) * n;
      const double lik = rowI[k] * inverse;
      rowI[k] = lik;
      if (lik == 0.0)
        return;
      for (int j = k + 1; j < n; ++j)
        rowI[j] -= lik * rowK[j];
    });
  }
}

void DenseSolver::Solve(const double* b, double* x) const
{
  const double* F = factor.Data();
  if (x != b)
    std::copy(b, b + n, x);
  if (kind == cholesky)
  {
    // L·y = b, then Lᵀ·x = y by columns of Lᵀ (rows of L).
    for (int i = 0; i < n; ++i)
    {
      const double* row = F + static_cast<long long>(i) * n;
      double s = x[i];
      for (int k = 0; k < i; ++k)
        s -= row[k] * x[k];
      x[i] = row[i] == 0.0 ? 0.0 : s / row[i];
    }
    for (int i = n - 1; i >= 0; --i)
    {
      const double* row = F + static_cast<long long>(i) * n;
      x[i] = row[i] == 0.0 ? 0.0 : x[i] / row[i];
      const double xi = x[i];
      for (int k = 0; k < i; ++k)
        x[k] -= row[k] * xi;
    }
    return;
  }
  const int* swap = pivot.Data();
  // The exchanges must be replayed in factorization order: swap = {2, 2, 2} turns (a, b, c) into
  // (c, b, a) and then (c, a, b).
  for (int k = 0; k < n; ++k)
    if (swap[k] != k)
      std::swap(x[k], x[swap[k]]);
  for (int i = 0; i < n; ++i)
  {
    const double* row = F + static_cast<long long>(i) * n;
    double s = x[i];
    for (int k = 0; k < i; ++k)
      s -= row[k] * x[k];
    x[i] = s;
  }
  for (int i = n - 1; i >= 0; --i)
  {
    const double* row = F + static_cast<long long>(i) * n;
    double s = x[i];
    for (int k = i + 1; k < n; ++k)
      s -= row[k] * x[k];
    x[i] = row[i] == 0.0 ? 0.0 : s / row[i];
  }
}

// Copies the 1-based matrix into a level of its own, with 0-based columns in ascending order
// within each row, and leaves the coarsening to the other overload.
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
    bool ascending = true;
    for (int k = 2; k <= length; ++k)
      ascending = ascending && index[k - 1] < index[k];
    // The test is strict, so a repeated column also takes the sorting path. Duplicates are kept as
    // separate entries: indices 3, 1, 3 become columns 0, 2, 2.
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
  // The level lives on the heap, so this pointer into it stays valid when the vector of levels
  // grows.
  fine->A = &fine->ownA;
  levels.clear();
  levels.push_back(std::move(fine));
  // Passing level 0's own matrix lets the other overload recognise it by address and keep the
  // level instead of clearing it.
  Build(threadCount, *levels[0]->A, wanted);
}

// A is referenced, not copied, so it must stay alive and in place as long as the hierarchy is
// used.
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
    // A level that shrinks too little is dropped: were shrink 0.8, 1000 rows followed by 900 would
    // end the loop. The current level then becomes the last one and needs no transfer matrices.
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
  // Sized for the finest level, which has the most rows, and before any Setup receives the
  // pointer, since a later Resize could move the array.
  smootherWork.Resize(2 * levels[0]->A->rows + 1);
  for (int l = 0; l < last; ++l)
    SetupSmoother(*levels[l]);
  // The last level is known just now: it gets either the dense solver or a smoother, and Cycle
  // chooses by coarseExact.
  coarseExact = levels[last]->A->rows <= options.denseRows;
  if (coarseExact)
    coarse.Factor(threads, *levels[last]->A);
  else
    SetupSmoother(*levels[last]);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Reuses the estimate left by Coarsen. It is 0 after plain aggregation and on a last level that
// was never coarsened; the power iteration is run here then.
void Hierarchy::SetupSmoother(Level& level)
{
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

// Entries of all levels relative to the finest: 1000, 200 and 50 give 1.25. An empty hierarchy or
// matrix gives 0 instead of a division by zero.
double Hierarchy::OperatorComplexity() const
{
  if (levels.empty() || Entries(0) == 0)
    return 0.0;
  double sum = 0.0;
  for (int l = 0; l < Levels(); ++l)
    sum += static_cast<double>(Entries(l));
  return sum / static_cast<double>(Entries(0));
}

// A finest matrix owned by the caller is not included, because its level's ownA stays empty.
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
    // Level 0 works on the caller's vectors in Apply, so it needs no b and x here.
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

// b is read again after x has been written, for the residual and the second smoothing, so the two
// must be different arrays.
void VCycle::Cycle(int l, const double* b, double* x)
{
  Hierarchy& H = *hierarchy;
  Hierarchy::Level& level = *H.levels[l];
  const RowMatrix& A = *level.A;
  const int n = A.rows;
  const int threads = H.threads;
  if (l == H.Levels() - 1)
  {
    if (H.coarseExact)
    {
      H.coarse.Solve(b, x);
    }
    else
    {
      // Without a dense factorization the last level gets both smoothing steps, with no correction
      // between them.
      level.SmoothFromZero(b, x);
      level.Smooth(b, x);
    }
    return;
  }
  // x holds no starting guess: the coarse vector xc is not cleared before the recursion, so this
  // step must not depend on its old contents.
  level.SmoothFromZero(b, x);
  double* residual = work[l]->residual.Data();
  {
    const int* start = A.Start();
    const int* column = A.Column();
    const double* value = A.Value();
    ForRows(Worth(threads, 3LL * A.Entries() + 2LL * n), threads, n, [=](int i) {
      residual[i] = b[i] - RowProduct(start, column, value, x, i);
    });
  }
  // The right-hand side and the result belong to the next level's work, so the recursion leaves
  // this level's residual and x alone.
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
  // Solves approximately for the error, A·e = residual, on the coarser level; the restricted
  // residual is the right-hand side.
  Cycle(l + 1, bc, xc);
  {
    const RowMatrix& P = level.P;
    const int* start = P.Start();
    const int* column = P.Column();
    const double* value = P.Value();
    // Adds the interpolated error to x, which keeps the part the first smoothing has already
    // found.
    ForRows(Worth(threads, 3LL * P.Entries() + 2LL * n), threads, n, [=](int i) {
      x[i] += RowProduct(start, column, value, xc, i);
    });
  }
  // Smooths from the corrected x to reduce the error that interpolation brings in.
  level.Smooth(b, x);
}
}
}
