// Setup of a smoothed-aggregation hierarchy on the 2D 5-point and 3D 7-point Poisson systems:
// the time of each piece (strength graph, aggregation, tentative prolongator, ρ(D⁻¹A), smoothing
// of the prolongator, transpose, A·P, R·(A·P)) summed over the levels, coarsening until a level
// has at most 1000 rows; then the levels, the operator complexity Σ nnz(A_l) / nnz(A_0), the grid
// complexity Σ n_l / n_0 and the memory of the operators (every P, R and coarse A) against the
// memory of A_0. Medians of `repeats` setups, 1 and 2 threads. Then the hierarchy as a
// preconditioner: the time of Hierarchy::Build, its memory (Hierarchy::Bytes: the coarse
// operators, P and R, the smoothers' vectors and the dense coarse factor) against that of A_0,
// and CG preconditioned by one V-cycle (Chebyshev smoothing of degree 2) on A·x = b, b = A·1,
// from x = 0 to ‖b − A·x‖ ≤ 1e-8·‖b‖: its steps and its time, medians of `repeats` solves on 1
// and 2 threads, and the sum of the build and solve times.
//
//   multigrid_setup_bench [--2d side] [--3d side] [--repeats k] [--theta θ] [--plain]
//
// Sides default to 1000 (2D) and 70 (3D); 0 leaves a problem out. θ, the strength threshold,
// defaults to 0; --plain keeps the tentative prolongator unsmoothed.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "Solver/Multigrid/Aggregation.h"
#include "Solver/Multigrid/Hierarchy.h"
#include "Solver/Multigrid/Prolongator.h"
#include "Solver/Multigrid/RowLoops.h"
#include "Solver/Multigrid/RowMatrix.h"
#include "Solver/Multigrid/SparseProduct.h"
#include "Solver/Multigrid/Strength.h"
#include "Usage.h"

using namespace kestrolin;
using namespace kestrolin::multigrid;

