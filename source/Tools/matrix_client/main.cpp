// matrix_client: sends a Matrix Market system to a running Kestrolin, writes the solution and
// reports the times and the relative residual it computes itself. It also plays a captured
// command stream to a server again (--replay) and writes the system of one as Matrix Market
// files (--export).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "CapturedStream.h"
#include "MatrixMarket.h"
#include "Wire/CommandLine.h"
#include "Wire/ToolError.h"
#include "WireConnection.h"

using namespace kestrolin;

namespace
{
// Goes to stdout for --help and to stderr after each usage error. The text holds literal '%'
// characters, so it must be passed to fprintf as an argument and never as the format. The defaults
// and exit statuses it quotes are set by Options and by the returns below; change them together.
const char* const usage =
  "Usage: matrix_client [options] MATRIX.mtx\n"
  "       matrix_client [-o FILE] [--wait S] [--timeout S] --replay CAPTURE [DATA RESULT]\n"
  "       matrix_client --export CAPTURE PREFIX\n"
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
  "                    PREFIX_fixed.mtx (0/1); then: matrix_client PREFIX_A.mtx\n"
  "                    -b PREFIX_b.mtx -x PREFIX_x0.mtx -f PREFIX_fixed.mtx\n"
  "  --help, -h        this text\n"
  "  --version         the version\n"
  "\n"
  "Pipe names without '/' are looked up in $KESTROLIN_PIPE_DIR, else /tmp/kestrolin-<uid>.\n"
  "On stderr it reports the time to send the system, the time to each answer and the relative\n"
  "residual ||b - A x|| / ||b|| over the free equations (the fixed ones hold their values),\n"
  "and after each solve the server's status of it: the outcome (valid, not converged,\n"
  "breakdown, inaccurate, refused), the steps, ||b-A*x|| and ||b|| of the solved system, the\n"
  "backward error, the build and solve seconds and the server's peak memory.\n"
  "Exit status: 0 on success, 1 on an unreadable or inconsistent file, a system too large for\n"
  "the memory, a missing server, a short answer, no answer within the timeout, an answer that\n"
  "is not finite (no solution file is written then) or a finite answer the server reports as\n"
  "not valid (the solution file is written all the same), 2 on a usage error.\n"
  "--replay exits with 1 also when the capture does not end the session with Stop (cut\n"
  "short, or a command the server refuses); --export reads a capture that is cut short up\n"
  "to where it stops, says so and exits with 0, and with 1 when it holds no system.\n";

// The initial values are the defaults that the usage text states. After a successful ParseOptions
// exactly one of matrix, replay and exportFrom is non-empty, and main picks the mode by that.
struct Options
{
  std::string matrix, rightHandSide, initialGuess, fixed, output = "solution.mtx";
  std::string replay, exportFrom, exportPrefix; // the capture modes, when given
  std::vector<std::string> names;                // the words that are no options
  // Kept as a flag because the values cannot tell: "-s 1" leaves solves at its default, yet it
  // must be refused beside a capture.
  bool systemOptions = false;                    // -b, -x, -f, -s or --laplacian given
  std::string dataPipe = "KestrolinData", resultPipe = "KestrolinResult";
  int solves = 1;
  bool laplacian = false;
  double wait = 2, timeout = 600; // seconds
};

// Reads the monotonic clock, so setting the system time during a long solve does not distort a
// report. Only the difference of two readings has a meaning.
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
    // Takes the next word as the option's value and moves `a` past it, so the loop does not see it
    // again. A value may begin with '-'. When the option is the last word, it returns false and
    // leaves the target as it was.
    auto value = [&](std::string& target) {
      if (a + 1 >= argc)
        return false;
      target = argv[++a];
      return true;
    };
    bool ok = true;
    // Stands apart from the chain below, which still has to run for the same word to take its
    // value.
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
      // The whole text must be a number from 0 to 1e6: "2.5" passes, "5s" stops at the 's', and an
      // empty text leaves `end` at its start. "nan" fails both comparisons and "inf" the upper
      // one. With no value given, `ok` is false and the test stops before it reads the null `end`.
      ok = ok && end != text.c_str() && *end == '\0' && seconds >= 0 && seconds <= 1e6;
      (word == "--wait" ? options.wait : options.timeout) = seconds;
    }
    else if (word == "--laplacian")
      options.laplacian = true;
    else if (word == "-s")
    {
      std::string count;
      ok = value(count);
      char* end = nullptr;
      long solves = ok ? strtol(count.c_str(), &end, 10) : 0;
      // An empty count parses as 0 and fails the lower bound. The upper bound also refuses the
      // value strtol returns on overflow and keeps the cast to int below exact. As above, `ok`
      // comes first because `end` is null without a value.
      ok = ok && *end == '\0' && solves >= 1 && solves <= 1000000;
      options.solves = static_cast<int>(solves);
    }
    else if (Wire::IsLongOption(word.c_str()))
    {
      // Returns at once, since this call has already reported the word; going through `ok` would
      // print a second message.
      Wire::ReportUnknownOption("matrix_client", word.c_str(), usage);
      return false;
    }
    else if (!word.empty() && word[0] == '-')
      ok = false;
    else if (options.names.size() < 2)
      options.names.push_back(word);
    else
      ok = false;
    // `word` is still the option and not its value, so "-s 0" is reported as bad argument '-s'.
    if (!ok)
    {
      fprintf(stderr, "matrix_client: bad argument '%s'\n%s", word.c_str(), usage);
      return false;
    }
  }
  // The mode rules are checked only after the last word, because options and plain words may come
  // in either order. An empty capture name counts as not given and falls through to the matrix
  // mode.
  if (!options.replay.empty() || !options.exportFrom.empty())
  {
    const bool replay = !options.replay.empty();
    const char* mode = replay ? "--replay" : "--export";
    const char* problem = nullptr;
    // The first rule that is broken gives the message. With both modes given, `replay` is true, so
    // this test alone catches the pair. After the chain, --replay has zero or two names and
    // --export exactly one.
    if (replay && !options.exportFrom.empty())
      problem = "--replay and --export do not go together";
    else if (options.systemOptions)
      problem = "-b, -x, -f, -s and --laplacian belong to a matrix file, not to a capture";
    else if (replay && options.names.size() == 1)
      problem = "--replay takes both pipe names or neither";
    else if (!replay && options.names.size() != 1)
      problem = "--export needs the capture file and a PREFIX for the files it writes";
    if (problem != nullptr)
    {
      fprintf(stderr, "matrix_client: %s (%s)\n%s", problem, mode, usage);
      return false;
    }
    // Names given as plain words win over --data and --result, wherever those stood on the command
    // line.
    if (replay && options.names.size() == 2)
    {
      options.dataPipe = options.names[0];
      options.resultPipe = options.names[1];
    }
    if (!replay)
      options.exportPrefix = options.names[0];
    return true;
  }
  // The loop accepts two plain words for the sake of --replay; a matrix run has room for one.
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

