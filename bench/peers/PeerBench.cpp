// Times Kestrolin's solvers in-process against Eigen, CHOLMOD and UMFPACK on the same systems,
// 1 and 2 threads, and prints the ratios Kestrolin / peer (medians of a few runs). An iterative
// method that would run much longer than half a minute gets a step limit shared by both sides; its
// row is marked, and only the time per step compares there.
//
//   peer_bench [--quick|--once] [matrix dir]  the whole table (see main)
//   peer_bench --cg-steps [steps]             CG + Jacobi per step on the 1000² and 70³ Poisson
//   peer_bench --direct-eigen [matrix dir]    only the direct rows of the whole table, one run
//                                             each
//   peer_bench --small [matrix dir]           Kestrolin's solves of small systems, 1 against 2
//                                             threads
//   peer_bench --pivoting [--quick] [--repeats N] [--timeout SECONDS] [matrix dir …]
//                                             the pivoting direct solvers (types 6 and 7) against
//                                             UMFPACK, KLU and MUMPS (PivotingBench.h)
//   peer_bench --multigrid [--quick] [--repeats N] [--timeout SECONDS]
//                                             CG + multigrid against hypre's PCG + BoomerAMG
//                                             (MultigridBench.h)
//   peer_bench --direct [--quick] [--repeats N] [--timeout SECONDS]
//                                             Cholesky against CHOLMOD supernodal (METIS, AMD)
//                                             in a child process, with peak memory
//                                             (DirectBench.h)

#include <omp.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <iostream>

#include <Eigen/CholmodSupport>
#include <Eigen/IterativeLinearSolvers>
#include <Eigen/MetisSupport>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseLU>
#include <Eigen/UmfPackSupport>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Basic/Log.h"
#include "Container/CSRMatrix.h"
#include "Container/Vector.h"
#include "DirectBench.h"
#include "MultigridBench.h"
#include "PivotingBench.h"
#include "Solver/CreateSolver.h"
#include "Solver/Krylov/ConjugateGradient.h"
#include "Solver/Preconditioners/MultigridPreconditioner.h"
#include "Solver/Ordering/Reordering.h"
#include "Solver/SolverParameters.h"
#include "SystemForms.h"
#include "TestSystems.h"
#include "../Usage.h"

using namespace kestrolin;

namespace
{
// The multigrid preconditioner of a Krylov solver, or null.
MultigridPreconditioner* MultigridOf(Solver<double>* solver)
{
  auto* krylov = dynamic_cast<KrylovSolver<double>*>(solver);
  return krylov != nullptr ? dynamic_cast<MultigridPreconditioner*>(&krylov->GetPreconditioner())
                           : nullptr;
}

using peers::CsrSystem;
using peers::Seconds;
using EigenRowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using EigenColumnMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

int repeats = 3;
int maxSteps = 20000; // step limit of Kestrolin and the peers (--cg-steps sets its own)
// Seconds an iterative run of either side may take about: longer runs get a lower step limit,
// shared by both sides, so that the whole table ends in reasonable time.
double stepBudgetSeconds = 30;

// Median time of `repeats` calls of `work`.
double Time(const std::function<void()>& work)
{
  std::vector<double> times;
  for (int r = 0; r < repeats; ++r)
  {
    double start = Seconds();
    work();
    times.push_back(Seconds() - start);
  }
  return Median(times);
}

// ---- memory bandwidth ----------------------------------------------------------------------

// STREAM-like triad a = b + s·c, in bytes per second, with `threads` threads.
double TriadBandwidth(int threads)
{
  const long n = 20'000'000;
  std::vector<double> a(n), b(n, 1.0), c(n, 2.0);
#pragma omp parallel for num_threads(threads) schedule(static)
  for (long i = 0; i < n; ++i)
    a[i] = 0.0;
  double best = 1e30;
  for (int r = 0; r < 5; ++r)
  {
    double start = Seconds();
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long i = 0; i < n; ++i)
      a[i] = b[i] + 3.0 * c[i];
    best = std::min(best, Seconds() - start);
  }
  return 24.0 * n / best;
}

