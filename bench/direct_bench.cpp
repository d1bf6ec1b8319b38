// Direct solvers: ordering (the one the server gives the type — METIS nested dissection for
// Cholesky and LDLᵀ, the pivoting solvers' cost-chosen one for LU — and the reordered copy,
// computed once per system and ordering: both are deterministic), analysis, numeric and solve times (medians of the runs), nnz(L) and the
// solver's tracked memory peak for Cholesky, LDLᵀ and LU, with the relative residual of the
// reordered system as a check and a checksum of the bits of the solution (equal checksums:
// bit-identical answers); the pivoting LU and LDLᵀ on the system as given, as they order it
// themselves (their ordering is in the analysis); and the process's peak resident memory.
//
//   direct_bench [system ...] [--solvers chol,ldlt,lu,plu,pldlt] [--threads 1,2] [--runs 3]
//
// A system is p2:K (2D 5-point Poisson, K² unknowns), p3:K (3D 7-point Poisson, K³), cd:K (2D
// upwinded convection–diffusion, nonsymmetric, K²) or a Matrix Market path. Without systems:
// p2:300 p2:1000 p3:40 with Cholesky and LDLᵀ, cd:1000 with LU; bcsstk13 with all three.

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string.h>
#include <string>
#include <vector>

#include "Basic/Log.h"
#include "Basic/Memory.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "Grids.h"
#include "Solver/Direct/DirectSolver.h"
#include "Solver/Direct/PivotingSolver.h"
#include "Solver/Multifrontal/MultifrontalFactorization.h"
#include "Solver/Ordering/Reordering.h"
#include "Usage.h"

using namespace kestrolin;