// Returns A·x, with 1-based columns shifted to index x. For example, a row with columns {1, 3} and
// values {2, -1} on x = (1, 5, 4) gives 2·1 − 1·4 = −2. A row without entries gives 0. The caller
// must pass an x of at least a.n values.
std::vector<double> Multiply(const SparseRows& a, const std::vector<double>& x)
{
  std::vector<double> y(a.n, 0.0);
  for (int i = 0; i < a.n; ++i)
    for (size_t k = 0; k < a.columns[i].size(); ++k)
      y[i] += a.values[i][k] * x[a.columns[i][k] - 1];
  return y;
}

// ||b − A·x|| / ||b|| over the free equations.
double RelativeResidual(const SparseRows& a, const std::vector<double>& b,
                        const std::vector<double>& x, const std::vector<unsigned char>& fixed)
{
  std::vector<double> ax = Multiply(a, x);
  double residual = 0, norm = 0;
  // Fixed equations are left out of both sums: their unknowns are prescribed, so their rows of A x
  // = b need not hold.
  for (int i = 0; i < a.n; ++i)
    if (!fixed[i])
    {
      residual += (b[i] - ax[i]) * (b[i] - ax[i]);
      norm += b[i] * b[i];
    }
  // One root of the quotient gives the ratio of the norms: with free b = (3, 4) and differences
  // (0, 0.5) it is sqrt(0.25 / 25) = 0.1. When b is zero on the free equations, or no equation is
  // free, the absolute residual is returned, which avoids a division by zero.
  return norm > 0 ? std::sqrt(residual / norm) : std::sqrt(residual);
}