// Bytes one CG + Jacobi step must move at least: q = A·p over the row-block CSR (values, indices,
// lengths, two row-pointer tables, p, q) and the two element-wise passes (x, p, r, q, d read, x, r,
// z written; p, z read, p written).
double CgJacobiStepBytes(const RowSystem& system)
{
  double n = system.n, nnz = static_cast<double>(system.Entries());
  return 12 * nnz + (4 + 16 + 8 + 8) * n + (40 + 24) * n + (16 + 8) * n;
}

// ---- conversions ---------------------------------------------------------------------------

template <class EigenMatrix>
EigenMatrix ToEigen(const RowSystem& system)
{
  std::vector<Eigen::Triplet<double>> triplets;
  triplets.reserve(system.Entries());
  for (int i = 0; i < system.n; ++i)
    for (size_t k = 0; k < system.columns[i].size(); ++k)
      triplets.emplace_back(i, system.columns[i][k] - 1, system.values[i][k]);
  EigenMatrix matrix(system.n, system.n);
  matrix.setFromTriplets(triplets.begin(), triplets.end());
  matrix.makeCompressed();
  return matrix;
}

std::vector<double> RightHandSide(const RowSystem& system)
{
  std::vector<double> b(system.n, 0.0);
  for (int i = 0; i < system.n; ++i)
    for (double value : system.values[i])
      b[i] += value; // A·1
  return b;
}

double Norm(const std::vector<double>& v)
{
  double sum = 0;
  for (double value : v)
    sum += value * value;
  return std::sqrt(sum);
}

// ---- Kestrolin in-process ------------------------------------------------------------------

struct KestrolinResult
{
  bool ok = false;
  double ordering = 0, build = 0, solve = 0;
  int steps = -1;
  long factorEntries = -1;
  double residual = 0;
};

// Reads "-Total steps: %i" and "-nnz(L'): %i" from the captured log.
void ParseLog(const std::string& log, KestrolinResult& result)
{
  size_t at = log.rfind("-Total steps: ");
  if (at != std::string::npos)
    result.steps = atoi(log.c_str() + at + 14);
  at = log.rfind("-nnz(L'): ");
  if (at != std::string::npos)
    result.factorEntries = atol(log.c_str() + at + 10);
}

// Bytes one step of CG preconditioned by the V-cycle of H (Chebyshev smoothing of degree 2) must
// move at least. CG: q = A·p over the row-block CSR (values, indices, lengths, two row-pointer
// tables, p, q), x and r updated (x, p, r, q read, x, r written), z·r, p = β·p + z. Each level
// l of n rows and e entries but the coarsest (0-based CSR: 12 bytes an entry and 4 a row):
// pre-smoothing from zero (12e + 124n), the residual (12e + 28n), the restriction and the
// prolongation (12 bytes an entry of R and P, their rows, the vectors), post-smoothing (24e +
// 128n); the coarsest level's dense triangular solves read its factor once each way.
double CgMultigridStepBytes(const RowSystem& system, const multigrid::Hierarchy& H)
{
  const double n = system.n, nnz = static_cast<double>(system.Entries());
  double bytes = 12 * nnz + 36 * n + 88 * n;
  const int last = H.Levels() - 1;
  for (int l = 0; l < last; ++l)
  {
    const double rows = H.Rows(l), entries = static_cast<double>(H.Entries(l));
    const double coarse = H.Rows(l + 1);
    const double transfer =
      static_cast<double>(H.Prolongator(l).Entries() + H.Restrictor(l).Entries());
    bytes += 48 * entries + 304 * rows + 12 * transfer + 4 * (rows + coarse) + 16 * coarse;
  }
  const double c = H.Rows(last);
  bytes += H.CoarseExact() ? 8 * c * c + 16 * c : 48 * static_cast<double>(H.Entries(last));
  return bytes;
}

