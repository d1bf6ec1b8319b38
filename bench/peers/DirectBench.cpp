// The direct table. Kestrolin runs in this process the way the server builds and solves with
// reordering (DirectAnalysis::Prepare, a Cholesky solver on its copies, Analyse, Factorize, then
// b in, Calculate, x out), each phase timed on its own; its memory is the peak of the tracked heap
// over the run, the client's matrix and vectors not counted. CHOLMOD runs in the child program
// peer_cholmod, which reads the system from a file; its memory is its peak resident set minus the
// resident set once it holds the matrix, and beside it the peak of CHOLMOD's own heap count. A
// child gets the environment a user's program would: this machine's OPENBLAS_CORETYPE and
// OPENBLAS_L2_SIZE, which slow OpenBLAS, are removed, and OMP_NUM_THREADS and
// OPENBLAS_NUM_THREADS are the thread count.

#include "DirectBench.h"

#include <errno.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>

#include "Basic/Log.h"
#include "Basic/Memory.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "PeerProgram.h"
#include "PeerSystem.h"
#include "SystemForms.h"
#include "Solver/Direct/DirectAnalysis.h"
#include "Solver/Direct/DirectSolver.h"
#include "Solver/Multifrontal/MultifrontalFactorization.h"
#include "TestSystems.h"


using namespace kestrolin;
using peers::CsrSystem;
using peers::Seconds;

