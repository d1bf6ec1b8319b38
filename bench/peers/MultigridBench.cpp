// The multigrid table. Kestrolin runs in this process the way the server builds and solves
// (CreateSolver, then the right-hand side and Calculate); hypre runs in the child program
// peer_hypre, which reads the system from a file and times itself. A child gets the environment a
// user's program would: this machine's OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE are removed, and
// OMP_NUM_THREADS and OPENBLAS_NUM_THREADS are the thread count. Both sides start from x = 0 and
// stop at ‖b − A·x‖₂ ≤ 1e-8·‖b‖₂; the bench measures the relative residual of each answer itself.

#include "MultigridBench.h"

#include <errno.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

#include "Basic/Log.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "PeerProgram.h"
#include "PeerSystem.h"
#include "SystemForms.h"
#include "Solver/CreateSolver.h"
#include "Solver/Krylov/ConjugateGradient.h"
#include "Solver/Preconditioners/MultigridPreconditioner.h"
#include "Solver/SolverCatalogue.h"
#include "Solver/SolverParameters.h"
#include "TestSystems.h"


using namespace kestrolin;
using peers::CsrSystem;
using peers::Seconds;

namespace
{
// The multigrid preconditioner of a Krylov solver, or null.
MultigridPreconditioner* MultigridOf(Solver<double>* solver)
{
  auto* krylov = dynamic_cast<KrylovSolver<double>*>(solver);
  return krylov != nullptr ? dynamic_cast<MultigridPreconditioner*>(&krylov->GetPreconditioner())
                           : nullptr;
}

constexpr double kRelativeTolerance = 1e-8;
constexpr int kMaxSteps = 1000;
constexpr int kSolverType = 1;         // conjugate gradients
constexpr int kPreconditionerType = 6; // smoothed-aggregation multigrid

// One solve of one side.
struct Run : TableRun
{
  double setup = 0, solve = 0;
  int steps = 0;
  double complexity = 0;       // operator complexity; 0 when unknown
  double residual = NAN;       // ‖b − A·x‖₂ / ‖b‖₂ of the answer, measured here
  bool valid = true;           // Kestrolin: its own verdict on the answer
  int threads = 1;             // peer: the threads its build can use
  double Total() const { return setup + solve; }
};

// ---- systems -------------------------------------------------------------------------------

double TwoNorm(const std::vector<double>& v)
{
  double sum = 0.0;
  for (double value : v)
    sum += value * value;
  return std::sqrt(sum);
}

// ---- Kestrolin -----------------------------------------------------------------------------

// One build and one solve, as the server's BuildSolver and Solve do them: set-up = CreateSolver
// (the fixed-equation elimination and the hierarchy, with the server's default smoothing degree
// and strength threshold and the system's block size); solve = b into the solver, Calculate. The
// solver's log is captured and dropped.
Run RunKestrolinOnce(const CsrSystem& system, int blockSize, int threads)
{
  Run run;
  const double tolerance = kRelativeTolerance * TwoNorm(system.b);
  const SolverParameters<double> parameters(kSolverType, threads, tolerance, kMaxSteps,
                                            kPreconditionerType, 1, 0.0,
                                            SolverParameters<double>::defaultRestart, blockSize);
  if (FindSolver(parameters.type, parameters.preconditionerType) == nullptr)
    return run;
  omp_set_num_threads(threads);
  ReceivedSystem received(system, false); // b goes in with the solve
  CapturedLog log;
  run.state = Run::Done;
  try
  {
    double start = Seconds();
    std::unique_ptr<Solver<double>> solver = CreateSolver(
      parameters, received.matrix, received.solution, received.rightHandSide,
      received.fixedEquations);
    run.setup = Seconds() - start;
    if (solver == nullptr)
      run.state = Run::Absent;
    else if (solver->Refused())
    {
      run.state = Run::Failed;
      run.detail = "refused";
    }
    else
    {
      start = Seconds();
      received.LoadRightHandSide(system);
      solver->PrepareRightHandSide();
      run.valid = solver->Calculate();
      run.solve = Seconds() - start;
      run.steps = solver->Report().steps;
      if (auto* multigrid = MultigridOf(solver.get()))
        run.complexity = multigrid->multigrid.Levels().OperatorComplexity();
    }
  }
  catch (...)
  {
    run.state = Run::Failed;
    run.detail = "exception";
  }
  run.threads = threads;
  if (run.state == Run::Done)
    run.residual = system.RelativeResidual(received.Solution());
  return run;
}

// ---- hypre ---------------------------------------------------------------------------------

// Runs `program` on the system file with `functions` unknowns a node, the strong threshold
// `strength` and `threads` threads, within `timeout` seconds.
Run RunHypreOnce(const std::string& program, const std::string& systemFile, int functions,
                 double strength, int threads, double timeout)
{
  Run run;
  if (program.empty())
    return run;
  char threshold[32];
  snprintf(threshold, sizeof threshold, "%g", strength);
  const PeerOutput output = RunPeerProgram(
    {program, systemFile, std::to_string(functions), threshold}, threads, timeout);
  if (output.state == PeerOutput::TimedOut)
  {
    run.state = Run::TimedOut;
    return run;
  }
  const bool done = ReadResult(
    output,
    [&](const std::string& line) {
      return sscanf(line.c_str(), "iterative %lf %lf %d %lf %lf %d", &run.setup, &run.solve,
                    &run.steps, &run.complexity, &run.residual, &run.threads) == 6;
    },
    run.detail);
  run.state = done ? Run::Done : Run::Failed;
  return run;
}

// ---- the table -----------------------------------------------------------------------------

// setup, solve, total, steps, complexity, residual: 45 characters.
std::string Figures(const Run& run)
{
  if (run.state != Run::Done)
    return UnfinishedFigures(run, 47, "n/a");
  char text[160];
  char complexity[16];
  if (run.complexity > 0)
    snprintf(complexity, sizeof complexity, "%5.2f", run.complexity);
  else
    snprintf(complexity, sizeof complexity, "%5s", "");
  snprintf(text, sizeof text, "%7.3f %7.3f %7.3f %5d %s %8.1e%s", run.setup, run.solve,
           run.Total(), run.steps, complexity, run.residual, run.valid ? "  " : " !");
  return text;
}

std::string Ratio(const Run& ours, const Run& peer)
{
  char text[32];
  if (ours.state == Run::Done && peer.state == Run::Done && peer.Total() > 0)
    snprintf(text, sizeof text, "%6.2f", ours.Total() / peer.Total());
  else
    snprintf(text, sizeof text, "%6s", "n/a");
  return text;
}

// hypre's strong threshold: 0.25, and 0.5 for elasticity, where BoomerAMG's set-up and solve
// are clearly faster with it (0.4 to 0.7 alike) and 0.25 serves none of the other systems worse.
constexpr double kHypreStrength = 0.25;
constexpr double kHypreElasticityStrength = 0.5;

struct Case
{
  std::function<RowSystem()> make;
  double hypreStrength = kHypreStrength;
};

}

