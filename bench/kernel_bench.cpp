// Times the conjugate-gradient kernels on generated 2D 5-point Poisson systems: one sparse
// product (ProductDot), one plain CG step and one Jacobi CG step, on 1 and 2 threads; and the
// same product with the static and the one-row dynamic schedule for comparison. The Jacobi step
// is timed twice, as the composed loop takes it (the update, then the preconditioner's z and z·r)
// and with the update, z and both sums fused in one loop, the two forms alternating so that
// both meet the same load on a shared machine.
//
//   kernel_bench [grid side ...]      default: 300 1000

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Solver/Kernels/Kernels.h"
#include "Solver/Preconditioners/JacobiPreconditioner.h"
#include "Usage.h"

using namespace kestrolin;

namespace
{
double Now()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

struct Timing
{
  double median, fastest; // milliseconds
};

// Median and fastest time of `work` over enough repetitions to fill about a second. On a shared
// machine the fastest run is the better estimate of the uncontended cost.
Timing Milliseconds(const std::function<void()>& work)
{
  work(); // warm up
  double start = Now();
  work();
  double once = Now() - start;
  int repetitions = std::max(5, std::min(200, static_cast<int>(1.0 / std::max(once, 1e-6))));
  std::vector<double> times;
  for (int k = 0; k < repetitions; ++k)
  {
    double begin = Now();
    work();
    times.push_back(Now() - begin);
  }
  std::sort(times.begin(), times.end());
  return {1e3 * times[times.size() / 2], 1e3 * times[0]};
}

// The 5-point Laplacian on a side × side grid, rows in ascending column order.
void Poisson(int side, CSRMatrix<double>& A)
{
  const int n = side * side;
  A.Resize(n, n);
  for (int row = 0; row < side; ++row)
    for (int column = 0; column < side; ++column)
    {
      const int i = row * side + column + 1;
      int neighbours[5], count = 0;
      if (row > 0)
        neighbours[count++] = i - side;
      if (column > 0)
        neighbours[count++] = i - 1;
      neighbours[count++] = i;
      if (column < side - 1)
        neighbours[count++] = i + 1;
      if (row < side - 1)
        neighbours[count++] = i + side;
      A.AllocateRow(i, count);
      for (int k = 0; k < count; ++k)
      {
        A.Indices(i)[k + 1] = neighbours[k];
        A.Values(i)[k + 1] = neighbours[k] == i ? 4.0 : -1.0;
      }
    }
}

void Fill(Vector<double>& v, double value)
{
  for (int i = 1; i <= v.Count(); ++i)
    v[i] = value;
}

// q ← A·p with the given schedule: the loop of ProductDot without its reduction.
void ProductStatic(int threads, int n, const CSRMatrix<double>& A, Vector<double>& q,
                   const Vector<double>& p)
{
  double* qv = q.View();
  const double* pv = p.View();
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int i = 1; i <= n; ++i)
  {
    double s = 0;
    for (int k = 1; k <= A.Length(i); ++k)
      s += pv[A.Indices(i)[k]] * A.Values(i)[k];
    qv[i] = s;
  }
}

void ProductDynamicOne(int threads, int n, const CSRMatrix<double>& A, Vector<double>& q,
                       const Vector<double>& p)
{
  double* qv = q.View();
  const double* pv = p.View();
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
  for (int i = 1; i <= n; ++i)
  {
    double s = 0;
    for (int k = 1; k <= A.Length(i); ++k)
      s += pv[A.Indices(i)[k]] * A.Values(i)[k];
    qv[i] = s;
  }
}

// A step in its composed and its fused form, on 1 and 2 threads: rounds of both forms in turn,
// each form's median and fastest over its rounds' medians, and their ratio.
void Compare(const char* name, const std::function<void(int)>& composed,
             const std::function<void(int)>& fused)
{
  const int rounds = 5;
  for (int threads : {1, 2})
  {
    std::vector<double> composedTimes, fusedTimes, composedBest, fusedBest;
    for (int k = 0; k < rounds; ++k)
    {
      const Timing c = Milliseconds([&] { composed(threads); });
      const Timing f = Milliseconds([&] { fused(threads); });
      composedTimes.push_back(c.median);
      fusedTimes.push_back(f.median);
      composedBest.push_back(c.fastest);
      fusedBest.push_back(f.fastest);
    }
    std::sort(composedTimes.begin(), composedTimes.end());
    std::sort(fusedTimes.begin(), fusedTimes.end());
    const double c = composedTimes[rounds / 2], f = fusedTimes[rounds / 2];
    const double cBest = *std::min_element(composedBest.begin(), composedBest.end());
    const double fBest = *std::min_element(fusedBest.begin(), fusedBest.end());
    printf("  %s, %i thread%s: composed %.3f (%.3f) ms, fused %.3f (%.3f) ms: composed/fused "
           "%.3f (fastest %.3f)\n",
           name, threads, threads == 1 ? "" : "s", c, cBest, f, fBest, c / f, cBest / fBest);
  }
}

