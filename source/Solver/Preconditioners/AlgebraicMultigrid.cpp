/*
 * Turns the solver's parameters into options for a multigrid hierarchy, builds the hierarchy and
 * its V-cycle on a matrix and logs the result. The symmetry flag decides both the coarsening and
 * the smoother. Setup must run before SetupTranspose, which reads the stored settings and the
 * finest operator of the hierarchy and adds a second hierarchy and cycle for unsymmetric matrices.
 */
#include "Solver/Preconditioners/AlgebraicMultigrid.h"

#include <math.h>

#include <algorithm>

#include "Basic/Exception.h"
#include "Basic/Log.h"
#include "Basic/Trace.h"
#include "Solver/Direct/Symmetry.h"
#include "Solver/Multigrid/SparseProduct.h"

namespace kestrolin
{
// Values out of range fall back instead of failing: level 0 gives degree 1 and level 1 gives 2, a
// threshold of 0 or below gives 0.02, and a block size below 1 gives 1.
MultigridSettings MultigridSettings::From(int level, double threshold, int blockSize,
                                          bool symmetric)
{
  MultigridSettings settings;
  settings.degree = level < 1 ? 1 : level + 1;
  settings.theta = threshold > 0.0 ? threshold : kDefaultStrength;
  settings.blockSize = blockSize < 1 ? 1 : blockSize;
  settings.symmetric = symmetric;
  return settings;
}

bool SymmetricForMultigrid(const CSRMatrix<double>& A, int threads)
{
  Asymmetry found;
  return IsSymmetric(A, kSymmetryTolerance, threads, found);
}

namespace
{
// The coarsest level may have this many rows whatever the size of A.
constexpr int kFewestCoarseRows = 50;

void LogHierarchy(const multigrid::Hierarchy& H, const MultigridSettings& settings, int blockSize)
{
  Log(1, "AlgebraicMultigrid:");
  if (settings.symmetric)
    Log(1, "-Method:     smoothed aggregation, Chebyshev smoothing of degree %i", settings.degree);
  else
    Log(1, "-Method:     plain aggregation, block Gauss-Seidel smoothing, %i sweep%s",
        settings.degree, settings.degree == 1 ? "" : "s");
  Log(1, "-Strength:   threshold %g, block size %i", settings.theta, blockSize);
  Log(1, "-Level           Rows       Nonzeros  Per row");
  // Summed over the levels for the grid complexity: levels of 1000, 200 and 50 rows give 1250 /
  // 1000 = 1.25.
  double rows = 0.0;
  for (int l = 0; l < H.Levels(); ++l)
  {
    rows += H.Rows(l);
    Log(1, "-%5i  %13i  %13lli  %7.2f", l, H.Rows(l), H.Entries(l),
        H.Rows(l) == 0 ? 0.0 : static_cast<double>(H.Entries(l)) / H.Rows(l));
  }
  const int last = H.Levels() - 1;
  if (!H.CoarseExact())
    Log(1, "-Coarsest:   smoothed (coarsening stalled at %i rows)", H.Rows(last));
  else
    Log(1, "-Coarsest:   dense %s of %i rows", H.CoarseSolver().Method() ==
        multigrid::DenseSolver::cholesky ? "Cholesky" : "LU", H.Rows(last));
  Log(1, "-Complexity: operator %.3f, grid %.3f", H.OperatorComplexity(),
      H.Rows(0) == 0 ? 0.0 : rows / H.Rows(0));
  // The matrix as the levels store it: 12 bytes an entry and 4 a row.
  const double matrixBytes = 12.0 * static_cast<double>(H.Entries(0)) + 4.0 * (H.Rows(0) + 1);
  Log(1, "-Memory:     %.1f MB, %.2f x the matrix (its copy included)",
      static_cast<double>(H.Bytes()) / 1e6,
      matrixBytes == 0.0 ? 0.0 : static_cast<double>(H.Bytes()) / matrixBytes);
  Log(1, "-Setup:      %.3f s", H.SetupSeconds());
}
}

void AlgebraicMultigrid::Setup(int threads, const CSRMatrix<double>& A,
                               const MultigridSettings& wanted)
{
  try
  {
    settings = wanted;
    int blockSize = settings.blockSize;
    // Nodes must fill the matrix exactly: 10 rows with blocks of 3 leave one over, so the block
    // size drops to 1. Only the local value changes, the stored settings keep the wanted one.
    if (blockSize > 1 && A.Rows() % blockSize != 0)
    {
      Log(1,
          "-[Warning] AlgebraicMultigrid: %i rows are not a whole number of nodes of %i unknowns; "
          "the unknowns are aggregated one by one",
          A.Rows(), blockSize);
      blockSize = 1;
    }
    multigrid::HierarchyOptions options;
    options.coarsening.blockSize = blockSize;
    options.coarsening.theta = settings.theta;
    options.coarsening.smooth = settings.symmetric;
    options.smoother =
      settings.symmetric ? multigrid::SmootherKind::chebyshev : multigrid::SmootherKind::gaussSeidel;
    options.degree = settings.degree;
    // The coarsest level's dense solve costs about c² per cycle for c rows: at most the cost of
    // a product with A keeps it from dominating a cycle on small systems.
    long long entries = 0;
    for (int i = 1; i <= A.Rows(); ++i)
      entries += A.Length(i);
    // The square root is capped by the default and then raised to the minimum: 900 entries give
    // 30, which becomes 50.
    options.coarseRows = std::max(kFewestCoarseRows,
                                  std::min(options.coarseRows, static_cast<int>(sqrt(entries))));
    hierarchy.Build(threads, A, options);
    // The cycle is set up from the hierarchy, so the build must come first.
    cycle.Setup(hierarchy);
    LogHierarchy(hierarchy, settings, blockSize);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}

void AlgebraicMultigrid::SetupTranspose()
{
  // The symmetric V-cycle is its own transpose, and ApplyTranspose then uses the ordinary cycle.
  if (settings.symmetric)
    return;
  try
  {
    // Transposes the hierarchy's own finest operator, so the caller's matrix is not needed again.
    // Each of the three steps takes the result of the one before.
    multigrid::Transpose(hierarchy.Threads(), hierarchy.Operator(0), transposedFine);
    transposedHierarchy.BuildTransposed(hierarchy, transposedFine);
    transposedCycle.Setup(transposedHierarchy);
  }
  catch (Exception&)
  {
    RETHROW();
  }
}
}
