// Multifrontal factorization: analyse, factorize and solve times (medians of the runs), the
// factors' entries nnz(L+U) (or of L and D), the fronts, and the relative residual of the solve,
// on METIS-ordered systems for 1 and 2 threads.
//
//   multifrontal_bench [system ...] [--kinds lu,ldlt] [--threads 1,2] [--runs 3] [--analyse]
//                      [--cpu]
//
// A system is p2:K (2D 5-point Poisson, K² unknowns), p3:K (3D 7-point Poisson, K³) or cd:K (2D
// upwinded convection–diffusion, nonsymmetric, K²). Without systems: p2:1000 cd:1000 p3:40; LDLᵀ
// runs on the symmetric ones only. --analyse: the analysis only (its time and figures).

#include <math.h>
#include <metis.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Solver/Multifrontal/MultifrontalFactorization.h"
#include "Usage.h"

using namespace kestrolin;

namespace
{
// Wall-clock seconds, or with --cpu the calling thread's CPU seconds (for 1 thread on a shared
// machine, where other processes' load would blur wall-clock figures).
bool cpuTime = false;

// Only differences between two calls mean anything, since both clocks count from an arbitrary
// origin. A phase is timed by subtracting the value taken just before it.
double Now()
{
  // This clock leaves out work done on other threads, so with 2 threads it shows the caller's
  // share and not the elapsed time.
  if (cpuTime)
  {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
  }
  // The steady clock is never set back, so a change of the system time during a run cannot distort
  // a difference.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A square matrix in compressed rows, 0-based: the entries of row i are at start[i] up to but not
// including start[i + 1] in column and value. The symmetric flag decides whether main runs LDLᵀ on
// it.
struct System
{
  std::string name;
  bool symmetric = true;
  int n = 0;
  std::vector<int> start, column;
  std::vector<double> value;
  // Built from pointers into the vectors, so the System must stay alive and unchanged while the
  // view is in use.
  SparseRows View() const { return SparseRows{n, start.data(), column.data(), value.data()}; }
};

// Grid operator on k^dimensions points, rows in METIS nested-dissection order.
System Stencil(const std::string& name, int k, int dimensions, double centre, const double* minus,
               const double* plus)
{
  System system;
  system.name = name;
  // The coordinate of point i along axis d is (i / stride[d]) % k. With k = 10 in 3D the strides
  // are 1, 10 and 100, and point 234 has the coordinates 4, 3 and 2.
  long n = 1, stride[3] = {1, 1, 1};
  for (int d = 0; d < dimensions; ++d)
  {
    stride[d] = n;
    n *= k;
  }
  system.n = static_cast<int>(n);
  // The graph for METIS (no diagonal).
  std::vector<idx_t> graphStart{0}, graph;
  for (long i = 0; i < n; ++i)
  {
    // Neighbours outside the grid are left out. Each edge is entered from both of its ends, which
    // gives METIS the symmetric adjacency it requires.
    for (int d = 0; d < dimensions; ++d)
    {
      const long position = (i / stride[d]) % k;
      if (position > 0)
        graph.push_back(static_cast<idx_t>(i - stride[d]));
      if (position < k - 1)
        graph.push_back(static_cast<idx_t>(i + stride[d]));
    }
    graphStart.push_back(static_cast<idx_t>(graph.size()));
  }
  idx_t count = static_cast<idx_t>(n);
  std::vector<idx_t> order(n), inverse(n);
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  // With the default 0-based numbering, order[r] is the grid point placed in row r, and inverse[i]
  // is the row of grid point i. The loop below needs both: one to find the point of a row, the
  // other to renumber its neighbours.
  METIS_NodeND(&count, graphStart.data(), graph.data(), nullptr, options, order.data(),
               inverse.data());
  system.start.push_back(0);
  std::vector<std::pair<int, double>> row;
  for (long r = 0; r < n; ++r)
  {
    const long i = order[r];
    row.clear();
    // The diagonal stays at centre even at the border, where neighbours are missing, so the border
    // rows have a positive sum when the full stencil sums to zero.
    row.push_back({static_cast<int>(r), centre});
    for (int d = 0; d < dimensions; ++d)
    {
      const long position = (i / stride[d]) % k;
      if (position > 0)
        row.push_back({inverse[i - stride[d]], minus[d]});
      if (position < k - 1)
        row.push_back({inverse[i + stride[d]], plus[d]});
    }
    // Renumbering scatters the neighbours, so the columns must be sorted again to ascend within
    // the row. They are distinct, so the values never decide the order.
    std::sort(row.begin(), row.end());
    for (auto& entry : row)
    {
      system.column.push_back(entry.first);
      system.value.push_back(entry.second);
    }
    system.start.push_back(static_cast<int>(system.column.size()));
  }
  return system;
}

// The text before the colon picks the operator and the number after it is the side of the grid. An
// unknown type or a missing colon ends the program.
System Make(const std::string& name)
{
  const size_t colon = name.find(':');
  if (colon == std::string::npos)
  {
    fprintf(stderr, "unknown system %s\n", name.c_str());
    exit(1);
  }
  const std::string type = name.substr(0, colon);
  const int k = atoi(name.c_str() + colon + 1);
  const double off[3] = {-1.0, -1.0, -1.0};
  if (type == "p2")
    return Stencil(name, k, 2, 4.0, off, off);
  if (type == "p3")
    return Stencil(name, k, 3, 6.0, off, off);
  if (type == "cd")
  {
    // The convection terms are added to the minus side and to the diagonal alone, which makes the
    // matrix nonsymmetric but keeps interior rows summing to zero. For k = 100: 4.4 − 1.3 − 1.1 −
    // 1 − 1 = 0.
    const double minus[2] = {-1.0 - 30.0 / k, -1.0 - 10.0 / k}, plus[2] = {-1.0, -1.0};
    System system = Stencil(name, k, 2, 4.0 + 40.0 / k, minus, plus);
    system.symmetric = false;
    return system;
  }
  fprintf(stderr, "unknown system %s\n", name.c_str());
  exit(1);
}

// ‖b − A·x‖ / ‖b‖ in the 2-norm, computed from the matrix itself and not from the factors. b must
// not be zero; main's has entries from 1 to 7.
double RelativeResidual(const System& A, const std::vector<double>& x, const std::vector<double>& b)
{
  double r2 = 0, b2 = 0;
  for (int i = 0; i < A.n; ++i)
  {
    double s = b[i];
    for (int p = A.start[i]; p < A.start[i + 1]; ++p)
      s -= A.value[p] * x[A.column[p]];
    r2 += s * s;
    b2 += b[i] * b[i];
  }
  return sqrt(r2 / b2);
}

// Sorts its own copy, so the caller's order is kept. For an even count it returns the upper of the
// two middle values: 3 for 1, 2, 3, 4.
double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Reads integers separated by commas: "1,2" gives 1 and 2. An item that is not a number, or is
// empty before a comma, gives 0; a trailing comma adds nothing.
std::vector<int> ParseList(const char* text)
{
  std::vector<int> list;
  for (const char* p = text; *p;)
  {
    list.push_back(atoi(p));
    while (*p && *p != ',')
      ++p;
    if (*p == ',')
      ++p;
  }
  return list;
}
}

const char* const usage =
  "Usage: multifrontal_bench [system ...] [--kinds lu,ldlt] [--threads 1,2] [--runs 3] [--analyse]\n"
  "                          [--cpu]\n"
  "Times the multifrontal factorization on METIS-ordered systems: analyse, factorize and solve\n"
  "(medians of the runs), the factors' entries, the fronts, the Gflop and the relative residual.\n"
  "  system           p2:K (2D 5-point Poisson, K^2 unknowns), p3:K (3D 7-point Poisson, K^3) or\n"
  "                   cd:K (2D convection-diffusion, nonsymmetric, K^2); default: p2:1000 cd:1000\n"
  "                   p3:40\n"
  "  --kinds LIST     lu, ldlt or both (default lu,ldlt; LDLT on the symmetric systems only)\n"
  "  --threads LIST   thread counts (default 1,2)\n"
  "  --runs N         runs per median (default 3)\n"
  "  --analyse        the analysis only (its time and figures)\n"
  "  --cpu            the calling thread's CPU seconds instead of wall-clock seconds\n"
  "  -h, --help       this text\n";

int main(int argc, char** argv)
{
  bench::AnswerHelp(argc, argv, usage);
  std::vector<std::string> names;
  std::vector<int> threadCounts{1, 2};
  bool lu = true, ldlt = true, analyseOnly = false;
  int runs = 3;
  for (int a = 1; a < argc; ++a)
  {
    // An option that takes a value is recognised only when another argument follows. Anything
    // unrecognised becomes a system name, which Make rejects if it has no known type.
    if (!strcmp(argv[a], "--threads") && a + 1 < argc)
      threadCounts = ParseList(argv[++a]);
    else if (!strcmp(argv[a], "--cpu"))
      cpuTime = true;
    else if (!strcmp(argv[a], "--analyse"))
      analyseOnly = true;
    else if (!strcmp(argv[a], "--runs") && a + 1 < argc)
      runs = atoi(argv[++a]);
    else if (!strcmp(argv[a], "--kinds") && a + 1 < argc)
    {
      const std::string kinds = argv[++a];
      // A substring test is enough, because "ldlt" does not contain "lu".
      lu = kinds.find("lu") != std::string::npos;
      ldlt = kinds.find("ldlt") != std::string::npos;
    }
    else
      names.push_back(argv[a]);
  }
  if (names.empty())
    names = {"p2:1000", "cd:1000", "p3:40"};
  printf("%-9s %-5s %3s %10s %10s %10s %9s %12s %8s %10s\n", "system", "kind", "thr", "analyse",
         "factorize", "solve", "fronts", "nnz(L+U)", "Gflop", "residual");
  for (const std::string& name : names)
  {
    // Built and ordered once per system, outside the timed phases, so the METIS time is in none of
    // the figures.
    const System A = Make(name);
    std::vector<double> b(A.n), x(A.n);
    for (int i = 0; i < A.n; ++i)
      b[i] = 1.0 + (i % 7);
    for (FrontalKind kind : {FrontalKind::LU, FrontalKind::LDLT})
    {
      if ((kind == FrontalKind::LU && !lu) ||
          (kind == FrontalKind::LDLT && (!ldlt || !A.symmetric)))
        continue;
      for (int threads : threadCounts)
      {
        std::vector<double> analyse, factorize, solve;
        double residual = 0.0;
        FrontalStatistics statistics;
        for (int run = 0; run < runs; ++run)
        {
          // A new object for each run, so that no run can reuse the analysis or factors of the one
          // before.
          MultifrontalFactorization factorization(kind);
          auto start = Now();
          factorization.Analyse(A.View(), nullptr, threads);
          analyse.push_back(Now() - start);
          statistics = factorization.Statistics();
          if (analyseOnly)
          {
            // Zeros keep the medians below defined when only the analysis runs; the table then
            // shows 0 for both phases and for the residual.
            factorize.push_back(0.0);
            solve.push_back(0.0);
            continue;
          }
          start = Now();
          factorization.Factorize(A.View(), 1e-14, threads);
          factorize.push_back(Now() - start);
          start = Now();
          factorization.Solve(b.data(), x.data(), threads);
          solve.push_back(Now() - start);
          // Computed after the solve time is taken. The residual printed is that of the last run,
          // not a median.
          residual = RelativeResidual(A, x, b);
          statistics = factorization.Statistics();
        }
        // Each phase has its own median, so the three times in a row may come from different runs.
        // The Gflop column is a count of operations in billions, not a rate.
        printf("%-9s %-5s %3d %10.3f %10.3f %10.3f %9d %12lld %8.2f %10.2e\n", name.c_str(),
               kind == FrontalKind::LU ? "LU" : "LDLT", threads, Median(analyse),
               Median(factorize), Median(solve), statistics.supernodes, statistics.factorEntries,
               statistics.flops * 1e-9, residual);
        // Shows each row as soon as it is finished, even when the output goes to a pipe or a file.
        fflush(stdout);
      }
    }
  }
  return 0;
}
