/*
 * Solves a system read from files on a running server and checks the answers locally. ReadSystem
 * fills in defaults for what the options leave out, SendSystem passes the matrix, the starting
 * vector and the fixed flags once, and SolveOnce then sends b and reads back an answer and a
 * status for each solve. The local copy of the system stays unchanged throughout, so each answer
 * is checked against what was sent.
 */
#include "MatrixFileSolve.h"

#include <stdio.h>

#include <vector>

#include "AnswerReport.h"
#include "File/MatrixMarket.h"
#include "FixedEquations.h"
#include "MatrixMarketOutput.h"
#include "Wire/Fifo.h"
#include "WireConnection.h"

using namespace kestrolin;

namespace
{
// The system of the files: A, b (default A·1), x (default 0) and the fixed equations.
struct FileSystem
{
  MatrixMarketRows a;
  std::vector<double> b, x;
  std::vector<unsigned char> fixed;
};

std::vector<double> Multiply(const MatrixMarketRows& a, const std::vector<double>& x)
{
  std::vector<double> y(a.n, 0.0);
  for (int i = 0; i < a.n; ++i)
    for (size_t k = 0; k < a.columns[i].size(); ++k)
      y[i] += a.values[i][k] * x[a.columns[i][k] - 1];
  return y;
}

FileSystem ReadSystem(const Options& options)
{
  FileSystem system;
  system.a = ReadMatrixMarket(options.matrix, options.laplacian ? PatternValues::Laplacian
                                                                : PatternValues::Refused);
  const int n = system.a.n;
  // Without a given b, the row sums of A are used, so a vector of ones satisfies every equation.
  system.b = options.rightHandSide.empty() ? Multiply(system.a, std::vector<double>(n, 1.0))
                                           : ReadMatrixMarketArray(options.rightHandSide, n);
  system.x = options.initialGuess.empty() ? std::vector<double>(n, 0.0)
                                          : ReadMatrixMarketArray(options.initialGuess, n);
  system.fixed.assign(n, 0);
  // Must come after x is filled: the list form overwrites x at the fixed equations with their
  // prescribed values. The flag form leaves x alone, so the values are then those of the initial
  // guess, or 0 without one.
  if (!options.fixed.empty())
    ReadFixedEquations(options.fixed, n, system.fixed, system.x);
  return system;
}

// The answer x in the system as sent, over its free equations.
FreeResidual Check(const FileSystem& system, const std::vector<double>& x)
{
  const std::vector<double> ax = Multiply(system.a, x);
  FreeResidual sums;
  for (int i = 0; i < system.a.n; ++i)
    if (!system.fixed[i])
      sums.Add(system.b[i], ax[i]);
  return sums;
}

// Sends the system and builds the solver; prints the time it took.
void SendSystem(WireConnection& server, const FileSystem& system)
{
  const double start = Wire::Now();
  const MatrixMarketRows& a = system.a;
  // SetSize has to come first, since it clears the system that the later commands fill.
  server.SetSize(a.n);
  for (int i = 0; i < a.n; ++i)
    server.SetRow(i + 1, a.columns[i], a.values[i]);
  server.SetSolution(system.x);
  server.SetFixedEquations(system.fixed);
  server.BuildSolver();
  fprintf(stderr, "matrix_client: sent %d equations in %.3f s\n", a.n, Wire::Now() - start);
}

// One solve with b, answered into `solution`, timed from `sent` (solve 1's time includes the
// server's build of the solver); its status and check are printed. Returns -1 to go on with
// `valid` set, else the exit status.
int SolveOnce(WireConnection& server, const FileSystem& system, int solve, double sent,
              std::vector<double>& solution, bool& valid)
{
  server.SetRightHandSide(system.b);
  server.Solve();
  // The solution is read before the status, and a failure of either ends the run without Stop, as
  // the server may have gone.
  if (!server.ReadSolution(solution))
  {
    fprintf(stderr,
            "matrix_client: short answer from the server (solve %d): did it end? see its log\n",
            solve);
    return 1;
  }
  const double answered = Wire::Now();
  Wire::Status status;
  if (!server.ReadStatus(status))
  {
    fprintf(stderr,
            "matrix_client: no status from the server after solve %d: did it end, or does it "
            "not know the Status command? see its log\n",
            solve);
    return 1;
  }
  PrintStatus(solve, status);
  // Tested before the residual check, because one NaN would spread through Multiply into the sums.
  const int notFinite = NotFinite(solution);
  if (notFinite > 0)
  {
    fprintf(stderr,
            "matrix_client: solve %d answered in %.3f s with %d values that are not finite "
            "(NaN or infinite): the solver failed on this system (see the server's log); no "
            "solution written\n",
            solve, answered - sent, notFinite);
    // Here the server did answer in full, so its session is ended properly before giving up.
    server.Stop();
    return 1;
  }
  PrintAnswer(solve, answered - sent, &status);
  PrintCheck(solve, "file's", Check(system, solution));
  valid = status.outcome == Wire::Outcome::Valid;
  return -1;
}
}

int SolveMatrixFile(const Options& options)
{
  // The files are read before the connection is made, so a bad file is reported without involving
  // the server.
  const FileSystem system = ReadSystem(options);
  WireConnection server(PipePath(options.dataPipe), PipePath(options.resultPipe), options.wait,
                        options.timeout);
  SendSystem(server, system);
  // Taken once the system is sent, so solve 1 is timed from here and not from the start of the
  // transfer.
  double sent = Wire::Now();
  std::vector<double> solution(system.a.n);
  int invalidSolves = 0;
  for (int solve = 1; solve <= options.solves; ++solve)
  {
    if (solve > 1)
      sent = Wire::Now();
    bool valid = true;
    const int status = SolveOnce(server, system, solve, sent, solution, valid);
    // Any status from 0 up ends the run at once, and no output file is written.
    if (status >= 0)
      return status;
    invalidSolves += valid ? 0 : 1;
  }
  server.Stop();
  // `solution` is reused by each solve, so the file gets the last one. It is written even when the
  // server called a solve not valid; the exit status then tells the difference.
  WriteArrayVector(options.output, solution);
  if (invalidSolves > 0)
  {
    fprintf(stderr,
            "matrix_client: the server reports %d of %d solves as not valid (see the status "
            "lines and its log); the solution of the last one is written to %s\n",
            invalidSolves, options.solves, options.output.c_str());
    return 1;
  }
  return 0;
}