namespace
{
double Seconds(std::chrono::steady_clock::time_point since)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double RelativeResidual(const CSRMatrix<double>& A, const Vector<double>& x, const Vector<double>& b)
{
  double r2 = 0, b2 = 0;
  for (int i = 1; i <= A.Rows(); ++i)
  {
    double s = b[i];
    for (int k = 1; k <= A.Length(i); ++k)
      s -= A.Values(i)[k] * x[A.Indices(i)[k]];
    r2 += s * s;
    b2 += b[i] * b[i];
  }
  return sqrt(r2 / b2);
}

struct Times
{
  double symbolic, numeric, solve, residual;
  long long nnz;
  unsigned long long checksum;
  double memory; // tracked heap peak of the solver's analysis, factorization and solve, bytes
  bool refused;  // the solver refused the matrix (LDLT: not symmetric)
};

// FNV-1a over the bits of `count` doubles.
void Hash(unsigned long long& hash, const double* values, int count)
{
  for (int k = 0; k < count; ++k)
  {
    unsigned long long bits;
    memcpy(&bits, &values[k], sizeof bits);
    hash = (hash ^ bits) * 1099511628211ull;
  }
}

// What the measurement builds for a direct solver that works on the order it is given, and for
// the pivoting solvers.
template <class Policy>
struct Direct
{
  using Solver = DirectSolver<Policy>;
  static DirectFactors* Arguments() { return nullptr; }
};

struct PivotingLUPolicy
{
  using Solver = PivotingSolver;
  static FrontalKind Arguments() { return FrontalKind::LU; }
};

struct PivotingLDLTPolicy
{
  using Solver = PivotingSolver;
  static FrontalKind Arguments() { return FrontalKind::LDLT; }
};

// The process's peak resident memory, bytes.
double PeakResidentBytes()
{
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return 1024.0 * static_cast<double>(usage.ru_maxrss);
}

// One analysis, factorization and solve of the reordered matrix through the direct solver,
// as the server runs them (the solver's own analysis of the fronts; the pivoting solvers' matching
// and ordering besides).
template <class Policy>
Times MeasureWith(const CSRMatrix<double>& reordered, int threads)
{
  const int n = reordered.Rows();
  CSRMatrix<double> A(n, n);
  for (int i = 1; i <= n; ++i)
  {
    A.AllocateRow(i, reordered.Length(i));
    memcpy(A.Indices(i) + 1, reordered.Indices(i) + 1, reordered.Length(i) * sizeof(int));
    memcpy(A.Values(i) + 1, reordered.Values(i) + 1, reordered.Length(i) * sizeof(double));
  }
  Vector<double> b(n), x(n), rhs(n);
  Vector<bool> fixed(n);
  for (int i = 1; i <= n; ++i)
  {
    b[i] = rhs[i] = 1.0 + (i % 7);
    x[i] = 0.0;
    fixed[i] = false;
  }
  const uint64_t held = Memory::allocated.load();
  Memory::peak.store(held);
  constexpr bool pivoting = std::is_same<Policy, PivotingLUPolicy>::value ||
                            std::is_same<Policy, PivotingLDLTPolicy>::value;
  typename Policy::Solver solver(A, x, rhs, fixed, threads, Policy::Arguments());
  auto start = std::chrono::steady_clock::now();
  if (!solver.Analyse())
    return Times{Seconds(start), 0.0, 0.0, 0.0, 0, 0, 0.0, true};
  const double symbolic = Seconds(start);
  start = std::chrono::steady_clock::now();
  solver.Factorize();
  const double numeric = Seconds(start);
  start = std::chrono::steady_clock::now();
  solver.PrepareRightHandSide();
  solver.Calculate();
  const double solve = Seconds(start);
  long long nnz = 0;
  if constexpr (pivoting)
    nnz = solver.Statistics().columnEntries;
  else if (solver.Factors().fronts)
    nnz = solver.Factors().fronts->Statistics().columnEntries;
  unsigned long long hash = 14695981039346656037ull;
  Hash(hash, x.View() + 1, n);
  const double memory = static_cast<double>(Memory::peak.load() - held);
  return {symbolic, numeric, solve, RelativeResidual(reordered, x, b), nnz, hash, memory, false};
}

Times Measure(const CSRMatrix<double>& reordered, int type, int threads)
{
  if (type == 2)
    return MeasureWith<Direct<CholeskyPolicy>>(reordered, threads);
  if (type == 3)
    return MeasureWith<Direct<LDLTPolicy>>(reordered, threads);
  if (type == 6)
    return MeasureWith<PivotingLUPolicy>(reordered, threads);
  if (type == 7)
    return MeasureWith<PivotingLDLTPolicy>(reordered, threads);
  return MeasureWith<Direct<LUPolicy>>(reordered, threads);
}

double Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Prints the medians of `runs` runs of each stage after the ordering, which was timed once.
void Run(const std::string& name, const CSRMatrix<double>& reordered, double ordering, int type,
         int threads, int runs)
{
  static const char* names[] = {"", "", "Cholesky", "LDLT", "", "LU", "PivLU", "PivLDLT"};
  std::vector<double> symbolic, numeric, solve;
  Times last{};
  for (int r = 0; r < runs; ++r)
  {
    try
    {
      Memory::ForgetRefusal();
      last = Measure(reordered, type, threads);
    }
    catch (Memory::Exception&)
    {
      const Memory::Refusal refusal = Memory::LastRefusal();
      printf("%-12s %8i %-8s %2i out of memory: %.0f MiB asked for with %.0f MiB held\n",
             name.c_str(), reordered.Rows(), names[type], threads, refusal.bytes / 1048576.0,
             refusal.held / 1048576.0);
      fflush(stdout);
      return;
    }
    if (last.refused)
    {
      printf("%-12s %8i %-8s %2i refused: the matrix is not symmetric\n", name.c_str(),
             reordered.Rows(), names[type], threads);
      fflush(stdout);
      return;
    }
    symbolic.push_back(last.symbolic);
    numeric.push_back(last.numeric);
    solve.push_back(last.solve);
  }
  const double total = ordering + Median(symbolic) + Median(numeric) + Median(solve);
  printf("%-12s %8i %-8s %2i %8.3f %8.3f %9.3f %8.4f %8.3f %11lld %8.1f %8.1e %016llx %8.0f\n",
         name.c_str(), reordered.Rows(), names[type], threads, ordering, Median(symbolic),
         Median(numeric), Median(solve), total, last.nnz, last.memory / 1048576, last.residual,
         last.checksum, PeakResidentBytes() / 1048576);
  fflush(stdout);
}

grids::Rows System(const std::string& systemArgument)
{
  const size_t colon = systemArgument.find(':');
  const std::string kind = systemArgument.substr(0, colon == std::string::npos ? 0 : colon);
  const int k = colon == std::string::npos ? 0 : atoi(systemArgument.c_str() + colon + 1);
  const double wind = 0.5;
  const double minus[2] = {-1.0 - wind, -1.0 - 0.5 * wind}, plus[2] = {-1.0, -1.0};
  if (kind == "p2")
    return grids::Poisson(k, 2);
  if (kind == "p3")
    return grids::Poisson(k, 3);
  if (kind == "cd")
    return grids::Stencil(k, 2, 4.0 + 1.5 * wind, minus, plus);
  return grids::ReadMatrixMarket(systemArgument);
}

std::vector<int> Numbers(const char* list)
{
  std::vector<int> numbers;
  for (const char* p = list; *p != '\0';)
  {
    numbers.push_back(atoi(p));
    while (*p != '\0' && *p != ',')
      ++p;
    if (*p == ',')
      ++p;
  }
  return numbers;
}

std::vector<int> Solvers(const char* list)
{
  // The named solvers in the order of their types, each once.
  const char* const names[] = {"chol", "ldlt", "lu", "plu", "pldlt"};
  const int codes[] = {2, 3, 5, 6, 7};
  std::vector<std::string> words;
  std::string word;
  for (const char* p = list;; ++p)
    if (*p == ',' || *p == '\0')
    {
      words.push_back(word);
      word.clear();
      if (*p == '\0')
        break;
    }
    else
      word += *p;
  std::vector<int> types;
  for (int k = 0; k < 5; ++k)
    if (std::find(words.begin(), words.end(), names[k]) != words.end())
      types.push_back(codes[k]);
  return types;
}
}