// One line of the server's status of a solve.
// The values of an answer that are NaN or infinite.
int NotFinite(const std::vector<double>& solution)
{
  int count = 0;
  for (double value : solution)
    count += std::isfinite(value) ? 0 : 1;
  return count;
}

// The norms and the backward error printed here are the server's own figures, while the relative
// residual on the "answered" line is computed by this client. `solve` is the caller's count, which
// is 0 in a replay whose stream asks for a status before its first Solve.
void PrintStatus(int solve, const Wire::Status& status)
{
  fprintf(stderr,
          "matrix_client: solve %d status: %s, %d steps, ||b-A*x|| = %.3e, ||b|| = %.3e, "
          "backward error %.3e, build %.3f s, solve %.3f s, peak memory %llu bytes\n",
          solve, Wire::OutcomeName(status.outcome), status.steps, status.residualNorm,
          status.rightHandSideNorm, status.backwardError, status.buildSeconds,
          status.solveSeconds, static_cast<unsigned long long>(status.peakMemory));
}

// Sends the system once, then repeats only the right-hand side and the solve. A bad answer is
// reported here and returns 1; a failure of the pipes leaves as a ToolError that main prints.
int Run(const Options& options)
{
  SparseRows a = ReadCoordinateMatrix(options.matrix, options.laplacian);
  // The default b holds the row sums of A, so without fixed equations the vector of ones solves
  // the system, which makes the answer easy to check.
  std::vector<double> b = options.rightHandSide.empty()
                            ? Multiply(a, std::vector<double>(a.n, 1.0))
                            : ReadArrayVector(options.rightHandSide, a.n);
  std::vector<double> x = options.initialGuess.empty()
                            ? std::vector<double>(a.n, 0.0)
                            : ReadArrayVector(options.initialGuess, a.n);
  std::vector<unsigned char> fixed(a.n, 0);
  // Must follow the reading of the initial guess: `x` carries both the guess and the prescribed
  // values. An "index value" file overwrites its entries of `x`, while a file of flags leaves the
  // values from -x in place.
  if (!options.fixed.empty())
    ReadFixedEquations(options.fixed, a.n, fixed, x);

  // Connects only after the input files are read, so an unreadable one never starts a session. The
  // destructor closes both pipes on each return below.
  WireConnection server(PipePath(options.dataPipe), PipePath(options.resultPipe), options.wait,
                        options.timeout);
  double start = Seconds();
  server.SetSize(a.n);
  // Row numbers on the wire are 1-based, like the column indices in `a`, so i = 0 is sent as row
  // 1.
  for (int i = 0; i < a.n; ++i)
    server.SetRow(i + 1, a.columns[i], a.values[i]);
  // Sent once, before the loop, so later solves get no new guess from this client.
  server.SetSolution(x);
  server.SetFixedEquations(fixed);
  server.BuildSolver();
  // BuildSolver has flushed by now, so the time up to here covers handing the system to the pipe,
  // not the server's build.
  double sent = Seconds();
  fprintf(stderr, "matrix_client: sent %d equations in %.3f s\n", a.n, sent - start);
  std::vector<double> solution(a.n);
  int invalidSolves = 0;
  for (int solve = 1; solve <= options.solves; ++solve)
  {
    // Solve 1's answer time includes the server's build of the solver.
    if (solve > 1)
      sent = Seconds();
    // Stays in the buffer until Solve flushes, so b and the two commands after it leave together.
    server.SetRightHandSide(b);
    server.Solve();
    // The n values must be read before the status record, as both arrive on the same pipe in that
    // order. Reading them the other way round would take solution bytes for a status.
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
    // Printed before the test for finite values, so that the server's outcome is also shown for a
    // solve that failed.
    PrintStatus(solve, status);
    const int notFinite = NotFinite(solution);
    if (notFinite > 0)
    {
      fprintf(stderr,
              "matrix_client: solve %d answered in %.3f s with %d values that are not finite "
              "(NaN or infinite): the solver failed on this system (see the server's log); no "
              "solution written\n",
              solve, answered - sent, notFinite);
      // Ends the session properly and gives up the remaining solves. An earlier solution file is
      // left untouched.
      server.Stop();
      return 1;
    }
    fprintf(stderr, "matrix_client: solve %d answered in %.3f s, relative residual %.3e\n", solve,
            answered - sent, RelativeResidual(a, b, solution, fixed));
    // A finite answer reported as not valid does not stop the loop. It only turns the exit status
    // to 1 after the file is written.
    if (status.outcome != Wire::Outcome::Valid)
      ++invalidSolves;
  }
  // Comes before the file is written, so a failure to write cannot leave the server waiting for
  // more commands. A server that has already gone is no error to Stop, and the solution is still
  // saved.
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

// Plays a captured stream to a running server: every command as captured, flushed at each Solve
// and Status, whose answers are read as the original client read them. The report is the normal
// run's: each answer with the relative residual of the system the stream built, each status.
int Replay(const Options& options)
{
  CapturedStream stream(options.replay);
  WireConnection server(PipePath(options.dataPipe), PipePath(options.resultPipe), options.wait,
                        options.timeout);
  // Follows the stream command by command, because the replay needs the current size to know how
  // long each answer is, and the matrix, b and flags to compute the residual.
  CapturedSystem system;
  CapturedCommand command;
  std::vector<double> solution;
  int solves = 0, invalidSolves = 0, notFiniteSolves = 0;
  bool ended = false, broken = false;
  const double start = Seconds();
  while (stream.Next(command))
  {
    // Queued before the checks below, so a command that is cut short or refused also reaches the
    // server just as captured.
    server.Raw(command.bytes.data(), command.bytes.size());
    system.Apply(command);
    if (!command.complete || !command.refusal.empty())
    {
      // Leaves `command` holding the one that broke off, which EndText needs for its message after
      // the loop.
      broken = true;
      break;
    }
    if (command.code == static_cast<int>(Wire::Command::Solve))
    {
      ++solves;
      const double sent = Seconds();
      server.Send();
      // The size in force at this Solve sets how many values are read. With a wrong count, the
      // next read on the result pipe would start in the middle of an answer.
      solution.assign(static_cast<size_t>(system.a.n), 0.0);
      if (!server.ReadSolution(solution))
      {
        fprintf(stderr,
                "matrix_client: short answer from the server (solve %d): did it end? see its log\n",
                solves);
        return 1;
      }
      const double answered = Seconds();
      const int notFinite = NotFinite(solution);
      if (notFinite > 0)
      {
        fprintf(stderr,
                "matrix_client: solve %d answered in %.3f s with %d values that are not finite "
                "(NaN or infinite): the solver failed on this system (see the server's log)\n",
                solves, answered - sent, notFinite);
        // Unlike Run, the replay goes on, since the rest of the stream still has to be played. The
        // count withholds the solution file at the end.
        ++notFiniteSolves;
      }
      else
        fprintf(stderr, "matrix_client: solve %d answered in %.3f s, relative residual %.3e\n",
                solves, answered - sent,
                RelativeResidual(system.a, system.b, solution, system.fixed));
    }
    else if (command.code == static_cast<int>(Wire::Command::Status))
    {
      server.Send();
      Wire::Status status;
      if (!server.ReadStatus(status))
      {
        fprintf(stderr,
                "matrix_client: no status from the server after solve %d: did it end, or does it "
                "not know the Status command? see its log\n",
                solves);
        return 1;
      }
      PrintStatus(solves, status);
      // The outcome NoSolve is no failure here: it tells of no solve that could have gone wrong.
      if (status.outcome != Wire::Outcome::Valid && status.outcome != Wire::Outcome::NoSolve)
        ++invalidSolves;
    }
    else if (command.code == static_cast<int>(Wire::Command::Stop) ||
             !Wire::IsCommand(command.code))
    {
      ended = true;
      break;
    }
  }
  // What is left goes to the server as the original client left it; a stream that ends without
  // Stop then ends the session the way it ended the original one.
  server.End();
  fprintf(stderr, "matrix_client: replayed %llu bytes of %s in %.3f s, %d solves\n",
          static_cast<unsigned long long>(stream.Offset()), options.replay.c_str(),
          Seconds() - start, solves);
  // One answer that is not finite withholds the file, even when the last answer is finite. A
  // capture that was cut short still gets its file, as this comes before the test of `ended`.
  if (solves > 0 && notFiniteSolves == 0)
    WriteArrayVector(options.output, solution);
  if (!ended)
  {
    fprintf(stderr, "matrix_client: %s\n",
            EndText(options.replay, broken ? &command : nullptr, stream.Offset()).c_str());
    return 1;
  }
  if (notFiniteSolves > 0)
  {
    fprintf(stderr, "matrix_client: %d of %d answers are not finite; no solution written\n",
            notFiniteSolves, solves);
    return 1;
  }
  if (invalidSolves > 0)
  {
    fprintf(stderr,
            "matrix_client: the server reports %d of %d solves as not valid (see the status "
            "lines and its log); the solution of the last one is written to %s\n",
            invalidSolves, solves, options.output.c_str());
    return 1;
  }
  return 0;
}

// Writes the system of a capture's last Solve (or, with none, the system as the stream leaves it)
// as Matrix Market files. A first pass frames the stream and finds that Solve; the second builds
// the system up to it.
int Export(const Options& options)
{
  uint64_t lastSolve = 0, size = 0;
  int solves = 0;
  bool ended = false, broken = false;
  CapturedCommand command, last;
  {
    CapturedStream stream(options.exportFrom);
    while (stream.Next(command))
    {
      // A Solve counts only when it is complete. The offset identifies it in the second pass,
      // which reads the same file from the start.
      if (command.code == static_cast<int>(Wire::Command::Solve) && command.complete)
      {
        ++solves;
        lastSolve = command.offset;
      }
      // Both flags are set anew for each command, so after the loop they describe the last one
      // read.
      broken = !command.complete || !command.refusal.empty();
      ended = !broken && (command.code == static_cast<int>(Wire::Command::Stop) ||
                          !Wire::IsCommand(command.code));
      // Keeps what the closing message needs after this pass, but not the command's bytes.
      last.code = command.code;
      last.offset = command.offset;
      last.complete = command.complete;
      last.refusal = command.refusal;
    }
    size = stream.Offset();
  }
  // The server starts a solve from the solution vector as it stands: the guess the client sent
  // last, or, when none came after the previous solve, that solve's answer.
  CapturedSystem system;
  // True while `system.x` is the vector the chosen solve started from. For SetSolution, Solve,
  // Solve it ends false, because the second solve starts from the first one's answer; another
  // SetSolution in between makes it true again.
  bool guessSent = true;
  {
    CapturedStream stream(options.exportFrom);
    // Applies commands up to and including the chosen Solve. With Solves at offsets 100 and 180,
    // lastSolve is 180: the one at 100 clears guessSent, the one at 180 does not, and a later
    // SetRow is left out. Without a Solve the whole stream is applied.
    while (stream.Next(command) && (solves == 0 || command.offset <= lastSolve))
    {
      system.Apply(command);
      if (command.code == static_cast<int>(Wire::Command::Solve) && command.offset < lastSolve)
        guessSent = false;
      if (command.code == static_cast<int>(Wire::Command::SetSolution) ||
          command.code == static_cast<int>(Wire::Command::SetSize))
        guessSent = true;
    }
  }
  // Only a note: a capture that stops early is still exported as far as it goes, and the exit
  // status depends on whether a system was found.
  if (!ended)
    fprintf(stderr, "matrix_client: %s\n",
            EndText(options.exportFrom, broken ? &last : nullptr, size).c_str());
  if (!system.sized)
  {
    fprintf(stderr, "matrix_client: %s holds no SetSize before %s: there is no system to export\n",
            options.exportFrom.c_str(), solves > 0 ? "its first Solve" : "its end");
    return 1;
  }
  const std::string& prefix = options.exportPrefix;
  WriteCoordinateMatrix(prefix + "_A.mtx", system.a);
  WriteArrayVector(prefix + "_b.mtx", system.b);
  WriteArrayVector(prefix + "_x0.mtx", system.x);
  // The flags become reals because the writer takes a column of doubles. As an array of 0 and 1
  // the file can be given back with -f, and the prescribed values then come from the _x0 file.
  WriteArrayVector(prefix + "_fixed.mtx", std::vector<double>(system.fixed.begin(),
                                                              system.fixed.end()));
  size_t entries = 0;
  for (const std::vector<int>& row : system.a.columns)
    entries += row.size();
  int fixedCount = 0;
  for (unsigned char flag : system.fixed)
    fixedCount += flag;
  // Left without a line end on purpose: the print below completes the line. The solve exported is
  // the last one, so its number equals the count.
  if (solves > 0)
    fprintf(stderr, "matrix_client: exported the system of solve %d of %d", solves, solves);
  else
    fprintf(stderr, "matrix_client: exported the system as the stream leaves it (it holds no "
                    "Solve)");
  fprintf(stderr, ": %d equations, %zu entries, %d fixed, to %s_A.mtx, %s_b.mtx, %s_x0.mtx, "
                  "%s_fixed.mtx\n",
          system.a.n, entries, fixedCount, prefix.c_str(), prefix.c_str(), prefix.c_str(),
          prefix.c_str());
  // Needs at least two solves, since guessSent is cleared only by a Solve before the last, so
  // "solves - 1" names a real one. The earlier answer is not in the files, and a run from them may
  // therefore take other steps than the captured solve.
  if (!guessSent)
    fprintf(stderr, "matrix_client: note: the server started solve %d from the answer of solve %d; "
                    "%s_x0.mtx holds the last values the client sent\n",
            solves, solves - 1, prefix.c_str());
  return 0;
}
}

int main(int argc, char** argv)
{
  // Help and version are looked for before the options are parsed, so they work beside arguments
  // that would be refused. They are found in each position, even as the value of another option,
  // and help wins over version.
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
  // The reason has been printed already. Status 2 is kept for usage errors; failures at work
  // return 1.
  if (!ParseOptions(argc, argv, options))
    return 2;
  // When an error is thrown, the WireConnection of the mode is destroyed on the way here and its
  // pipes are closed before the message is printed.
  try
  {
    if (!options.replay.empty())
      return Replay(options);
    if (!options.exportFrom.empty())
      return Export(options);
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
  // Reached only from the two handlers, as each mode returns its own status.
  return 1;
}
