// The pivoting table. Kestrolin runs in this process the way the server builds and solves (with
// the server's default parameters); every peer runs in a child program of its own, which reads the
// system from a file, times itself and reports its backward error. A child gets the environment a
// user's program would: this machine's OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE, which slow
// OpenBLAS, are removed, and OMP_NUM_THREADS and OPENBLAS_NUM_THREADS are the thread count.

#include "PivotingBench.h"

#include <dirent.h>
#include <errno.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "Basic/Log.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "File/MatrixMarket.h"
#include "PeerProgram.h"
#include "PeerSystem.h"
#include "SystemForms.h"
#include "Solver/CreateSolver.h"
#include "Solver/Direct/DirectAnalysis.h"
#include "Solver/SolverCatalogue.h"
#include "Solver/SolverParameters.h"
#include "TestSystems.h"


using namespace kestrolin;
using peers::CsrSystem;
using peers::Seconds;

namespace
{
// One run of one side: its three phases, and the backward error of its answer in the client's
// numbering.
struct Run : TableRun // detail: the BLAS the peer loaded, or why it failed
{
  double analysis = 0, factorization = 0, solve = 0, backwardError = NAN;
  bool valid = true;  // Kestrolin: its own verdict on the answer
  double Total() const { return analysis + factorization + solve; }
};

// ---- systems -------------------------------------------------------------------------------

// Equations of a Matrix Market file, or 0 for a pattern file or one that cannot be read.
int MatrixMarketEquations(const std::string& path)
{
  try
  {
    const kestrolin::MatrixMarketShape shape = kestrolin::ReadMatrixMarketShape(path);
    if (shape.field == "pattern" || shape.rows > 0x7fffffffL)
      return 0;
    return static_cast<int>(shape.rows);
  }
  catch (const kestrolin::MatrixMarketError&)
  {
    return 0;
  }
}

// The Matrix Market files above 1,000 equations in the directories, each file name once.
std::vector<std::string> LargeMatrixFiles(const std::vector<std::string>& directories)
{
  std::map<std::string, std::string> files; // name → path
  for (const std::string& directory : directories)
    if (DIR* listing = opendir(directory.c_str()))
    {
      while (dirent* entry = readdir(listing))
      {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mtx") == 0 &&
            files.count(name) == 0 && MatrixMarketEquations(directory + "/" + name) > 1000)
          files[name] = directory + "/" + name;
      }
      closedir(listing);
    }
    else
      fprintf(stderr, "peer_bench: cannot read the directory %s\n", directory.c_str());
  std::vector<std::string> paths;
  for (auto& [name, path] : files)
    paths.push_back(path);
  return paths;
}

// ---- Kestrolin -----------------------------------------------------------------------------

// One build and one solve of the given type, as the server's BuildSolver and Solve do them.
// analysis: ordering and reordered copies (the server's analysis step); factorization: the
// solver's set-up; solve: b into the solver's numbering, the solve with any refinement, x back.
Run RunKestrolinOnce(const CsrSystem& system, int type, int threads)
{
  Run run;
  const SolverParameters<double> parameters(type, threads, 1e-5, 10000, 1, 1, 0.0);
  if (FindSolver(parameters.type, parameters.preconditionerType) == nullptr)
    return run;
  omp_set_num_threads(threads);
  ReceivedSystem received(system);
  const int n = received.n;
  CapturedLog log;
  run.state = Run::Done;
  try
  {
    DirectAnalysis analysis; // outlives the solver, which works on its copies
    std::unique_ptr<Solver<double>> solver;
    if (parameters.reorder)
    {
      analysis.Resize(n);
      double start = Seconds();
      analysis.Prepare(received.matrix, received.solution, received.fixedEquations, true,
                       threads);
      run.analysis = Seconds() - start;
      start = Seconds();
      solver = CreateSolver(parameters, analysis);
      run.factorization = Seconds() - start;
      if (solver != nullptr && !solver->Refused())
      {
        start = Seconds();
        analysis.PermuteRightHandSide(received.rightHandSide, received.solution, threads);
        solver->PrepareRightHandSide();
        run.valid = solver->Calculate();
        analysis.RestoreSolution(received.solution, threads);
        run.solve = Seconds() - start;
      }
    }
    else
    {
      Vector<double> workingRightHandSide(n);
      double start = Seconds();
      solver = CreateSolver(parameters, received.matrix, received.solution, workingRightHandSide,
                            received.fixedEquations);
      run.factorization = Seconds() - start;
      if (solver != nullptr && !solver->Refused())
      {
        start = Seconds();
        for (int i = 1; i <= n; ++i)
          workingRightHandSide[i] = received.rightHandSide[i];
        solver->PrepareRightHandSide();
        run.valid = solver->Calculate();
        run.solve = Seconds() - start;
      }
    }
    if (solver == nullptr)
      run.state = Run::Absent;
    else if (solver->Refused())
    {
      run.state = Run::Failed;
      run.detail = "refused";
    }
  }
  catch (...)
  {
    run.state = Run::Failed;
    run.detail = "exception";
  }
  if (run.state == Run::Done)
    run.backwardError = system.BackwardError(received.Solution());
  return run;
}

