// Times the dense front kernels (LU with restricted partial pivoting, Bunch–Kaufman LDLᵀ) on
// random m×m fronts with k = m/4 and k = m/2 fully summed columns, on 1 and 2 threads, in GFlop/s
// of the fastest run, with the AVX-512 tiles and with the AVX2/FMA ones as far as the processor has
// them (else with SSE2). Built with OpenBLAS, it also times OpenBLAS's dgemm on the shape of the
// front's Schur update, F22 (m−k × m−k) −= L21 (m−k × k)·U12 (k × m−k).
//
//   front_kernel_bench [m ...]      default: 64 256 1024 2048

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "Solver/Multifrontal/FrontKernels.h"
#include "Usage.h"

#ifdef KESTROLIN_OPENBLAS
extern "C" void dgemm_(const char* transa, const char* transb, const int* m, const int* n,
                       const int* k, const double* alpha, const double* a, const int* lda,
                       const double* b, const int* ldb, const double* beta, double* c,
                       const int* ldc);
extern "C" void openblas_set_num_threads(int threads);
#endif

using namespace kestrolin;

namespace
{
double Now()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// Fastest time in seconds of `work` over enough repetitions to fill about half a second (at least
// three); `prepare` runs untimed before each. On a shared machine the fastest run is the better
// estimate of the uncontended cost.
double Fastest(const std::function<void()>& prepare, const std::function<void()>& work)
{
  double fastest = 1e30, total = 0.0;
  for (int repetition = 0; repetition < 200 && (repetition < 3 || total < 0.5); ++repetition)
  {
    prepare();
    const double begin = Now();
    work();
    const double elapsed = Now() - begin;
    fastest = std::min(fastest, elapsed);
    total += elapsed;
  }
  return fastest;
}

// Floating-point operations of the kernels: per pivot column j, n = m − j − 1 divisions and the
// update of the n×n trailing block (LU), of its lower triangle (LDLᵀ).
double LUFlops(double m, int k)
{
  double flops = 0.0;
  for (int j = 0; j < k; ++j)
  {
    const double n = m - j - 1;
    flops += n + 2.0 * n * n;
  }
  return flops;
}

double LDLTFlops(double m, int k)
{
  double flops = 0.0;
  for (int j = 0; j < k; ++j)
  {
    const double n = m - j - 1;
    flops += n + n * (n + 1);
  }
  return flops;
}
}

const char* const usage =
  "Usage: front_kernel_bench [m ...]\n"
  "Times the dense front kernels (LU with restricted partial pivoting, Bunch-Kaufman LDLT) on\n"
  "random m x m fronts with m/4 and m/2 fully summed columns, 1 and 2 threads, in GFlop/s of the\n"
  "fastest run, on each vector instruction set the processor has (and OpenBLAS's dgemm on the\n"
  "Schur update when built with it).\n"
  "  m            front sizes (default: 64 256 1024 2048)\n"
  "  -h, --help   this text\n";

int main(int argc, char** argv)
{
  bench::AnswerHelp(argc, argv, usage);
  std::vector<int> sizes;
  for (int a = 1; a < argc; ++a)
    sizes.push_back(bench::PositiveArgument(argv[a], usage));
  if (sizes.empty())
    sizes = {64, 256, 1024, 2048};
  // The vector instructions timed.
  struct Path
  {
    bool fma, avx512;
    const char* name;
  };
  std::vector<Path> paths;
  if (frontKernelsFma && frontKernelsAvx512)
    paths.push_back({true, true, "AVX-512"});
  if (frontKernelsFma)
    paths.push_back({true, false, "AVX2/FMA"});
  else
    paths.push_back({false, false, "SSE2"});
  printf("%6s %6s %8s %9s %10s %10s %10s\n", "m", "k", "threads", "tiles", "LU", "LDLT", "dgemm");
  for (int m : sizes)
  {
    std::mt19937 random(m);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> original(static_cast<size_t>(m) * m), symmetric(original.size());
    for (double& x : original)
      x = uniform(random);
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i)
        symmetric[i + static_cast<size_t>(j) * m] =
            original[std::max(i, j) + static_cast<size_t>(std::min(i, j)) * m];
    std::vector<double> F(original.size());
    std::vector<int> order(m), pivotSize(m);
    for (int k : {m / 4, m / 2})
      for (int threads : {1, 2})
        for (const Path& path : paths)
        {
          frontKernelsFma = path.fma;
          frontKernelsAvx512 = path.avx512;
          FrontPivots counts;
          const double lu = Fastest([&] { F = original; }, [&] {
            FactorFrontLU(F.data(), m, k, 1e-12, order.data(), counts, threads);
          });
          const double ldlt = Fastest([&] { F = symmetric; }, [&] {
            FactorFrontLDLT(F.data(), m, k, 1e-12, order.data(), pivotSize.data(), counts, threads);
          });
          printf("%6d %6d %8d %9s %10.2f %10.2f", m, k, threads, path.name,
                 LUFlops(m, k) / lu * 1e-9, LDLTFlops(m, k) / ldlt * 1e-9);
#ifdef KESTROLIN_OPENBLAS
          if (&path == &paths.front())
          {
            openblas_set_num_threads(threads);
            const int n = m - k;
            const double minusOne = -1.0, one = 1.0;
            const double gemm = Fastest([&] { F = original; }, [&] {
              double* U12 = F.data() + static_cast<size_t>(k) * m;
              dgemm_("N", "N", &n, &n, &k, &minusOne, F.data() + k, &m, U12, &m, &one, U12 + k, &m);
            });
            printf(" %10.2f", 2.0 * n * n * k / gemm * 1e-9);
          }
#endif
          printf("\n");
          fflush(stdout);
        }
  }
  printf("GFlop/s of the fastest run; LU counts 2n² and LDLT n(n+1) per pivot (n = m − j − 1).\n");
  return 0;
}