namespace
{
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The Poisson matrix on a side^dimension grid (5-point in 2D, 7-point in 3D), rows ascending.
void Poisson(int dimension, int side, RowMatrix& A)
{
  const int n = dimension == 2 ? side * side : side * side * side;
  A.Shape(n, n, static_cast<long long>(n) * (2 * dimension + 1));
  int* start = A.start.Data();
  int* column = A.column.Data();
  double* value = A.value.Data();
  const long long stride[3] = {1, side, static_cast<long long>(side) * side};
  int p = 0;
  start[0] = 0;
  for (int i = 0; i < n; ++i)
  {
    int coordinate[3] = {i % side, (i / side) % side, dimension == 3 ? i / (side * side) : 0};
    // Neighbours below i (descending axis), the diagonal, neighbours above (ascending axis).
    for (int axis = dimension - 1; axis >= 0; --axis)
      if (coordinate[axis] > 0)
      {
        column[p] = static_cast<int>(i - stride[axis]);
        value[p++] = -1.0;
      }
    column[p] = i;
    value[p++] = 2.0 * dimension;
    for (int axis = 0; axis < dimension; ++axis)
      if (coordinate[axis] + 1 < side)
      {
        column[p] = static_cast<int>(i + stride[axis]);
        value[p++] = -1.0;
      }
    start[i + 1] = p;
  }
}

long long Bytes(const RowMatrix& M)
{
  return M.Entries() * static_cast<long long>(sizeof(int) + sizeof(double)) +
         (M.rows + 1LL) * static_cast<long long>(sizeof(int));
}

enum Piece
{
  strength, aggregation, tentative, radius, smoothing, transpose, product, galerkin, pieces
};
const char* const pieceNames[pieces] = {"strength", "aggregate", "P0", "rho", "smooth P",
                                        "transpose", "A*P", "R*(AP)"};

struct Setup
{
  double time[pieces] = {};
  double total = 0.0;
  std::vector<int> rows;
  std::vector<long long> entries;
  long long hierarchyBytes = 0;
};

// One whole hierarchy from A, each piece timed.
Setup Build(int threads, const RowMatrix& fine, double theta, bool smooth)
{
  Setup setup;
  const Clock::time_point begin = Clock::now();
  std::vector<std::unique_ptr<RowMatrix>> levels;
  const RowMatrix* A = &fine;
  setup.rows.push_back(A->rows);
  setup.entries.push_back(A->Entries());
  while (A->rows > 1000)
  {
    RowMatrix S, P0, P, R, AP;
    Clock::time_point t = Clock::now();
    StrengthGraph(threads, A->View(), 1, theta, S);
    setup.time[strength] += Seconds(t);
    t = Clock::now();
    std::vector<int> aggregate(A->rows);
    const int count = Aggregate(S, aggregate.data());
    setup.time[aggregation] += Seconds(t);
    if (count == 0 || count >= A->rows)
      break;
    t = Clock::now();
    TentativeProlongator(A->rows, 1, aggregate.data(), count, smooth ? P0 : P);
    setup.time[tentative] += Seconds(t);
    if (smooth)
    {
      t = Clock::now();
      std::vector<double> d(A->rows);
      Diagonal(threads, *A, d.data());
      const double rho = SpectralRadius(threads, *A, d.data());
      setup.time[radius] += Seconds(t);
      t = Clock::now();
      SmoothProlongator(threads, *A, d.data(), ProlongatorDamping(rho), P0, P);
      setup.time[smoothing] += Seconds(t);
    }
    t = Clock::now();
    Transpose(threads, P, R);
    setup.time[transpose] += Seconds(t);
    t = Clock::now();
    Multiply(threads, *A, P, AP);
    setup.time[product] += Seconds(t);
    t = Clock::now();
    levels.push_back(std::make_unique<RowMatrix>());
    Multiply(threads, R, AP, *levels.back());
    setup.time[galerkin] += Seconds(t);
    setup.hierarchyBytes += Bytes(P) + Bytes(R) + Bytes(*levels.back());
    A = levels.back().get();
    setup.rows.push_back(A->rows);
    setup.entries.push_back(A->Entries());
  }
  setup.total = Seconds(begin);
  return setup;
}

// CG on A·x = b from x = 0 preconditioned by `cycle`, vector loops and products on `threads`
// threads; the number of steps to ‖r‖ ≤ 1e-8·‖b‖ (−1 when `limit` steps do not reach it).
int PreconditionedCG(int threads, const RowMatrix& A, VCycle& cycle, const double* b, double* x,
                     int limit)
{
  const int n = A.rows;
  std::vector<double> r(b, b + n), z(n), p(n), q(n), sums(SumBlocks(n) + 1);
  const int* start = A.Start();
  const int* column = A.Column();
  const double* value = A.Value();
  const bool rowsParallel = Worth(threads, 3LL * A.Entries());
  const bool vectorParallel = Worth(threads, 3LL * n);
  double* rp = r.data();
  double* zp = z.data();
  double* pp = p.data();
  double* qp = q.data();
  auto dot = [&](const double* u, const double* v) {
    return FixedOrderSum(threads, n, sums.data(), [=](int i) { return u[i] * v[i]; });
  };
  ForRows(vectorParallel, threads, n, [=](int i) { x[i] = 0.0; });
  const double target = 1e-8 * sqrt(dot(b, b));
  cycle.Apply(rp, zp);
  ForRows(vectorParallel, threads, n, [=](int i) { pp[i] = zp[i]; });
  double rz = dot(rp, zp);
  for (int step = 1; step <= limit; ++step)
  {
    ForRows(rowsParallel, threads, n, [=](int i) {
      double s = 0.0;
      for (int k = start[i]; k < start[i + 1]; ++k)
        s += value[k] * pp[column[k]];
      qp[i] = s;
    });
    const double alpha = rz / dot(pp, qp);
    ForRows(vectorParallel, threads, n, [=](int i) {
      x[i] += alpha * pp[i];
      rp[i] -= alpha * qp[i];
    });
    if (sqrt(dot(rp, rp)) <= target)
      return step;
    cycle.Apply(rp, zp);
    const double rzNext = dot(rp, zp);
    const double beta = rzNext / rz;
    rz = rzNext;
    ForRows(vectorParallel, threads, n, [=](int i) { pp[i] = zp[i] + beta * pp[i]; });
  }
  return -1;
}

void RunSolve(const RowMatrix& A, int repeats, double theta, bool smooth)
{
  const int n = A.rows;
  std::vector<double> b(n), x(n);
  for (int i = 0; i < n; ++i)
  {
    double s = 0.0;
    for (int p = A.Start()[i]; p < A.Start()[i + 1]; ++p)
      s += A.Value()[p];
    b[i] = s;
  }
  HierarchyOptions options;
  options.coarsening.theta = theta;
  options.coarsening.smooth = smooth;
  for (int threads : {1, 2})
  {
    std::vector<double> build, solve;
    int steps = 0, levels = 0;
    double complexity = 0.0, error = 0.0, memory = 0.0;
    for (int r = 0; r < repeats; ++r)
    {
      Hierarchy hierarchy;
      hierarchy.Build(threads, A, options);
      build.push_back(hierarchy.SetupSeconds());
      levels = hierarchy.Levels();
      complexity = hierarchy.OperatorComplexity();
      memory = static_cast<double>(hierarchy.Bytes()) / Bytes(A);
      VCycle cycle;
      cycle.Setup(hierarchy);
      const Clock::time_point t = Clock::now();
      steps = PreconditionedCG(threads, A, cycle, b.data(), x.data(), 200);
      solve.push_back(Seconds(t));
      error = 0.0;
      for (int i = 0; i < n; ++i)
        error = std::max(error, fabs(x[i] - 1.0));
    }
    printf("  %d thread%s: hierarchy %.3f s (%d levels, operator complexity %.3f, memory %.3f x A) "
           "| PCG %d steps %.3f s (%.4f s/step), max |x - 1| %.1e | total %.3f s\n",
           threads, threads == 1 ? " " : "s", Median(build), levels, complexity, memory, steps,
           Median(solve), steps > 0 ? Median(solve) / steps : 0.0, error,
           Median(build) + Median(solve));
  }
}

void Run(const char* name, int dimension, int side, int repeats, double theta, bool smooth)
{
  RowMatrix A;
  Poisson(dimension, side, A);
  printf("%s Poisson %d^%d: n = %d, nnz = %lld, theta = %g, %s aggregation\n", name, side,
         dimension, A.rows, A.Entries(), theta, smooth ? "smoothed" : "plain");
  for (int threads : {1, 2})
  {
    std::vector<Setup> setups;
    for (int r = 0; r < repeats; ++r)
      setups.push_back(Build(threads, A, theta, smooth));
    printf("  %d thread%s: setup %.3f s |", threads, threads == 1 ? " " : "s",
           Median([&] {
             std::vector<double> v;
             for (const Setup& s : setups) v.push_back(s.total);
             return v;
           }()));
    for (int piece = 0; piece < pieces; ++piece)
    {
      if (!smooth && (piece == radius || piece == smoothing))
        continue;
      std::vector<double> v;
      for (const Setup& s : setups)
        v.push_back(s.time[piece]);
      printf(" %s %.3f", pieceNames[piece], Median(v));
    }
    printf("\n");
  }
  const Setup s = Build(1, A, theta, smooth);
  double operatorComplexity = 0.0, gridComplexity = 0.0;
  printf("  levels:");
  for (size_t l = 0; l < s.rows.size(); ++l)
  {
    printf(" %d (%.1f/row)", s.rows[l], static_cast<double>(s.entries[l]) / s.rows[l]);
    operatorComplexity += static_cast<double>(s.entries[l]) / s.entries[0];
    gridComplexity += static_cast<double>(s.rows[l]) / s.rows[0];
  }
  printf("\n  operator complexity %.3f, grid complexity %.3f, P, R and coarse A %.2f x A\n",
         operatorComplexity, gridComplexity,
         static_cast<double>(s.hierarchyBytes) / Bytes(A));
  RunSolve(A, repeats, theta, smooth);
}
}