// One build and one solve, as the command loop does them (with reordering for direct types);
// for CG + multigrid, *multigridStepBytes gets what CgMultigridStepBytes says of its hierarchy.
KestrolinResult RunKestrolinOnce(const RowSystem& system, int type, int preconditioner,
                                 int threads, double tolerance, int steps = -1,
                                 double* multigridStepBytes = nullptr)
{
  KestrolinResult result;
  // Defaults of the server for the level; a step limit that keeps a stalled method short.
  SolverParameters<double> parameters(type, threads, tolerance, steps > 0 ? steps : maxSteps,
                                      preconditioner, 1, 0.0);
  const CsrSystem sent = ToCsr(system, Load::MatrixTimesOnes); // b = A·1
  const std::vector<double>& b = sent.b;
  ReceivedSystem received(sent);
  // The solver works on the reordered copy, or on the received system itself.
  CSRMatrix<double> reordered;
  Vector<double> rightHandSide(system.n);
  Vector<int> permutation, inversePermutation;
  double start = Seconds();
  if (parameters.reorder)
  {
    FindNestedDissectionOrdering(received.matrix, permutation, inversePermutation);
    reordered.Resize(system.n, system.n);
    Reorder(permutation, inversePermutation, received.matrix, reordered, threads);
  }
  result.ordering = parameters.reorder ? Seconds() - start : 0.0;
  CSRMatrix<double>& matrix = parameters.reorder ? reordered : received.matrix;

  {
    CapturedLog log;
    start = Seconds();
    std::unique_ptr<Solver<double>> solver =
      CreateSolver(parameters, matrix, received.solution, rightHandSide, received.fixedEquations);
    result.build = Seconds() - start;
    if (solver != nullptr)
    {
      start = Seconds();
      if (parameters.reorder)
        ReorderVector(permutation, received.rightHandSide, rightHandSide, threads);
      else
        for (int i = 1; i <= system.n; ++i)
          rightHandSide[i] = received.rightHandSide[i];
      solver->PrepareRightHandSide();
      result.ok = solver->Calculate();
      result.solve = Seconds() - start;
      auto* multigrid = MultigridOf(solver.get());
      if (multigridStepBytes != nullptr && multigrid != nullptr)
        *multigridStepBytes = CgMultigridStepBytes(system, multigrid->multigrid.Levels());
      solver.reset();
    }
    ParseLog(log.Text(), result);
  }

  // Residual in the client's order.
  const Vector<double>& solution = received.solution;
  std::vector<double> x(system.n);
  for (int i = 1; i <= system.n; ++i)
    x[i - 1] = parameters.reorder ? solution[inversePermutation[i]] : solution[i];
  double sum = 0;
  for (int i = 0; i < system.n; ++i)
  {
    double r = b[i];
    for (size_t k = 0; k < system.columns[i].size(); ++k)
      r -= system.values[i][k] * x[system.columns[i][k] - 1];
    sum += r * r;
  }
  result.residual = std::sqrt(sum) / Norm(b);
  return result;
}

KestrolinResult RunKestrolin(const RowSystem& system, int type, int preconditioner, int threads,
                             double tolerance, int steps = -1)
{
  std::vector<KestrolinResult> runs;
  for (int r = 0; r < repeats; ++r)
    runs.push_back(RunKestrolinOnce(system, type, preconditioner, threads, tolerance, steps));
  auto median = [&](double KestrolinResult::*field) {
    std::vector<double> values;
    for (auto& run : runs)
      values.push_back(run.*field);
    return Median(values);
  };
  KestrolinResult result = runs.back();
  result.ordering = median(&KestrolinResult::ordering);
  result.build = median(&KestrolinResult::build);
  result.solve = median(&KestrolinResult::solve);
  return result;
}

// ---- reporting -----------------------------------------------------------------------------