void Run(int side)
{
  CSRMatrix<double> A;
  Poisson(side, A);
  const int n = side * side;
  Vector<double> x(n), b(n), d(n), r(n), z(n), p(n), q(n);
  Fill(x, 0.0);
  Fill(b, 1.0);
  Fill(d, 4.0);
  double rho = 0, sigma = 0;
  ResidualStartReversed(1, n, A, r, b, x, rho);
  DivideDot(1, n, z, r, d, sigma);
  for (int i = 1; i <= n; ++i)
    p[i] = z[i];
  printf("2D 5-point Poisson %d x %d = %d unknowns, %d stored entries\n", side, side, n,
         5 * n - 4 * side);
  printf("  %-28s %21s %21s\n", "ms: median (fastest)", "1 thread", "2 threads");
  auto row = [&](const char* name, const std::function<void(int)>& work) {
    Timing one = Milliseconds([&] { work(1); });
    Timing two = Milliseconds([&] { work(2); });
    printf("  %-28s %10.3f (%8.3f) %10.3f (%8.3f)\n", name, one.median, one.fastest, two.median,
           two.fastest);
  };
  row("ProductDot (guided)", [&](int threads) {
    double pq = 0;
    ProductDot(threads, n, A, q, p, pq);
  });
  row("product, static schedule", [&](int threads) { ProductStatic(threads, n, A, q, p); });
  row("product, dynamic chunk 1", [&](int threads) { ProductDynamicOne(threads, n, A, q, p); });
  // One step as ConjugateGradient runs it, with α and β held fixed so the vectors stay bounded.
  row("CG step", [&](int threads) {
    double pq = 0, rr = 0;
    ProductDot(threads, n, A, q, p, pq);
    UpdateSolutionReversed(threads, n, 1e-9, x, p, r, q, rr);
    UpdateDirectionPlus(threads, n, 0.5, p, r);
  });
  // The preconditioner set up for each thread count, as a solver of that many threads has it.
  JacobiPreconditioner jacobiOne, jacobiTwo;
  jacobiOne.Setup(A, 1, false);
  jacobiTwo.Setup(A, 2, false);
  auto jacobi = [&](int threads) -> Preconditioner& {
    return threads == 1 ? jacobiOne : jacobiTwo;
  };
  const std::function<void(int)> composed = [&](int threads) {
    Preconditioner& M = jacobi(threads);
    double pq = 0, rr = 0;
    ProductDot(threads, n, A, q, p, pq);
    UpdateSolutionReversed(threads, n, 1e-9, x, p, r, q, rr);
    M.ApplyDot(threads, r, z);
    UpdateDirectionPlus(threads, n, 0.5, p, z);
  };
  const std::function<void(int)> fused = [&](int threads) {
    double pq = 0, rr = 0, rz = 0;
    ProductDot(threads, n, A, q, p, pq);
    UpdateSolutionReversedJacobi(threads, n, 1e-9, x, p, r, q, z, d, rr, rz);
    UpdateDirectionPlus(threads, n, 0.5, p, z);
  };
  Compare("CG + Jacobi step", composed, fused);
  CSRMatrix<double> At;
  Poisson(side, At);
  Vector<double> rt(n), pt(n), qt(n), zt(n);
  Fill(rt, 1.0);
  Fill(pt, 0.0);
  const std::function<void(int)> bicgComposed = [&](int threads) {
    Preconditioner& M = jacobi(threads);
    double ptq = 0, rr = 0, rtz = 0;
    ProductPairDot(threads, n, A, At, q, p, qt, pt, ptq);
    BicgUpdateNorm(threads, n, 1e-9, x, p, r, q, rt, qt, rr);
    M.Apply(r, z);
    M.ApplyTranspose(rt, zt);
    Dot(threads, n, z, rt, rtz);
    BicgDirection(threads, n, 0.5, p, z, pt, zt);
  };
  const std::function<void(int)> bicgFused = [&](int threads) {
    double ptq = 0, rr = 0, rtz = 0;
    ProductPairDot(threads, n, A, At, q, p, qt, pt, ptq);
    BicgUpdateJacobi(threads, n, 1e-9, x, p, r, q, rt, qt, z, d, zt, rtz, rr);
    BicgDirection(threads, n, 0.5, p, z, pt, zt);
  };
  Compare("BiCG + Jacobi step", bicgComposed, bicgFused);
  // The factorized approximate inverse's z = Gᵀ·(G·r) and z·r, with G and Gᵀ of A's pattern: the
  // second product and the sum in two passes, or fused.
  const std::function<void(int)> inverseComposed = [&](int threads) {
    double zr = 0;
    Product(threads, n, A, q, r);
    Product(threads, n, At, z, q);
    Dot(threads, n, z, r, zr);
  };
  const std::function<void(int)> inverseFused = [&](int threads) {
    double zr = 0;
    Product(threads, n, A, q, r);
    ProductDotStatic(threads, n, At, z, q, r, zr);
  };
  Compare("approximate inverse z, z.r", inverseComposed, inverseFused);
}
}

const char* const usage =
  "Usage: kernel_bench [grid side ...]\n"
  "Times the conjugate-gradient kernels on 2D 5-point Poisson systems: one sparse product, one\n"
  "plain CG step and one Jacobi CG step on 1 and 2 threads, and the product with the static and\n"
  "the one-row dynamic schedule. The Jacobi step runs composed (the update, then the\n"
  "preconditioner) and fused (one loop), alternating, with the ratio of their times.\n"
  "  grid side    sides of the grids (default: 300 1000)\n"
  "  -h, --help   this text\n";

int main(int argc, char** argv)
{
  bench::AnswerHelp(argc, argv, usage);
  std::vector<int> sides;
  for (int k = 1; k < argc; ++k)
    sides.push_back(bench::PositiveArgument(argv[k], usage));
  if (sides.empty())
    sides = {300, 1000};
  for (int side : sides)
    Run(side);
  return 0;
}