namespace
{
// One run of one side. Kestrolin's analysis is its ordering with the reordered copies plus its
// symbolic analysis; CHOLMOD's is cholmod_analyze, and its symbolic analysis alone is timed
// apart (cholmod_analyze_p given the ordering found), not part of the total.
struct Run : TableRun // detail: CHOLMOD's library of dgemm_, or why it failed
{
  double ordering = 0, symbolic = 0, factorization = 0, solve = 0;
  double backwardError = NAN;
  double factorEntries = 0; // nnz(L), diagonal included
  double memoryBytes = 0;   // Kestrolin: tracked heap peak; CHOLMOD: peak RSS − RSS with matrix
  double heapBytes = -1;    // CHOLMOD: its own heap count's peak beyond the matrix
  double symbolicAlone = -1; // CHOLMOD: its analysis again, given the ordering
  int blasThreads = 0;
  bool valid = true;        // Kestrolin: its own verdict on the answer
  std::string ordered;      // CHOLMOD: the ordering it reports it used
  std::string mappedBlas;   // CHOLMOD: every BLAS and LAPACK library mapped
  double Analysis() const { return ordering + symbolic; }
  double Total() const { return ordering + symbolic + factorization + solve; }
};

// ---- systems -------------------------------------------------------------------------------

// ---- Kestrolin -----------------------------------------------------------------------------

// One Cholesky build and solve as the server does them with reordering. The tracked heap's peak
// is set to what is held before the analysis, so its rise is what the run took beyond the
// client's matrix and vectors.
Run RunKestrolinOnce(const CsrSystem& system, int threads)
{
  Run run;
  omp_set_num_threads(threads);
  ReceivedSystem received(system);
  const int n = received.n;
  CapturedLog log;
  const uint64_t held = Memory::allocated.load();
  Memory::peak.store(held);
  run.state = Run::Done;
  try
  {
    DirectAnalysis analysis;
    double start = Seconds();
    analysis.Resize(n);
    analysis.Prepare(received.matrix, received.solution, received.fixedEquations, true, threads);
    run.ordering = Seconds() - start;
    start = Seconds();
    std::unique_ptr<CholeskySolver> solver(
      new CholeskySolver(analysis.Matrix(), analysis.Solution(), analysis.RightHandSide(),
                         analysis.FixedEquations(), threads, &analysis.Factors()));
    if (solver == nullptr)
      throw std::bad_alloc();
    const bool analysed = solver->Analyse();
    run.symbolic = Seconds() - start;
    if (!analysed)
    {
      run.state = Run::Failed;
      run.detail = "refused";
    }
    else
    {
      start = Seconds();
      solver->Factorize();
      run.factorization = Seconds() - start;
      start = Seconds();
      analysis.PermuteRightHandSide(received.rightHandSide, received.solution, threads);
      solver->PrepareRightHandSide();
      run.valid = solver->Calculate();
      analysis.RestoreSolution(received.solution, threads);
      run.solve = Seconds() - start;
      // nnz(L) of the exact pattern, as the log gives it (the fronts store a few more).
      run.factorEntries = analysis.Factors().fronts->Statistics().columnEntries;
    }
  }
  catch (...)
  {
    run.state = Run::Failed;
    run.detail = "exception";
  }
  run.memoryBytes = static_cast<double>(Memory::peak.load() - held);
  if (run.state == Run::Done)
    run.backwardError = system.BackwardError(received.Solution());
  return run;
}

// ---- CHOLMOD -------------------------------------------------------------------------------

// Reads peer_cholmod's result line into the run; false when the line is not one.
bool ParseResult(const std::string& line, Run& run)
{
  char library[4096] = "", ordered[64] = "", mapped[4096] = "";
  long peakKiB = 0, matrixKiB = 0;
  double heap = 0;
  if (sscanf(line.c_str(), "result %lf %lf %lf %lf %4095s %lf %ld %ld %lf %d %63s %4095s %lf",
             &run.ordering, &run.factorization, &run.solve, &run.backwardError, library,
             &run.factorEntries, &peakKiB, &matrixKiB, &heap, &run.blasThreads, ordered,
             mapped, &run.symbolicAlone) != 13)
    return false;
  run.state = Run::Done;
  run.symbolic = 0; // inside cholmod_analyze
  run.memoryBytes = 1024.0 * static_cast<double>(std::max(0L, peakKiB - matrixKiB));
  run.heapBytes = heap;
  run.detail = library;
  run.ordered = ordered;
  run.mappedBlas = mapped;
  return true;
}

// Runs peer_cholmod with the ordering on the system file with `threads` threads, within
// `timeout` seconds.
Run RunCholmodOnce(const std::string& program, const std::string& systemFile,
                   const std::string& ordering, int threads, double timeout)
{
  Run run;
  if (program.empty())
    return run;
  const PeerOutput output = RunPeerProgram({program, systemFile, ordering}, threads, timeout);
  if (output.state == PeerOutput::TimedOut)
  {
    run.state = Run::TimedOut;
    return run;
  }
  if (!ReadResult(
        output, [&](const std::string& line) { return ParseResult(line, run); }, run.detail))
    run.state = Run::Failed;
  return run;
}

// ---- the table -----------------------------------------------------------------------------

std::string Figures(const Run& run, bool kestrolin)
{
  if (run.state != Run::Done)
    return UnfinishedFigures(run, 94, "n/a (peer_cholmod not built)");
  char text[200];
  char symbolic[16], heap[16], threads[8];
  snprintf(symbolic, sizeof symbolic, "%8.3f", kestrolin ? run.symbolic : run.symbolicAlone);
  if (run.heapBytes >= 0)
    snprintf(heap, sizeof heap, "%8.1f", run.heapBytes / 1048576);
  else
    snprintf(heap, sizeof heap, "%8s", "-");
  if (kestrolin)
    snprintf(threads, sizeof threads, "%2s", "-");
  else
    snprintf(threads, sizeof threads, "%2d", run.blasThreads);
  snprintf(text, sizeof text, "%8.3f %s %8.3f %8.3f %8.3f %11.0f %8.1f %s %8.1e%s %s",
           run.Analysis(), symbolic, run.factorization, run.solve, run.Total(),
           run.factorEntries, run.memoryBytes / 1048576, heap, run.backwardError,
           run.valid ? " " : "!", threads);
  return text;
}

std::string Ratios(const Run& ours, const Run& peer)
{
  if (ours.state != Run::Done || peer.state != Run::Done)
    return "";
  auto Ratio = [](double a, double b) {
    char text[16];
    if (b > 0)
      snprintf(text, sizeof text, "%6.2f", a / b);
    else
      snprintf(text, sizeof text, "%6s", "n/a");
    return std::string(text);
  };
  return Ratio(ours.Total(), peer.Total()) + " " + Ratio(ours.symbolic, peer.symbolicAlone) +
         " " + Ratio(ours.factorization, peer.factorization) +
         " " + Ratio(ours.factorEntries, peer.factorEntries) + " " +
         Ratio(ours.memoryBytes, peer.memoryBytes) + " " +
         Ratio(ours.memoryBytes, peer.heapBytes);
}

void PrintRow(const RowSystem& system, long entries, int threads, const char* label,
              const Run& run, bool kestrolin, const std::string& ratios, const char* mark = "")
{
  printf("%-22s %8d %9ld %2d | %-13s %s%s%s%s\n", system.name.c_str(), system.n, entries,
         threads, label, Figures(run, kestrolin).c_str(), ratios.empty() ? "" : " | ",
         ratios.c_str(), mark);
  fflush(stdout);
}

struct Peer
{
  const char* label;
  const char* ordering; // peer_cholmod's argument
};

const Peer kPeers[] = {{"CHOLMOD-METIS", "metis"}, {"CHOLMOD-AMD", "amd"}};

void RunSystem(const RowSystem& rows, const std::string& program, const TableOptions& options,
               const std::string& probeLibrary)
{
  printf("(load average %s)\n", LoadAverage().c_str());
  const CsrSystem system = ToCsr(rows, Load::MatrixTimesOnes);
  const std::string file = options.scratch + "/system.bin";
  peers::WriteSystem(file, system);
  for (int threads = 1; threads <= 2; ++threads)
  {
    const Run ours =
      MedianRun<Run>([&] { return RunKestrolinOnce(system, threads); }, options.repeats,
                     {&Run::ordering, &Run::symbolic, &Run::factorization, &Run::solve});
    PrintRow(rows, system.Entries(), threads, "Kestrolin", ours, true, "");
    for (const Peer& peer : kPeers)
    {
      const Run theirs = MedianRun<Run>(
        [&] { return RunCholmodOnce(program, file, peer.ordering, threads, options.timeout); },
        options.repeats, {&Run::ordering, &Run::symbolic, &Run::factorization, &Run::solve});
      // A run whose dgemm_ or ordering is not the expected one says so.
      std::string mark;
      if (theirs.state == Run::Done && theirs.detail != probeLibrary)
        mark += "  [dgemm_ from " + theirs.detail + "]";
      if (theirs.state == Run::Done && theirs.ordered != peer.ordering)
        mark += "  [ordering " + theirs.ordered + "]";
      if (theirs.state == Run::Done && theirs.blasThreads != threads && theirs.blasThreads != 0)
        mark += "  [BLAS threads " + std::to_string(theirs.blasThreads) + "]";
      PrintRow(rows, system.Entries(), threads, peer.label, theirs, false, Ratios(ours, theirs),
               mark.c_str());
    }
  }
  unlink(file.c_str());
}

}