void PrintIterative(const char* method, const RowSystem& system, int threads,
                    const KestrolinResult& ours, double peerTotal, int peerSteps, double bound,
                    int stepLimit = 0)
{
  double oursPerStep = ours.steps > 0 ? ours.solve / ours.steps : NAN;
  double peerPerStep = peerSteps > 0 ? peerTotal / peerSteps : NAN;
  printf("%-22s %-34s %2d | %6d %10.3f %9.3f | %6d %10.3f %9.3f | %6.2f %6.2f",
         system.name.c_str(), method, threads, ours.steps, oursPerStep * 1e3,
         (ours.build + ours.solve) * 1e3, peerSteps, peerPerStep * 1e3, peerTotal * 1e3,
         oursPerStep / peerPerStep, (ours.build + ours.solve) / peerTotal);
  if (bound > 0)
    printf(" | bound %.3f ms, %.2fx", bound * 1e3, oursPerStep / bound);
  if (stepLimit > 0 && stepLimit < maxSteps && (ours.steps >= stepLimit || peerSteps >= stepLimit))
    printf("  [step limit %d: totals not comparable]", stepLimit);
  printf("%s\n", ours.ok ? "" : "  [Kestrolin: no solver or INVALID]");
  fflush(stdout);
}

void PrintDirect(const char* method, const RowSystem& system, int threads,
                 const KestrolinResult& ours, double peerAnalyze, double peerFactor,
                 double peerSolve, long peerEntries)
{
  double oursTotal = ours.ordering + ours.build + ours.solve;
  double peerTotal = peerAnalyze + peerFactor + peerSolve;
  printf("%-22s %-34s %2d | ord %8.3f build %8.3f solve %7.3f nnzL %10ld | analyze %8.3f factor "
         "%8.3f solve %7.3f nnzL %10ld | %6.2f res %.1e%s\n",
         system.name.c_str(), method, threads, ours.ordering, ours.build, ours.solve,
         ours.factorEntries, peerAnalyze, peerFactor, peerSolve, peerEntries,
         oursTotal / peerTotal, ours.residual, ours.ok ? "" : "  [Kestrolin: INVALID]");
  fflush(stdout);
}

// ---- the peers -----------------------------------------------------------------------------

template <class Method>
void EigenIterative(Method& method, const EigenRowMatrix& a, const Eigen::VectorXd& b,
                    double& time, int& steps)
{
  Eigen::VectorXd x;
  time = Time([&] {
    method.compute(a);
    x = method.solve(b);
  });
  steps = static_cast<int>(method.iterations());
}

// Step limit for one method on one system: probe runs of a few steps give each side's time per
// step, and the limit lets the slower side finish within the budget (never above maxSteps).
template <class Method>
int StepLimit(Method& peer, const EigenRowMatrix& a, const Eigen::VectorXd& b,
              const RowSystem& system, int type, int preconditioner, int threads,
              double tolerance)
{
  const int probeSteps = 20;
  KestrolinResult ours = RunKestrolinOnce(system, type, preconditioner, threads, tolerance,
                                          probeSteps);
  peer.setMaxIterations(probeSteps);
  peer.compute(a);
  double start = Seconds();
  Eigen::VectorXd x = peer.solve(b);
  double peerPerStep = (Seconds() - start) / std::max<long>(1, peer.iterations());
  double oursPerStep = ours.solve / std::max(1, ours.steps);
  double slowest = std::max(peerPerStep, oursPerStep);
  double limit = slowest > 0 ? stepBudgetSeconds / slowest : maxSteps;
  return static_cast<int>(std::min<double>(maxSteps, std::max(100.0, limit)));
}

// One iterative method of Kestrolin against its peer to the same absolute residual.
template <class Method>
void CompareIterative(const char* label, Method& peer, const EigenRowMatrix& a,
                      const Eigen::VectorXd& b, const RowSystem& system, int type,
                      int preconditioner, int threads, double tolerance, double bound)
{
  const int limit = StepLimit(peer, a, b, system, type, preconditioner, threads, tolerance);
  peer.setMaxIterations(limit);
  double time;
  int steps;
  EigenIterative(peer, a, b, time, steps);
  PrintIterative(label, system, threads,
                 RunKestrolin(system, type, preconditioner, threads, tolerance, limit), time,
                 steps, bound, limit);
}

