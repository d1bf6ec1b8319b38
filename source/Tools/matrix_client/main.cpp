// matrix_client: sends a Matrix Market system to a running Kestrolin, writes the solution and
// reports the times, the server's status of each solve with its relative residual, and its own
// check of the answer against the system it sent. It also plays a captured command stream to a
// server again (--replay) and writes the system of one as Matrix Market files (--export).

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "AnswerReport.h"
#include "CaptureExport.h"
#include "CaptureReplay.h"
#include "MatrixMarket.h"
#include "Wire/CommandLine.h"
#include "Wire/ToolError.h"
#include "WireConnection.h"

using namespace kestrolin;

namespace
{
const char* const usage =
  "Usage: matrix_client [options] MATRIX.mtx\n"
  "       matrix_client [-o FILE] [--wait S] [--timeout S] --replay CAPTURE [DATA RESULT]\n"
  "       matrix_client [--force] --export CAPTURE PREFIX\n"
  "Sends the system A x = b to a running Kestrolin server and writes the solution.\n"
  "\n"
  "  MATRIX.mtx        A, a Matrix Market coordinate file (real or integer; general, or\n"
  "                    symmetric with one triangle stored, which is mirrored)\n"
  "  -b FILE           b, a Matrix Market array file with one column (default: b = A*1)\n"
  "  -x FILE           initial guess, an array file (default: 0)\n"
  "  -f FILE           fixed equations, one 'index value' line each (1-based index;\n"
  "                    '%' starts a comment): the value prescribed for that unknown; or a\n"
  "                    Matrix Market array of n flags 0 or 1, the values then coming from -x\n"
  "  -o FILE           where to write the solution as an array file (default: solution.mtx)\n"
  "  -s COUNT          solve COUNT times, re-sending b before each solve (default: 1)\n"
  "  --laplacian       accept a pattern matrix and give it graph-Laplacian + identity values\n"
  "  --data NAME       the server's data pipe (default: KestrolinData)\n"
  "  --result NAME     the server's result pipe (default: KestrolinResult)\n"
  "  --wait SECONDS    how long a server that is just starting gets to create its pipes and\n"
  "                    to read the data pipe (default: 2)\n"
  "  --timeout SECONDS how long to wait for the server once connected: for each answer (the\n"
  "                    solve included) and for it to take the data (default: 600)\n"
  "  --replay CAPTURE  play a command stream the server captured (KESTROLIN_CAPTURE_DIR)\n"
  "                    to a running server, reading every answer the stream asks for;\n"
  "                    DATA and RESULT name the server's pipes (default: as --data and\n"
  "                    --result); the last solution goes to -o, the report to stderr\n"
  "  --export CAPTURE PREFIX  without a server: write the system of the capture's last\n"
  "                    Solve (or, with none, as the stream leaves it) as PREFIX_A.mtx\n"
  "                    (coordinate real general), PREFIX_b.mtx, PREFIX_x0.mtx (the last\n"
  "                    SetSolution: initial guess and prescribed values) and\n"
  "                    PREFIX_fixed.mtx (0/1), as new files of mode 0600: all four or, on a\n"
  "                    failure (named with its reason), none; a file or a symbolic link\n"
  "                    already at one of the names is refused; then: matrix_client\n"
  "                    PREFIX_A.mtx -b PREFIX_b.mtx -x PREFIX_x0.mtx -f PREFIX_fixed.mtx\n"
  "  --force           with --export: replace what is at those names (a link itself, never\n"
  "                    what it points to); each file is written beside it and renamed over\n"
  "                    it once all four are complete\n"
  "  --help, -h        this text\n"
  "  --version         the version\n"
  "\n"
  "Pipe names without '/' are looked up in $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>.\n"
  "On stderr it reports the time to send the system, the time to each answer, and after each\n"
  "solve the server's status of it: the outcome (valid, not converged, breakdown, inaccurate,\n"
  "refused), the steps, ||b-A*x|| and ||b|| of the solved system (the free equations, with\n"
  "the fixed values' couplings moved into b), the backward error, the build and solve seconds\n"
  "and the server's peak memory. The relative residual it prints is the server's:\n"
  "||b-A*x|| / ||b|| of that status (\"b = 0\" when ||b|| is 0). A check line, labelled apart,\n"
  "gives its own ||b - A x|| / ||b|| of the file's system over the free equations, with b as\n"
  "given (the fixed equations hold their values); the two differ in their ||b||, and by\n"
  "rounding.\n"
  "Exit status: 0 on success, 1 on an unreadable or inconsistent file, a system too large for\n"
  "the memory, a missing server, a short answer, no answer within the timeout, an answer that\n"
  "is not finite (no solution file is written then) or a finite answer the server reports as\n"
  "not valid (the solution file is written all the same), 2 on a usage error.\n"
  "--replay exits with 1 also when the capture does not end the session with Stop (cut\n"
  "short, damaged, or a command the server refuses) and when the server ends the session\n"
  "with an error: it closes its pipes before answering what the stream asks, its answers\n"
  "stop early, or it stops reading before the stream's end. --export reads a capture that\n"
  "is cut short up to where it stops, says so and exits with 0, and with 1 when it holds no\n"
  "system or a file cannot be written. A count in a capture that the rest of the file\n"
  "cannot hold (n values need 8 n bytes; a SetSize of n equations n bytes) is reported as\n"
  "the capture being cut short or damaged there, and nothing beyond it is read.\n";

struct Options
{
  std::string matrix, rightHandSide, initialGuess, fixed, output = "solution.mtx";
  std::string replay, exportFrom, exportPrefix; // the capture modes, when given
  std::vector<std::string> names;                // the words that are no options
  bool systemOptions = false;                    // -b, -x, -f, -s or --laplacian given
  std::string dataPipe = "KestrolinData", resultPipe = "KestrolinResult";
  int solves = 1;
  bool laplacian = false;
  bool force = false; // --export replaces files that are there
  double wait = 2, timeout = 600; // seconds
};

double Seconds()
{
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// Parses the command line; returns false (after printing why) on a usage error.
bool ParseOptions(int argc, char** argv, Options& options)
{
  for (int a = 1; a < argc; ++a)
  {
    std::string word = argv[a];
    auto value = [&](std::string& target) {
      if (a + 1 >= argc)
        return false;
      target = argv[++a];
      return true;
    };
    bool ok = true;
    if (word == "-b" || word == "-x" || word == "-f" || word == "-s" || word == "--laplacian")
      options.systemOptions = true;
    if (word == "--replay")
      ok = value(options.replay);
    else if (word == "--export")
      ok = value(options.exportFrom);
    else if (word == "-b")
      ok = value(options.rightHandSide);
    else if (word == "-x")
      ok = value(options.initialGuess);
    else if (word == "-f")
      ok = value(options.fixed);
    else if (word == "-o")
      ok = value(options.output);
    else if (word == "--data")
      ok = value(options.dataPipe);
    else if (word == "--result")
      ok = value(options.resultPipe);
    else if (word == "--wait" || word == "--timeout")
    {
      std::string text;
      ok = value(text);
      char* end = nullptr;
      double seconds = ok ? strtod(text.c_str(), &end) : 0;
      ok = ok && end != text.c_str() && *end == '\0' && seconds >= 0 && seconds <= 1e6;
      (word == "--wait" ? options.wait : options.timeout) = seconds;
    }
    else if (word == "--laplacian")
      options.laplacian = true;
    else if (word == "--force")
      options.force = true;
    else if (word == "-s")
    {
      std::string count;
      ok = value(count);
      char* end = nullptr;
      long solves = ok ? strtol(count.c_str(), &end, 10) : 0;
      ok = ok && *end == '\0' && solves >= 1 && solves <= 1000000;
      options.solves = static_cast<int>(solves);
    }
    else if (Wire::IsLongOption(word.c_str()))
    {
      Wire::ReportUnknownOption("matrix_client", word.c_str(), usage);
      return false;
    }
    else if (!word.empty() && word[0] == '-')
      ok = false;
    else if (options.names.size() < 2)
      options.names.push_back(word);
    else
      ok = false;
    if (!ok)
    {
      fprintf(stderr, "matrix_client: bad argument '%s'\n%s", word.c_str(), usage);
      return false;
    }
  }
  if (!options.replay.empty() || !options.exportFrom.empty())
  {
    const bool replay = !options.replay.empty();
    const char* mode = replay ? "--replay" : "--export";
    const char* problem = nullptr;
    if (replay && !options.exportFrom.empty())
      problem = "--replay and --export do not go together";
    else if (options.systemOptions)
      problem = "-b, -x, -f, -s and --laplacian belong to a matrix file, not to a capture";
    else if (replay && options.force)
      problem = "--force belongs to --export (it replaces the files the export writes)";
    else if (replay && options.names.size() == 1)
      problem = "--replay takes both pipe names or neither";
    else if (!replay && options.names.size() != 1)
      problem = "--export needs the capture file and a PREFIX for the files it writes";
    if (problem != nullptr)
    {
      fprintf(stderr, "matrix_client: %s (%s)\n%s", problem, mode, usage);
      return false;
    }
    if (replay && options.names.size() == 2)
    {
      options.dataPipe = options.names[0];
      options.resultPipe = options.names[1];
    }
    if (!replay)
      options.exportPrefix = options.names[0];
    return true;
  }
  if (options.force && options.exportFrom.empty())
  {
    fprintf(stderr, "matrix_client: --force belongs to --export (it replaces the files the export "
                    "writes)\n%s",
            usage);
    return false;
  }
  if (options.names.size() > 1)
  {
    fprintf(stderr, "matrix_client: bad argument '%s'\n%s", options.names[1].c_str(), usage);
    return false;
  }
  if (!options.names.empty())
    options.matrix = options.names[0];
  if (options.matrix.empty())
  {
    fprintf(stderr, "matrix_client: no matrix file given\n%s", usage);
    return false;
  }
  return true;
}

std::vector<double> Multiply(const SparseRows& a, const std::vector<double>& x)
{
  std::vector<double> y(a.n, 0.0);
  for (int i = 0; i < a.n; ++i)
    for (size_t k = 0; k < a.columns[i].size(); ++k)
      y[i] += a.values[i][k] * x[a.columns[i][k] - 1];
  return y;
}

// The answer x in the system as sent, over its free equations.
FreeResidual Check(const SparseRows& a, const std::vector<double>& b, const std::vector<double>& x,
                   const std::vector<unsigned char>& fixed)
{
  const std::vector<double> ax = Multiply(a, x);
  FreeResidual sums;
  for (int i = 0; i < a.n; ++i)
    if (!fixed[i])
      sums.Add(b[i], ax[i]);
  return sums;
}

int Run(const Options& options)
{
  SparseRows a = ReadCoordinateMatrix(options.matrix, options.laplacian);
  std::vector<double> b = options.rightHandSide.empty()
                            ? Multiply(a, std::vector<double>(a.n, 1.0))
                            : ReadArrayVector(options.rightHandSide, a.n);
  std::vector<double> x = options.initialGuess.empty()
                            ? std::vector<double>(a.n, 0.0)
                            : ReadArrayVector(options.initialGuess, a.n);
  std::vector<unsigned char> fixed(a.n, 0);
  if (!options.fixed.empty())
    ReadFixedEquations(options.fixed, a.n, fixed, x);

  WireConnection server(PipePath(options.dataPipe), PipePath(options.resultPipe), options.wait,
                        options.timeout);
  double start = Seconds();
  server.SetSize(a.n);
  for (int i = 0; i < a.n; ++i)
    server.SetRow(i + 1, a.columns[i], a.values[i]);
  server.SetSolution(x);
  server.SetFixedEquations(fixed);
  server.BuildSolver();
  double sent = Seconds();
  fprintf(stderr, "matrix_client: sent %d equations in %.3f s\n", a.n, sent - start);
  std::vector<double> solution(a.n);
  int invalidSolves = 0;
  for (int solve = 1; solve <= options.solves; ++solve)
  {
    // Solve 1's answer time includes the server's build of the solver.
    if (solve > 1)
      sent = Seconds();
    server.SetRightHandSide(b);
    server.Solve();
    if (!server.ReadSolution(solution))
    {
      fprintf(stderr,
              "matrix_client: short answer from the server (solve %d): did it end? see its log\n",
              solve);
      return 1;
    }
    double answered = Seconds();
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
    const int notFinite = NotFinite(solution);
    if (notFinite > 0)
    {
      fprintf(stderr,
              "matrix_client: solve %d answered in %.3f s with %d values that are not finite "
              "(NaN or infinite): the solver failed on this system (see the server's log); no "
              "solution written\n",
              solve, answered - sent, notFinite);
      server.Stop();
      return 1;
    }
    PrintAnswer(solve, answered - sent, &status);
    PrintCheck(solve, "file's", Check(a, b, solution, fixed));
    if (status.outcome != Wire::Outcome::Valid)
      ++invalidSolves;
  }
  server.Stop();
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

}

int main(int argc, char** argv)
{
  for (int a = 1; a < argc; ++a)
    if (strcmp(argv[a], "--help") == 0 || strcmp(argv[a], "-h") == 0)
    {
      fputs(usage, stdout);
      return 0;
    }
  for (int a = 1; a < argc; ++a)
    if (Wire::IsVersionOption(argv[a]))
    {
      Wire::PrintVersion("matrix_client");
      return 0;
    }
  Options options;
  if (!ParseOptions(argc, argv, options))
    return 2;
  // A file size limit then fails a write with its reason instead of ending the program midway.
  signal(SIGXFSZ, SIG_IGN);
  try
  {
    if (!options.replay.empty())
      return ReplayCapture(options.replay, {PipePath(options.dataPipe),
                                            PipePath(options.resultPipe), options.wait,
                                            options.timeout, options.output});
    if (!options.exportFrom.empty())
      return ExportCapture(options.exportFrom, options.exportPrefix, options.force);
    return Run(options);
  }
  catch (const Wire::ToolError& error)
  {
    fprintf(stderr, "matrix_client: %s\n", error.what());
  }
  catch (const std::bad_alloc&)
  {
    fprintf(stderr, "matrix_client: out of memory: the system is too large for this machine\n");
  }
  return 1;
}