int DirectBench(int argc, char** argv)
{
  TableOptions options;
  if (!ParseTableOptions(argc, argv, false, options))
  {
    fprintf(stderr, "usage: peer_bench --direct [--quick] [--repeats N] [--timeout SECONDS]\n");
    return 2;
  }
  if (!MakeScratchDirectory(options))
    return 1;
  const std::string program = ProgramBeside("peer_cholmod");

  // A probe run on a small system shows the BLAS the child loads.
  std::string probeLibrary = "(not built)", mapped = "";
  if (!program.empty())
  {
    const std::string probe = options.scratch + "/probe.bin";
    peers::WriteSystem(probe, ToCsr(Poisson2D(20), Load::MatrixTimesOnes));
    Run run = RunCholmodOnce(program, probe, "metis", 1, 60);
    probeLibrary = run.state == Run::Done ? run.detail : "(probe failed: " + run.detail + ")";
    mapped = run.mappedBlas;
    unlink(probe.c_str());
  }
  auto Variable = [](const char* name) {
    const char* value = getenv(name);
    return std::string(value ? value : "(unset)");
  };
  printf("Direct Cholesky: Kestrolin in-process (type 2), CHOLMOD supernodal in a child process. "
         "Load average at start: %s\n",
         LoadAverage().c_str());
  printf("Child environment: OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE removed (here: %s, %s); "
         "OMP_NUM_THREADS = OPENBLAS_NUM_THREADS = thread count.\n",
         Variable("OPENBLAS_CORETYPE").c_str(), Variable("OPENBLAS_L2_SIZE").c_str());
  printf("CHOLMOD's dgemm_ comes from %s\n", probeLibrary.c_str());
  printf("BLAS and LAPACK mapped in the child: %s\n", mapped.empty() ? "-" : mapped.c_str());
  printf("Seconds: analysis (Kestrolin: ordering + reordered copies + symbolic, 'symb' the "
         "symbolic part; CHOLMOD: cholmod_analyze, 'symb' the same analysis again given the "
         "ordering it found, outside the total), factorization, solve, total; %s.\n",
         options.repeats > 1 ? ("median of " + std::to_string(options.repeats) + " runs").c_str()
                             : "one run each");
  printf("nnz(L) with the diagonal (CHOLMOD: without the zeros of supernode amalgamation). mem "
         "MB: Kestrolin's tracked heap peak beyond the client's matrix; CHOLMOD's peak RSS minus "
         "its RSS holding the matrix; heap MB: CHOLMOD's own heap count beyond the matrix.\n");
  printf("berr = |b-Ax|inf/(|A|inf |x|inf+|b|inf) (! = Kestrolin calls it INVALID); bt = BLAS "
         "threads the child reports. Ratios Kestrolin / CHOLMOD: total, symbolic, factorization, "
         "nnz(L), mem, mem against CHOLMOD's heap.\n\n");
  printf("%-22s %8s %9s %2s | %-13s %8s %8s %8s %8s %8s %11s %8s %8s %8s  %2s | %6s %6s %6s %6s "
         "%6s %6s\n",
         "system", "n", "entries", "th", "", "analysis", "symb", "factor", "solve", "total",
         "nnz(L)", "mem MB", "heap MB", "berr", "bt", "total", "symb", "factor", "nnz(L)", "mem",
         "heap");
  fflush(stdout);

  std::vector<std::function<RowSystem()>> systems;
  if (options.quick)
    systems = {[] { return Poisson3D(20); }, [] { return Poisson2D(200); }};
  else
    systems = {[] { return Poisson3D(40); }, [] { return Poisson3D(50); },
               [] { return Poisson2D(1000); }};
  for (const auto& make : systems)
    RunSystem(make(), program, options, probeLibrary);
  rmdir(options.scratch.c_str());
  printf("\nLoad average at end: %s\n", LoadAverage().c_str());
  return 0;
}