void IterativeRows(const RowSystem& system, int threads, double bandwidth, bool symmetric)
{
  const double relative = 1e-8;
  std::vector<double> bValues = RightHandSide(system);
  const double tolerance = relative * Norm(bValues); // Kestrolin's test is absolute
  EigenRowMatrix a = ToEigen<EigenRowMatrix>(system);
  Eigen::VectorXd b = Eigen::Map<Eigen::VectorXd>(bValues.data(), system.n);
  if (symmetric)
  {
    Eigen::ConjugateGradient<EigenRowMatrix, Eigen::Lower | Eigen::Upper,
                             Eigen::DiagonalPreconditioner<double>>
      jacobi;
    jacobi.setTolerance(relative);
    CompareIterative("CG+Jacobi / Eigen CG+Diagonal", jacobi, a, b, system, 1, 1, threads,
                     tolerance, CgJacobiStepBytes(system) / bandwidth);
    Eigen::ConjugateGradient<EigenRowMatrix, Eigen::Lower | Eigen::Upper,
                             Eigen::IncompleteCholesky<double>>
      ichol;
    ichol.setTolerance(relative);
    CompareIterative("CG+IC / Eigen CG+IncompleteCholesky", ichol, a, b, system, 1, 2, threads,
                     tolerance, 0);
  }
  Eigen::BiCGSTAB<EigenRowMatrix, Eigen::IncompleteLUT<double>> bicg;
  bicg.setTolerance(relative);
  CompareIterative("BiCG+ILU / Eigen BiCGSTAB+ILUT", bicg, a, b, system, 4, 4, threads, tolerance,
                   0);
}

template <class Method>
void EigenDirect(Method& method, const EigenColumnMatrix& a, const Eigen::VectorXd& b,
                 double& analyze, double& factor, double& solve)
{
  Eigen::VectorXd x;
  analyze = Time([&] { method.analyzePattern(a); });
  factor = Time([&] { method.factorize(a); });
  solve = Time([&] { x = method.solve(b); });
}

template <class Method>
long FactorEntries(Method& method)
{
  return static_cast<long>(method.matrixL().nestedExpression().nonZeros());
}

void DirectRows(const RowSystem& system, int threads)
{
  // Each Kestrolin direct type runs once and is compared with every peer of its kind.
  std::map<int, KestrolinResult> ours;
  auto RunKestrolin = [&](const RowSystem& s, int type, int preconditioner, int t, double tol) {
    if (ours.count(type) == 0)
      ours[type] = ::RunKestrolin(s, type, preconditioner, t, tol);
    return ours[type];
  };
  std::vector<double> bValues = RightHandSide(system);
  EigenColumnMatrix a = ToEigen<EigenColumnMatrix>(system);
  Eigen::VectorXd b = Eigen::Map<Eigen::VectorXd>(bValues.data(), system.n);
  double analyze, factor, solve;
  if (system.symmetric)
  {
    Eigen::SimplicialLLT<EigenColumnMatrix, Eigen::Lower, Eigen::MetisOrdering<int>> llt;
    EigenDirect(llt, a, b, analyze, factor, solve);
    PrintDirect("Cholesky / Eigen SimplicialLLT+METIS", system, threads,
                RunKestrolin(system, 2, 0, threads, 0), analyze, factor, solve,
                FactorEntries(llt));
    Eigen::SimplicialLDLT<EigenColumnMatrix, Eigen::Lower, Eigen::MetisOrdering<int>> ldlt;
    EigenDirect(ldlt, a, b, analyze, factor, solve);
    PrintDirect("LDLT / Eigen SimplicialLDLT+METIS", system, threads,
                RunKestrolin(system, 3, 0, threads, 0), analyze, factor, solve,
                FactorEntries(ldlt));
    Eigen::CholmodSupernodalLLT<EigenColumnMatrix, Eigen::Lower> cholmod;
    EigenDirect(cholmod, a, b, analyze, factor, solve);
    PrintDirect("Cholesky / CHOLMOD supernodal", system, threads,
                RunKestrolin(system, 2, 0, threads, 0), analyze, factor, solve, -1);
  }
  Eigen::SparseLU<EigenColumnMatrix, Eigen::COLAMDOrdering<int>> lu;
  EigenDirect(lu, a, b, analyze, factor, solve);
  PrintDirect("LU / Eigen SparseLU (COLAMD)", system, threads, RunKestrolin(system, 5, 0, threads, 0),
              analyze, factor, solve, -1);
  Eigen::UmfPackLU<EigenColumnMatrix> umfpack;
  EigenDirect(umfpack, a, b, analyze, factor, solve);
  PrintDirect("LU / UMFPACK", system, threads, RunKestrolin(system, 5, 0, threads, 0), analyze,
              factor, solve, -1);
}
}