const char* const usage =
  "Usage: multigrid_setup_bench [--2d side] [--3d side] [--repeats k] [--theta θ] [--plain]\n"
  "Times the setup of a smoothed-aggregation hierarchy on the 2D 5-point and 3D 7-point Poisson\n"
  "systems piece by piece (medians, 1 and 2 threads), its levels, complexities and memory; then the\n"
  "hierarchy as the preconditioner of CG to 1e-8: build time, memory, steps and solve time.\n"
  "  --2d side      side of the 2D grid (default 1000; 0 leaves it out)\n"
  "  --3d side      side of the 3D grid (default 70; 0 leaves it out)\n"
  "  --repeats k    setups and solves per median (default 3)\n"
  "  --theta θ      strength threshold (default 0)\n"
  "  --plain        the tentative prolongator unsmoothed\n"
  "  -h, --help     this text\n";

int main(int argc, char** argv)
{
  bench::AnswerHelp(argc, argv, usage);
  int side2 = 1000, side3 = 70, repeats = 3;
  double theta = kDefaultStrength;
  bool smooth = true;
  for (int k = 1; k < argc; ++k)
  {
    if (strcmp(argv[k], "--2d") == 0 && k + 1 < argc)
      side2 = atoi(argv[++k]);
    else if (strcmp(argv[k], "--3d") == 0 && k + 1 < argc)
      side3 = atoi(argv[++k]);
    else if (strcmp(argv[k], "--repeats") == 0 && k + 1 < argc)
      repeats = std::max(1, atoi(argv[++k]));
    else if (strcmp(argv[k], "--theta") == 0 && k + 1 < argc)
      theta = atof(argv[++k]);
    else if (strcmp(argv[k], "--plain") == 0)
      smooth = false;
    else
    {
      fprintf(stderr, "usage: %s [--2d side] [--3d side] [--repeats k] [--theta θ] [--plain]\n",
              argv[0]);
      return 2;
    }
  }
  if (side2 > 0)
    Run("2D", 2, side2, repeats, theta, smooth);
  if (side3 > 0)
    Run("3D", 3, side3, repeats, theta, smooth);
  return 0;
}