int MultigridBench(int argc, char** argv)
{
  TableOptions options;
  options.timeout = 600; // seconds one peer run may take
  if (!ParseTableOptions(argc, argv, false, options))
  {
    fprintf(stderr, "usage: peer_bench --multigrid [--quick] [--repeats N] [--timeout SECONDS]\n");
    return 2;
  }
  if (!MakeScratchDirectory(options))
    return 1;
  const std::string hypre = ProgramBeside("peer_hypre");

  // A probe run on a small system shows whether hypre's build can use threads; when it cannot,
  // its 1-thread run serves for 2 threads too.
  std::string probeNote;
  bool hypreThreaded = false;
  {
    const std::string probe = options.scratch + "/probe.bin";
    peers::WriteSystem(probe, ToCsr(Poisson2D(20), Load::Ones));
    Run run = RunHypreOnce(hypre, probe, 1, kHypreStrength, 2, 60);
    unlink(probe.c_str());
    if (run.state == Run::Done)
    {
      hypreThreaded = run.threads > 1;
      probeNote = hypreThreaded ? "built with OpenMP"
                                : "built without OpenMP: one thread; its 1-thread run is shown "
                                  "for 2 threads";
    }
    else
      probeNote = run.state == Run::Absent ? "(peer_hypre not built)"
                                           : "(probe failed: " + run.detail + ")";
  }

  printf("Multigrid: Kestrolin CG + smoothed-aggregation AMG (solver %d, preconditioner %d) "
         "in-process, hypre PCG + BoomerAMG in a child process. Load average at start: %s\n",
         kSolverType, kPreconditionerType, LoadAverage().c_str());
  printf("hypre: HMIS coarsening, extended+i interpolation (PMax 4), strong threshold %g "
         "(%g for elasticity), hybrid symmetric Gauss-Seidel, one V-cycle per step; %s.\n",
         kHypreStrength, kHypreElasticityStrength, probeNote.c_str());
  printf("Both from x = 0, b = 1, to |b-Ax|2 <= 1e-8 |b|2; step limit %d. Seconds: set-up, "
         "solve, total; steps; operator complexity (sum nnz(A_l) / nnz(A_0)); relative residual "
         "|b-Ax|2/|b|2 measured by the bench (! = Kestrolin calls it INVALID); %s; ratio = "
         "Kestrolin total / hypre total.\n\n",
         kMaxSteps,
         options.repeats > 1 ? ("median of " + std::to_string(options.repeats) + " runs").c_str()
                             : "one run each");
  printf("%-20s %8s %9s %2s | %7s %7s %7s %5s %5s %8s   | %7s %7s %7s %5s %5s %8s   | %6s\n",
         "system", "n", "nnz", "th", "setup", "solve", "total", "steps", "cx", "resid", "setup",
         "solve", "total", "steps", "cx", "resid", "ratio");
  printf("%-20s %8s %9s %2s | %-47s | %-47s |\n", "", "", "", "", "Kestrolin", "hypre");
  fflush(stdout);

  std::vector<Case> cases;
  if (options.quick)
  {
    cases.push_back({[] { return Poisson2D(300); }});
    cases.push_back({[] { return Poisson3D(40); }});
    cases.push_back({[] { return Elasticity3D(12); }, kHypreElasticityStrength});
    cases.push_back({[] { return Anisotropic3D(40, 0.001); }});
    cases.push_back({[] { return JumpingCoefficient3D(40, 8, 1e4); }});
  }
  else
  {
    cases.push_back({[] { return Poisson2D(1000); }});
    cases.push_back({[] { return Poisson3D(70); }});
    cases.push_back({[] { return Poisson3D(100); }});
    cases.push_back({[] { return Elasticity3D(30); }, kHypreElasticityStrength});
    cases.push_back({[] { return Anisotropic3D(70, 0.001); }});
    cases.push_back({[] { return JumpingCoefficient3D(70, 8, 1e4); }});
  }
  const std::string file = options.scratch + "/system.bin";
  for (const Case& item : cases)
  {
    const RowSystem rows = item.make();
    const CsrSystem system = ToCsr(rows, Load::Ones);
    peers::WriteSystem(file, system);
    Run hypreOneThread;
    for (int threads = 1; threads <= 2; ++threads)
    {
      Run ours = MedianRun<Run>([&] { return RunKestrolinOnce(system, rows.blockSize, threads); },
                                options.repeats, {&Run::setup, &Run::solve});
      Run peer;
      if (threads == 1 || hypreThreaded)
        peer = MedianRun<Run>(
          [&] {
            return RunHypreOnce(hypre, file, rows.blockSize, item.hypreStrength, threads,
                                options.timeout);
          },
          options.repeats, {&Run::setup, &Run::solve});
      else
        peer = hypreOneThread;
      if (threads == 1)
        hypreOneThread = peer;
      printf("%-20s %8d %9ld %2d | %s | %s | %s%s\n", rows.name.c_str(), rows.n,
             static_cast<long>(system.Entries()), threads, Figures(ours).c_str(),
             Figures(peer).c_str(), Ratio(ours, peer).c_str(),
             threads > 1 && !hypreThreaded ? "  (hypre: 1 thread)" : "");
      fflush(stdout);
    }
    unlink(file.c_str());
  }
  rmdir(options.scratch.c_str());
  printf("\nLoad average at end: %s\n", LoadAverage().c_str());
  return 0;
}