// CG + Jacobi per step on the large Poisson systems, capped at `steps` steps (Kestrolin | Eigen),
// median of `repeats` runs: the speed of one step without the hours of a run to tolerance.
void LargeCgSteps(int steps)
{
  double bandwidth[3] = {0, TriadBandwidth(1), TriadBandwidth(2)};
  printf("Triad bandwidth: %.1f GB/s (1 thread), %.1f GB/s (2 threads)\n", bandwidth[1] / 1e9,
         bandwidth[2] / 1e9);
  for (RowSystem system : {Poisson2D(1000), Poisson3D(70)})
  {
    EigenRowMatrix a = ToEigen<EigenRowMatrix>(system);
    std::vector<double> bValues = RightHandSide(system);
    Eigen::VectorXd b = Eigen::Map<Eigen::VectorXd>(bValues.data(), system.n);
    for (int threads = 1; threads <= 2; ++threads)
    {
      omp_set_num_threads(threads);
      Eigen::ConjugateGradient<EigenRowMatrix, Eigen::Lower | Eigen::Upper,
                               Eigen::DiagonalPreconditioner<double>>
        jacobi;
      jacobi.setTolerance(1e-30);
      jacobi.setMaxIterations(steps);
      double time;
      int peerSteps;
      EigenIterative(jacobi, a, b, time, peerSteps);
      // Kestrolin stops at the same cap; its "-Total steps" line carries the count.
      KestrolinResult ours;
      std::vector<double> solves;
      for (int r = 0; r < repeats; ++r)
      {
        ours = RunKestrolinOnce(system, 1, 1, threads, 1e-300 /* never met */);
        solves.push_back(ours.solve);
      }
      ours.solve = Median(solves);
      ours.steps = steps;
      PrintIterative("CG+Jacobi / Eigen CG+Diagonal", system, threads, ours, time, peerSteps,
                     CgJacobiStepBytes(system) / bandwidth[threads]);
    }
    // CG + multigrid to 1e-8·‖b‖: its time per step against the traffic of one step (the
    // multigrid table compares it with hypre).
    const double tolerance = 1e-8 * Norm(bValues);
    for (int threads = 1; threads <= 2; ++threads)
    {
      double bytes = 0.0;
      std::vector<double> perStep;
      KestrolinResult ours;
      for (int r = 0; r < repeats; ++r)
      {
        ours = RunKestrolinOnce(system, 1, 6, threads, tolerance, -1, &bytes);
        perStep.push_back(ours.steps > 0 ? ours.solve / ours.steps : NAN);
      }
      const double step = Median(perStep), bound = bytes / bandwidth[threads];
      printf("%-22s %-34s %2d | %6d %10.3f %9.3f | bound %.3f ms (%.0f MB a step), %.2fx%s\n",
             system.name.c_str(), "CG+AMG (to 1e-8 |b|)", threads, ours.steps, step * 1e3,
             (ours.build + ours.solve) * 1e3, bound * 1e3, bytes / 1e6, step / bound,
             ours.ok ? "" : "  [Kestrolin: INVALID]");
      fflush(stdout);
    }
  }
}

