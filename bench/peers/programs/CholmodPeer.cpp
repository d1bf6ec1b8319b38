// CHOLMOD's supernodal Cholesky on a symmetric positive definite system file, with METIS nested
// dissection or AMD as its only ordering: times cholmod_analyze, cholmod_factorize and
// cholmod_solve and prints one line,
//
//   "result <analyse s> <factorize s> <solve s> <backward error> <library of dgemm_> <nnz(L)>
//    <peak RSS KiB> <RSS KiB after the matrix> <CHOLMOD's peak heap bytes> <BLAS threads>
//    <ordering used> <BLAS and LAPACK libraries mapped> <symbolic s>"
//
// (the first five fields are the result line of every peer program), or "failed <reason>".
// "After the matrix" is once the system is read and held as CHOLMOD's lower triangle and right-hand
// side, so that the peak minus it is what the factorization and the solve cost on top; CHOLMOD's
// peak heap counts only what it allocated beyond those. "Symbolic" is cholmod_analyze_p again,
// given the ordering the first analysis found: the analysis without the ordering, timed after the
// solve (the peak resident set is read before it).
//
//   peer_cholmod <system file> <metis | amd>

#include <cholmod.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "../../Usage.h"
#include "../PeerSystem.h"

#ifdef KESTROLIN_OPENBLAS
extern "C" int openblas_get_num_threads(void);
#endif

namespace
{
// The resolved path of the library whose dgemm_ this process calls: CHOLMOD's supernodal kernels
// bind to the first definition in the global scope, the one dlsym finds.
std::string DgemmLibrary()
{
  void* symbol = dlsym(RTLD_DEFAULT, "dgemm_");
  Dl_info info;
  if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fname == nullptr)
    return "none";
  char resolved[PATH_MAX];
  return realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
}

// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long StatusKiB(const char* field)
{
  long value = -1;
  if (FILE* status = fopen("/proc/self/status", "r"))
  {
    char line[256];
    const size_t length = strlen(field);
    while (fgets(line, sizeof line, status))
      if (strncmp(line, field, length) == 0 && line[length] == ':')
      {
        value = atol(line + length + 1);
        break;
      }
    fclose(status);
  }
  return value;
}

// Resident set size now, in KiB.
long ResidentKiB()
{
  return StatusKiB("VmRSS");
}

// The peak resident set of this program's own address space, in KiB. Not getrusage's
// ru_maxrss: that keeps the peak of the address space before execve, which for a program started
// by posix_spawn (vfork) is its parent's.
long PeakResidentKiB()
{
  long peak = StatusKiB("VmHWM");
  if (peak < 0)
  {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    peak = usage.ru_maxrss; // KiB on Linux
  }
  return peak;
}

int BlasThreads()
{
#ifdef KESTROLIN_OPENBLAS
  return openblas_get_num_threads();
#else
  return 0; // unknown
#endif
}

const char* OrderingName(int ordering)
{
  switch (ordering)
  {
  case CHOLMOD_NATURAL:
    return "natural";
  case CHOLMOD_GIVEN:
    return "given";
  case CHOLMOD_AMD:
    return "amd";
  case CHOLMOD_METIS:
    return "metis";
  case CHOLMOD_NESDIS:
    return "nesdis";
  case CHOLMOD_COLAMD:
    return "colamd";
  case CHOLMOD_POSTORDERED:
    return "postordered";
  }
  return "unknown";
}

// The lower triangle of the symmetric system in CHOLMOD's column form: row i of the full rows
// read from column i on is column i of the lower triangle, already sorted.
cholmod_sparse* LowerTriangle(const peers::CsrSystem& system, cholmod_common& common)
{
  const size_t n = static_cast<size_t>(system.n);
  size_t entries = 0;
  for (int64_t i = 0; i < system.n; ++i)
    for (int64_t k = system.rowStart[i]; k < system.rowStart[i + 1]; ++k)
      entries += system.columns[k] >= i;
  cholmod_sparse* A =
    cholmod_allocate_sparse(n, n, entries, 1, 1, -1, CHOLMOD_REAL, &common);
  if (A == nullptr)
    return nullptr;
  int* start = static_cast<int*>(A->p);
  int* rows = static_cast<int*>(A->i);
  double* values = static_cast<double*>(A->x);
  size_t at = 0;
  for (int64_t i = 0; i < system.n; ++i)
  {
    start[i] = static_cast<int>(at);
    for (int64_t k = system.rowStart[i]; k < system.rowStart[i + 1]; ++k)
      if (system.columns[k] >= i)
      {
        rows[at] = system.columns[k];
        values[at] = system.values[k];
        ++at;
      }
  }
  start[n] = static_cast<int>(at);
  return A;
}
}