// ---- the peers -----------------------------------------------------------------------------

struct Peer
{
  const char* label;
  std::string program; // path; empty when not built
  std::vector<std::string> arguments; // after the system file
  bool threaded;                      // false: one run serves every thread count
  std::string blas;                   // what a probe run loaded
};

// Runs the peer on the system file with `threads` threads, within `timeout` seconds.
Run RunPeerOnce(const Peer& peer, const std::string& systemFile, int threads, double timeout)
{
  Run run;
  if (peer.program.empty())
    return run;
  std::vector<std::string> arguments = {peer.program, systemFile};
  arguments.insert(arguments.end(), peer.arguments.begin(), peer.arguments.end());
  const PeerOutput output = RunPeerProgram(arguments, threads, timeout);
  if (output.state == PeerOutput::TimedOut)
  {
    run.state = Run::TimedOut;
    return run;
  }
  const bool done = ReadResult(
    output,
    [&](const std::string& line) {
      char blas[4096] = "";
      if (sscanf(line.c_str(), "result %lf %lf %lf %lf %4095s", &run.analysis, &run.factorization,
                 &run.solve, &run.backwardError, blas) != 5)
        return false;
      run.detail = blas;
      return true;
    },
    run.detail);
  run.state = done ? Run::Done : Run::Failed;
  return run;
}

// ---- the table -----------------------------------------------------------------------------

std::string Figures(const Run& run)
{
  if (run.state != Run::Done)
    return UnfinishedFigures(run, 47, "n/a");
  char text[160];
  snprintf(text, sizeof text, "%8.3f %8.3f %8.3f %9.3f %8.1e%s", run.analysis, run.factorization,
           run.solve, run.Total(), run.backwardError, run.valid ? "  " : " !");
  return text;
}

std::string Ratio(const Run& ours, const Run& peer)
{
  char text[32];
  if (ours.state == Run::Done && peer.state == Run::Done && peer.Total() > 0)
    snprintf(text, sizeof text, "%7.2f", ours.Total() / peer.Total());
  else
    snprintf(text, sizeof text, "%7s", "n/a");
  return text;
}

void PrintRow(const RowSystem& system, long entries, int threads, const char* oursLabel,
              const Run& ours, const char* peerLabel, const Run& peer, const char* mark = "")
{
  printf("%-30s %8d %9ld %2d | %-3s %s | %-10s %s | %s%s\n", system.name.c_str(), system.n,
         entries, threads, oursLabel, Figures(ours).c_str(), peerLabel, Figures(peer).c_str(),
         Ratio(ours, peer).c_str(), mark);
  fflush(stdout);
}

struct Case
{
  std::function<RowSystem()> make;
  bool lu = false;       // type 6 against the LU peers
  bool ldlt = false;     // type 7 against MUMPS SYM = 2
  bool versusLU = false; // type 6 against type 5
};

void RunCase(const Case& item, std::vector<Peer>& luPeers, Peer& symmetricPeer,
             const TableOptions& options)
{
  const RowSystem rows = item.make();
  const CsrSystem system = ToCsr(rows, Load::MatrixTimesOnes);
  const std::string file = options.scratch + "/system.bin";
  peers::WriteSystem(file, system);
  std::map<const Peer*, Run> sequential; // the one run of a peer without threads
  for (int threads = 1; threads <= 2; ++threads)
  {
    auto Kestrolin = [&](int type) {
      return MedianRun<Run>([&] { return RunKestrolinOnce(system, type, threads); },
                            options.repeats, {&Run::analysis, &Run::factorization, &Run::solve});
    };
    auto PeerRun = [&](Peer& peer) {
      if (!peer.threaded && sequential.count(&peer))
        return sequential[&peer];
      Run run = MedianRun<Run>([&] { return RunPeerOnce(peer, file, threads, options.timeout); },
                               options.repeats, {&Run::analysis, &Run::factorization, &Run::solve});
      if (!peer.threaded)
        sequential[&peer] = run;
      return run;
    };
    Run type6;
    if (item.lu || item.versusLU)
      type6 = Kestrolin(6);
    if (item.lu)
      for (Peer& peer : luPeers)
        PrintRow(rows, system.Entries(), threads, "t6", type6, peer.label, PeerRun(peer),
                 !peer.threaded && threads > 1 ? "  (sequential: the 1-thread run)" : "");
    if (item.ldlt)
      PrintRow(rows, system.Entries(), threads, "t7", Kestrolin(7), symmetricPeer.label,
               PeerRun(symmetricPeer));
    if (item.versusLU)
      PrintRow(rows, system.Entries(), threads, "t6", type6, "Kestrolin5", Kestrolin(5),
               "  (t6/t5)");
  }
  unlink(file.c_str());
}

}