// Kestrolin's iterative solves of small systems on 1 and 2 threads: milliseconds per solve,
// median and fastest of 21 runs (the fastest is the uncontended cost on a shared machine).
void SmallSolves(const std::string& matrices)
{
  std::vector<RowSystem> systems = {FromMatrixMarket(matrices + "/494_bus.mtx"),
                                    FromMatrixMarket(matrices + "/bcsstk13.mtx"), Poisson2D(45),
                                    ConvectionDiffusion2D(45, 0.5)};
  struct Method
  {
    const char* name;
    int type, preconditioner;
    bool forSymmetric; // CG on the symmetric systems, BiCG on the others
  };
  const Method methods[] = {
    {"CG+Jacobi", 1, 1, true}, {"CG+IC", 1, 2, true}, {"BiCG+Jacobi", 4, 1, false}};
  printf("Small systems: ms per solve, median (fastest) of 21 | 1 thread | 2 threads | 2/1\n");
  for (const RowSystem& system : systems)
    for (const Method& method : methods)
    {
      if (method.forSymmetric != system.symmetric)
        continue;
      const double tolerance = 1e-8 * Norm(RightHandSide(system));
      // The thread counts alternate run by run, so that a change of the machine's load falls
      // on both alike.
      std::vector<double> times[3];
      int steps = 0;
      for (int r = 0; r < 21; ++r)
        for (int threads = 1; threads <= 2; ++threads)
        {
          KestrolinResult run =
            RunKestrolinOnce(system, method.type, method.preconditioner, threads, tolerance);
          times[threads].push_back(run.solve * 1e3);
          steps = run.steps;
        }
      double median[3], fastest[3];
      for (int threads = 1; threads <= 2; ++threads)
      {
        median[threads] = Median(times[threads]);
        fastest[threads] = *std::min_element(times[threads].begin(), times[threads].end());
      }
      printf("%-22s %-12s n %5d steps %5d | %8.3f (%8.3f) | %8.3f (%8.3f) | %5.2f (%5.2f)\n",
             system.name.c_str(), method.name, system.n, steps, median[1], fastest[1], median[2],
             fastest[2], median[2] / median[1], fastest[2] / fastest[1]);
      fflush(stdout);
    }
}

const char* const usage =
  "Usage: peer_bench [--quick | --once | --direct-eigen] [matrix dir]\n"
  "       peer_bench --cg-steps [steps]\n"
  "       peer_bench --small [matrix dir]\n"
  "       peer_bench --pivoting [--quick] [--repeats N] [--timeout SECONDS] [matrix dir ...]\n"
  "       peer_bench --multigrid [--quick] [--repeats N] [--timeout SECONDS]\n"
  "       peer_bench --direct [--quick] [--repeats N] [--timeout SECONDS]\n"
  "Times Kestrolin's solvers against peer libraries on the same systems, 1 and 2 threads, and\n"
  "prints the ratios Kestrolin / peer.\n"
  "  (no mode)        the whole table against Eigen, CHOLMOD and UMFPACK in this process: the\n"
  "                   iterative and the direct solvers, medians of 3 runs\n"
  "  --quick          the whole table on small systems, one run each\n"
  "  --once           the whole table on the full systems, one run each\n"
  "  --direct-eigen   only the direct rows of the whole table, one run each\n"
  "  --cg-steps       CG + Jacobi per step on the 1000^2 and 70^3 Poisson systems, at most\n"
  "                   `steps` steps (default 200)\n"
  "  --small          Kestrolin's solves of small systems, 1 against 2 threads\n"
  "  --pivoting       the pivoting direct solvers (types 6 and 7) against UMFPACK, KLU and MUMPS\n"
  "  --multigrid      CG + multigrid against hypre's PCG + BoomerAMG\n"
  "  --direct         Cholesky against CHOLMOD supernodal (METIS, AMD), with peak memory\n"
  "  matrix dir       the test matrices (default: " KESTROLIN_MATRIX_DIR ")\n"
  "  --repeats N      runs per median of a side-by-side table (default 1)\n"
  "  --timeout SECONDS\n"
  "                   seconds one peer run may take (default 900, --multigrid 600; with\n"
  "                   --quick 120 at most)\n"
  "  -h, --help       this text\n"
  "The side-by-side tables (--pivoting, --multigrid, --direct) run each peer as a child program\n"
  "beside peer_bench: peer_umfpack, peer_klu, peer_mumps, peer_hypre, peer_cholmod.\n";