const char* const usage =
  "Usage: direct_bench [system ...] [--solvers chol,ldlt,lu,plu,pldlt] [--threads 1,2] [--runs 3]\n"
  "Times the direct solvers (Cholesky, LDLT, LU; pivoting LU and LDLT): ordering, analysis,\n"
  "numeric and solve (medians of the runs), nnz(L), the tracked memory peak, the relative\n"
  "residual, a checksum of the solution's bits and the process's peak resident memory (rss).\n"
  "The pivoting solvers order the system themselves, within their analysis.\n"
  "  system           p2:K (2D 5-point Poisson, K^2 unknowns), p3:K (3D 7-point Poisson, K^3),\n"
  "                   cd:K (2D convection-diffusion, nonsymmetric, K^2) or a Matrix Market path;\n"
  "                   default: bcsstk13 ($KESTROLIN_MATRIX_DIR, else tests/data/matrices) with\n"
  "                   all three, p2:300 p2:1000 p3:40 with chol,ldlt, cd:1000 with lu\n"
  "  --solvers LIST   the solvers of every system: chol, ldlt, lu (types 2, 3, 5), plu, pldlt\n"
  "                   (6, 7); default: lu on cd:K, chol,ldlt,lu else\n"
  "  --threads LIST   thread counts (default 1,2)\n"
  "  --runs N         runs per median (default 3)\n"
  "  --limit MIB      a memory limit on what the program holds: a run that would pass it prints\n"
  "                   the refused request instead of its figures\n"
  "  -h, --help       this text\n";

int main(int argc, char** argv)
{
  bench::AnswerHelp(argc, argv, usage);
  std::vector<std::pair<std::string, std::vector<int>>> systems;
  std::vector<int> solvers, threadCounts = {1, 2};
  int runs = 3;
  for (int a = 1; a < argc; ++a)
  {
    const std::string argument = argv[a];
    if (argument == "--solvers" && a + 1 < argc)
      solvers = Solvers(argv[++a]);
    else if (argument == "--threads" && a + 1 < argc)
      threadCounts = Numbers(argv[++a]);
    else if (argument == "--runs" && a + 1 < argc)
      runs = atoi(argv[++a]);
    else if (argument == "--limit" && a + 1 < argc)
      Memory::SetLimit(strtoull(argv[++a], nullptr, 10) << 20);
    else // without --solvers: LU on convection–diffusion, every solver on the others
      systems.push_back({argument, argument.rfind("cd:", 0) == 0 ? std::vector<int>{5}
                                                                 : std::vector<int>{2, 3, 5}});
  }
  if (systems.empty())
  {
    std::string matrices = getenv("KESTROLIN_MATRIX_DIR") != nullptr
                               ? getenv("KESTROLIN_MATRIX_DIR")
                               : "tests/data/matrices";
    systems = {{matrices + "/bcsstk13.mtx", {2, 3, 5}},
               {"p2:300", {2, 3}},
               {"p2:1000", {2, 3}},
               {"p3:40", {2, 3}},
               {"cd:1000", {5}}};
  }
  logLevel = 0;

  printf("%-12s %8s %-8s %2s %8s %8s %9s %8s %8s %11s %8s %8s %16s %8s\n", "system", "n",
         "solver", "th", "order[s]", "symb[s]", "numeric[s]", "solve[s]", "total[s]", "nnz(L)",
         "mem MB", "residual", "checksum", "rss MB");
  for (auto& [systemArgument, defaultSolvers] : systems)
  {
    CSRMatrix<double> A;
    grids::Fill(A, System(systemArgument));
    const int n = A.Rows();
    const std::vector<int>& types = solvers.empty() ? defaultSolvers : solvers;
    // The pivoting solvers order the system themselves; the others take the order the server
    // gives their type (METIS for Cholesky and LDLT, the cost-chosen one for LU), each found once.
    struct Ordered
    {
      double seconds = 0.0;
      CSRMatrix<double> reordered{0, 0};
    } orders[2];
    for (int type : types)
    {
      if (type >= 6)
        continue;
      const int kind = static_cast<int>(DirectFillOrdering(type));
      Ordered& ordered = orders[kind];
      if (ordered.reordered.Rows() == n)
        continue;
      const auto start = std::chrono::steady_clock::now();
      Vector<int> permutation, inverse;
      if (DirectFillOrdering(type) == FillOrdering::NestedDissection)
        FindNestedDissectionOrdering(A, permutation, inverse);
      else
        FindCostChosenOrdering(A, permutation, inverse);
      ordered.reordered.Resize(n, n);
      Reorder(permutation, inverse, A, ordered.reordered, 1);
      ordered.seconds = Seconds(start);
    }
    const size_t slash = systemArgument.find_last_of('/');
    const std::string name = slash == std::string::npos ? systemArgument : systemArgument.substr(slash + 1);
    for (int type : types)
      for (int threads : threadCounts)
      {
        const Ordered* ordered =
          type < 6 ? &orders[static_cast<int>(DirectFillOrdering(type))] : nullptr;
        Run(name, ordered != nullptr ? ordered->reordered : A,
            ordered != nullptr ? ordered->seconds : 0.0, type, threads, runs);
      }
  }
  return 0;
}
