/*
 * Runs a whole solve through a server process and measures the answer itself instead of relying on
 * what the server reports. The problem supplies a known solution and its right-hand side; the run
 * sends them, collects values, status and log, then recomputes the residual from the matrix.
 */
#include "FixedEquationRun.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "ServerProcess.h"

namespace
{
double Norm(const std::vector<double>& v)
{
  double s = 0.0;
  for (double e : v)
    s += e * e;
  return sqrt(s);
}

double Seconds()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + 1e-9 * now.tv_nsec;
}
}

FixedEquationProblem::FixedEquationProblem(const SparseSystem& system, bool onMatchedDiagonal)
{
  const int n = system.n;
  std::vector<int> matched(n);
  for (int i = 0; i < n; ++i)
    matched[i] = i;
  if (onMatchedDiagonal)
    matched = MatchedColumns(system);
  truth.resize(n);
  fixed.assign(n, false);
  for (int i = 0; i < n; ++i)
  {
    truth[i] = 1.0 + 0.5 * sin(0.37 * i);
    // Without matching, matched is the identity and the second test always holds.
    fixed[i] = i % 20 == 7 && matched[i] == i;
  }
  b = system.Multiply(truth);
}

FixedEquationRun SolveWithFixedEquations(const SparseSystem& system,
                                         const FixedEquationProblem& problem,
                                         const std::map<std::string, std::string>& parameters,
                                         double relativeTolerance)
{
  const int n = system.n;
  std::vector<double> guess(n, 0.0);
  // The fixed values travel in the guess; the flags only say which equations hold them.
  for (int i = 0; i < n; ++i)
    if (problem.fixed[i])
      guess[i] = problem.truth[i];
  const double normB = Norm(problem.b);
  std::map<std::string, std::string> environment = parameters;
  // The server gets an absolute tolerance: 1e-8 with ‖b‖ = 50 is passed as 5.000000e-07.
  if (environment.count("SOLVER_TOLERANCE") == 0)
  {
    char tolerance[32];
    snprintf(tolerance, sizeof tolerance, "%.6e", relativeTolerance * normB);
    environment["SOLVER_TOLERANCE"] = tolerance;
  }
  FixedEquationRun run;
  Server server(environment);
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    system.Send(client);
    client.SetSolution(guess);
    client.SetRightHandSide(problem.b);
    client.SetFixedEquations(problem.fixed);
    const double start = Seconds();
    client.BuildSolver();
    run.x = client.Solve(n);
    run.seconds = Seconds() - start;
    run.answered = client.AskStatus(run.record) && run.x.size() == static_cast<size_t>(n);
    client.Stop();
  }
  run.status = server.Run().Wait(120);
  run.log = server.Run().Stdout();
  // The last match counts, and 14 is the length of the searched text.
  const size_t at = run.log.rfind("-Total steps: ");
  if (at != std::string::npos)
    run.steps = atoi(run.log.c_str() + at + 14);
  // Here answered is already false, and the figures below keep their defaults, so check answered
  // before reading them.
  if (run.x.size() != static_cast<size_t>(n))
    return run;
  const std::vector<double> ax = system.Multiply(run.x);
  double residual = 0.0;
  for (int i = 0; i < n; ++i)
  {
    run.finite = run.finite && isfinite(run.x[i]);
    // Compared exactly: a fixed value must come back without any rounding.
    if (problem.fixed[i] && run.x[i] != problem.truth[i])
      run.fixedExact = false;
    if (!problem.fixed[i])
      residual += (ax[i] - problem.b[i]) * (ax[i] - problem.b[i]);
  }
  run.relativeResidual = sqrt(residual) / normB;
  return run;
}