int PivotingBench(int argc, char** argv)
{
  TableOptions options;
  if (!ParseTableOptions(argc, argv, true, options))
  {
    fprintf(stderr, "usage: peer_bench --pivoting [--quick] [--repeats N] [--timeout SECONDS] "
                    "[matrix dir ...]\n");
    return 2;
  }
  if (options.directories.empty())
    options.directories.push_back(KESTROLIN_MATRIX_DIR);
  if (!MakeScratchDirectory(options))
    return 1;

  std::vector<Peer> luPeers = {{"UMFPACK", ProgramBeside("peer_umfpack"), {}, true, ""},
                               {"KLU", ProgramBeside("peer_klu"), {}, false, ""},
                               {"MUMPS", ProgramBeside("peer_mumps"), {"0"}, true, ""}};
  Peer symmetricPeer = {"MUMPS-sym", ProgramBeside("peer_mumps"), {"2"}, true, ""};

  // A probe run of each peer on a small system shows the BLAS its process loads.
  {
    const std::string probe = options.scratch + "/probe.bin";
    peers::WriteSystem(probe, ToCsr(Poisson2D(20), Load::MatrixTimesOnes));
    for (Peer* peer : {&luPeers[0], &luPeers[1], &luPeers[2], &symmetricPeer})
    {
      Run run = RunPeerOnce(*peer, probe, 1, 60);
      peer->blas = run.state == Run::Done     ? run.detail
                   : run.state == Run::Absent ? "(not built)"
                                              : "(probe failed: " + run.detail + ")";
    }
    unlink(probe.c_str());
  }
  auto Variable = [](const char* name) {
    const char* value = getenv(name);
    return std::string(value ? value : "(unset)");
  };
  printf("Pivoting direct solvers: Kestrolin in-process, each peer in a child process. Load "
         "average at start: %s\n",
         LoadAverage().c_str());
  printf("Peer environment: OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE removed (here: %s, %s); "
         "OMP_NUM_THREADS = OPENBLAS_NUM_THREADS = thread count.\n",
         Variable("OPENBLAS_CORETYPE").c_str(), Variable("OPENBLAS_L2_SIZE").c_str());
  for (const Peer* peer : {&luPeers[0], &luPeers[1], &luPeers[2], &symmetricPeer})
    printf("BLAS of %-10s %s\n", peer->label, peer->blas.c_str());
  printf("Seconds: analysis, factorization, solve, total, backward error "
         "|b-Ax|inf/(|A|inf |x|inf+|b|inf) (! = Kestrolin calls it INVALID); %s; ratio = "
         "Kestrolin total / peer total.\n",
         options.repeats > 1 ? ("median of " + std::to_string(options.repeats) + " runs").c_str()
                             : "one run each");
  printf("Kestrolin: t5 LU without pivoting, t6 LU with pivoting, t7 symmetric indefinite "
         "LDLT; analysis = ordering and reordered copies, factorization = solver set-up, solve "
         "includes refinement.\n\n");
  printf("%-30s %8s %9s %2s | %-3s %8s %8s %8s %9s %8s   | %-10s %8s %8s %8s %9s %8s   | %7s\n",
         "system", "n", "entries", "th", "", "analysis", "factor", "solve", "total", "berr",
         "peer", "analysis", "factor", "solve", "total", "berr", "ratio");
  fflush(stdout);

  std::vector<Case> cases;
  for (const std::string& path : LargeMatrixFiles(options.directories))
  {
    const bool symmetric = FromMatrixMarket(path).symmetric;
    cases.push_back({[path] { return FromMatrixMarket(path); }, true, symmetric, false});
  }
  cases.push_back({[] { return ConvectionDiffusion2D(300, 0.5); }, true, false, true});
  if (!options.quick)
    cases.push_back({[] { return ConvectionDiffusion2D(1000, 0.5); }, true, false, true});
  const int poisson = options.quick ? 300 : 1000;
  cases.push_back({[poisson] { return Poisson2D(poisson); }, false, false, true});
  if (options.quick)
  {
    cases.push_back({[] { return SaddlePoint(Poisson2D(300), 300, 2, 1000); }, false, true, false});
    cases.push_back({[] { return SaddlePoint(Poisson3D(20), 20, 3, 300); }, false, true, false});
  }
  else
  {
    cases.push_back(
      {[] { return SaddlePoint(Poisson2D(1000), 1000, 2, 3000); }, false, true, false});
    cases.push_back({[] { return SaddlePoint(Poisson3D(40), 40, 3, 2000); }, false, true, false});
  }
  for (const Case& item : cases)
    RunCase(item, luPeers, symmetricPeer, options);
  rmdir(options.scratch.c_str());
  printf("\nLoad average at end: %s\n", LoadAverage().c_str());
  return 0;
}