const char* const usage =
  "Usage: peer_cholmod <system file> <metis | amd>\n"
  "CHOLMOD's supernodal Cholesky on a symmetric positive definite system file, ordered by METIS\n"
  "nested dissection or AMD only: times analyse, factorize and solve and prints one line\n"
  "\"result <analyse s> <factorize s> <solve s> <backward error> <library of dgemm_> <nnz(L)>\n"
  "<peak RSS KiB> <RSS KiB after the matrix> <CHOLMOD's peak heap bytes> <BLAS threads>\n"
  "<ordering used> <BLAS and LAPACK libraries mapped> <symbolic s>\", or \"failed <reason>\".\n"
  "  system file   the system file peer_bench writes\n"
  "  metis | amd   the ordering\n"
  "  -h, --help    this text\n"
  "A child program that peer_bench starts for its side-by-side tables, not one to run by hand.\n";

int main(int argc, char** argv)
{
  kestrolin::bench::AnswerHelp(argc, argv, usage);
  if (argc != 3 || (strcmp(argv[2], "metis") != 0 && strcmp(argv[2], "amd") != 0))
    return peers::PrintFailure("usage: peer_cholmod <system file> <metis | amd>");
  const int ordering = strcmp(argv[2], "metis") == 0 ? CHOLMOD_METIS : CHOLMOD_AMD;
  cholmod_common common;
  cholmod_start(&common);
  int exitStatus = 0;
  cholmod_sparse* A = nullptr;
  cholmod_dense* B = nullptr;
  cholmod_dense* X = nullptr;
  cholmod_factor* L = nullptr;
  try
  {
    const peers::CsrSystem system = peers::ReadSystem(argv[1]);
    if (!system.symmetric)
      throw std::runtime_error("the system is not symmetric");
    if (system.n > INT_MAX || system.Entries() > INT_MAX)
      throw std::runtime_error("the system is too large for CHOLMOD's int interface");
    A = LowerTriangle(system, common);
    B = cholmod_allocate_dense(system.n, 1, system.n, CHOLMOD_REAL, &common);
    if (A == nullptr || B == nullptr)
      throw std::runtime_error("cannot hold the system in CHOLMOD");
    std::copy(system.b.begin(), system.b.end(), static_cast<double*>(B->x));
    const long matrixKiB = ResidentKiB();
    const size_t heapBefore = common.memory_inuse;

    common.nmethods = 1;
    common.method[0].ordering = ordering;
    common.supernodal = CHOLMOD_SUPERNODAL;
    double t0 = peers::Seconds();
    L = cholmod_analyze(A, &common);
    double t1 = peers::Seconds();
    if (L == nullptr)
      throw std::runtime_error("cholmod_analyze status " + std::to_string(common.status));
    if (!cholmod_factorize(A, L, &common) || common.status != CHOLMOD_OK)
      throw std::runtime_error("cholmod_factorize status " + std::to_string(common.status));
    double t2 = peers::Seconds();
    X = cholmod_solve(CHOLMOD_A, L, B, &common);
    double t3 = peers::Seconds();
    if (X == nullptr)
      throw std::runtime_error("cholmod_solve status " + std::to_string(common.status));
    const double* x = static_cast<const double*>(X->x);
    const double backwardError = system.BackwardError(std::vector<double>(x, x + system.n));
    const size_t heapPeak = common.memory_usage > heapBefore ? common.memory_usage - heapBefore : 0;
    const long peakKiB = PeakResidentKiB();
    const double lnz = common.lnz;
    common.method[0].ordering = CHOLMOD_GIVEN;
    double t4 = peers::Seconds();
    cholmod_factor* symbolic = cholmod_analyze_p(A, static_cast<int*>(L->Perm), nullptr, 0, &common);
    double t5 = peers::Seconds();
    if (symbolic == nullptr)
      throw std::runtime_error("cholmod_analyze_p status " + std::to_string(common.status));
    cholmod_free_factor(&symbolic, &common);
    printf("result %.6f %.6f %.6f %.3e %s %.0f %ld %ld %zu %d %s %s %.6f\n", t1 - t0, t2 - t1,
           t3 - t2, backwardError, DgemmLibrary().c_str(), lnz, peakKiB, matrixKiB, heapPeak,
           BlasThreads(), OrderingName(L->ordering), peers::LoadedBlas().c_str(), t5 - t4);
    fflush(stdout);
  }
  catch (const std::exception& error)
  {
    exitStatus = peers::PrintFailure(error.what());
  }
  cholmod_free_dense(&X, &common);
  cholmod_free_dense(&B, &common);
  cholmod_free_factor(&L, &common);
  cholmod_free_sparse(&A, &common);
  cholmod_finish(&common);
  return exitStatus;
}