int main(int argc, char** argv)
{
  bench::AnswerHelp(argc, argv, usage);
  if (argc > 1 && strcmp(argv[1], "--pivoting") == 0)
    return PivotingBench(argc - 2, argv + 2);
  if (argc > 1 && strcmp(argv[1], "--direct") == 0)
    return DirectBench(argc - 2, argv + 2);
  if (argc > 1 && strcmp(argv[1], "--multigrid") == 0)
    return MultigridBench(argc - 2, argv + 2);
  if (argc > 1 && strcmp(argv[1], "--small") == 0)
  {
    SmallSolves(argc > 2 ? argv[2] : KESTROLIN_MATRIX_DIR);
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "--cg-steps") == 0)
  {
    repeats = 3;
    maxSteps = argc > 2 ? atoi(argv[2]) : 200;
    LargeCgSteps(maxSteps);
    return 0;
  }
  // --quick: small systems, one run each; --once: the full systems, one run each;
  // --direct-eigen: only the direct methods on the full systems, one run each; else medians of 3.
  bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
  bool directOnly = argc > 1 && strcmp(argv[1], "--direct-eigen") == 0;
  bool once = directOnly || (argc > 1 && strcmp(argv[1], "--once") == 0);
  std::string matrices = argc > 2 ? argv[2] : KESTROLIN_MATRIX_DIR;
  repeats = quick || once ? 1 : 3;
  double bandwidth[3] = {0, TriadBandwidth(1), TriadBandwidth(2)};
  printf("Triad bandwidth: %.1f GB/s (1 thread), %.1f GB/s (2 threads)\n", bandwidth[1] / 1e9,
         bandwidth[2] / 1e9);
  printf("Iterative: steps, ms per step, ms to tolerance (Kestrolin | peer | ratios per step, "
         "total)\n");
  std::vector<RowSystem> iterative = {Poisson2D(quick ? 100 : 1000),
                                      Poisson3D(quick ? 20 : 70),
                                      ConvectionDiffusion2D(quick ? 100 : 1000, 0.5)};
  for (const char* name : {"bcsstk13.mtx", "494_bus.mtx", "cryg2500.mtx", "fs_183_1.mtx"})
    iterative.push_back(FromMatrixMarket(matrices + "/" + name));
  for (int threads = 1; threads <= 2 && !directOnly; ++threads)
  {
    omp_set_num_threads(threads);
    for (auto& system : iterative)
      IterativeRows(system, threads, bandwidth[threads], system.symmetric);
  }
  printf("\nDirect: seconds (Kestrolin ordering, build = symbolic + numeric, solve | peer analyze "
         "incl. ordering, factor, solve | ratio of totals)\n");
  std::vector<RowSystem> direct = {Poisson2D(quick ? 60 : 300), Poisson2D(quick ? 100 : 1000),
                                   Poisson3D(quick ? 12 : 40),
                                   ConvectionDiffusion2D(quick ? 100 : 1000, 0.5)};
  for (const char* name : {"bcsstk13.mtx", "494_bus.mtx", "cryg2500.mtx", "fs_183_1.mtx"})
    direct.push_back(FromMatrixMarket(matrices + "/" + name));
  for (int threads = 1; threads <= 2; ++threads)
  {
    omp_set_num_threads(threads);
    for (auto& system : direct)
      DirectRows(system, threads);
  }
  return 0;
}
