/*
 * Turns the command line into an Options object in two passes. The first reads word by word,
 * storing option values and collecting the other words as names without knowing what they mean.
 * The second picks the mode from what was stored, refuses combinations that do not belong to it,
 * and gives the names their meaning: pipe names, an export prefix or the matrix file. Because the
 * mode is chosen last, options and names may come in any order. A usage error is reported once on
 * stderr and ends the parse with false.
 */
#include "Options.h"

#include <stdio.h>
#include <stdlib.h>

#include "Wire/CommandLine.h"

using namespace kestrolin;

// This text is handed over as a "%s" argument or through fputs, not as a format, so the single '%'
// in the -f paragraph needs no doubling.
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

namespace
{
// A number of seconds from 0 to 10^6 into `seconds`; false when the text is none.
bool ParseSeconds(const std::string& text, double& seconds)
{
  // strtod leaves `end` at the first character it could not use, which tells a whole number from a
  // partial one.
  char* end = nullptr;
  seconds = strtod(text.c_str(), &end);
  // The first test refuses text without a number ("" or "abc"), the second one with something
  // after it ("5s"). The range also drops what strtod accepts as special: "nan" fails every
  // comparison and "inf" exceeds 1e6.
  return end != text.c_str() && *end == '\0' && seconds >= 0 && seconds <= 1e6;
}

// A solve count from 1 to 10^6 into `solves`; false when the text is none.
bool ParseSolves(const std::string& text, int& solves)
{
  char* end = nullptr;
  // Text without digits gives 0, so the lower bound below refuses it and no test of `end` against
  // the start is needed. A number too large for long comes back as LONG_MAX and fails the upper
  // bound.
  long count = strtol(text.c_str(), &end, 10);
  solves = static_cast<int>(count);
  // The range is tested on the long, not on the narrowed int: with a 64-bit long, 4294967297 would
  // narrow to 1 but is refused here.
  return *end == '\0' && count >= 1 && count <= 1000000;
}

// One word of the command line at argv[a] (and its value, which moves `a` on): false on a word
// that is no option or an option without a fitting value. An unknown option is reported here
// (`unknown` set).
bool ParseWord(int argc, char** argv, int& a, Options& options, bool& unknown)
{
  // A copy of the word, since `a` may move on to the option's value below.
  const std::string word = argv[a];
  std::string text;
  // Takes the following word as it stands, even one that starts with '-': "-o -b" names the output
  // file "-b". At the end of the command line it leaves `a` and the target unchanged and returns
  // false.
  auto value = [&](std::string& target) {
    if (a + 1 >= argc)
      return false;
    target = argv[++a];
    return true;
  };
  // Remembers that such an option was given at all, for CheckCaptureMode. The stored values cannot
  // tell: "-s 1" leaves `solves` at its default of 1.
  if (word == "-b" || word == "-x" || word == "-f" || word == "-s" || word == "--laplacian")
    options.systemOptions = true;
  if (word == "--replay")
    return value(options.replay);
  if (word == "--export")
    return value(options.exportFrom);
  if (word == "-b")
    return value(options.rightHandSide);
  if (word == "-x")
    return value(options.initialGuess);
  if (word == "-f")
    return value(options.fixed);
  if (word == "-o")
    return value(options.output);
  if (word == "--data")
    return value(options.dataPipe);
  if (word == "--result")
    return value(options.resultPipe);
  if (word == "--wait" || word == "--timeout")
  {
    // The option is assigned even when its value is missing or bad; the false result then ends the
    // parse, and main exits before reading it.
    double seconds = 0;
    const bool ok = value(text) && ParseSeconds(text, seconds);
    (word == "--wait" ? options.wait : options.timeout) = seconds;
    return ok;
  }
  // The assignment yields true, so it sets the flag and reports the word as accepted in one step.
  if (word == "--laplacian")
    return options.laplacian = true;
  if (word == "--force")
    return options.force = true;
  if (word == "-s")
  {
    int solves = 0;
    const bool ok = value(text) && ParseSolves(text, solves);
    options.solves = solves;
    return ok;
  }
  // The known options have all been compared by now, so a long option that gets here is an unknown
  // one. `unknown` keeps ParseOptions from adding its own message to the one printed here.
  if (Wire::IsLongOption(word.c_str()))
  {
    Wire::ReportUnknownOption("matrix_client", word.c_str(), usage);
    unknown = true;
    return false;
  }
  // A leftover word with a leading '-' is a bad argument. So is a third name, since no mode takes
  // more than two: --replay takes up to two, --export and the solve mode one each.
  if ((!word.empty() && word[0] == '-') || options.names.size() >= 2)
    return false;
  options.names.push_back(word);
  return true;
}

// The words of a capture mode (--replay or --export): what does not go with it is a usage error.
bool CheckCaptureMode(Options& options)
{
  // ParseOptions calls this with at least one capture given, so no replay means an export.
  const bool replay = !options.replay.empty();
  const char* mode = replay ? "--replay" : "--export";
  const char* problem = nullptr;
  // The first rule that matches supplies the one message, so the order matters: the clash of both
  // modes comes first, and the later rules can take `replay` as the only mode.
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
  // Names given after the capture win over --data and --result, wherever those stand on the
  // command line. Without names, those options or their defaults stay.
  if (replay && options.names.size() == 2)
  {
    options.dataPipe = options.names[0];
    options.resultPipe = options.names[1];
  }
  // The checks above let an export through only with exactly one name, so names[0] exists.
  if (!replay)
    options.exportPrefix = options.names[0];
  return true;
}

// The words of the solve mode: one matrix file.
bool CheckSolveMode(Options& options)
{
  if (options.force && options.exportFrom.empty())
  {
    fprintf(stderr, "matrix_client: --force belongs to --export (it replaces the files the export "
                    "writes)\n%s",
            usage);
    return false;
  }
  // ParseWord lets two names through because --replay needs them; here the second one is reported
  // as the bad argument.
  if (options.names.size() > 1)
  {
    fprintf(stderr, "matrix_client: bad argument '%s'\n%s", options.names[1].c_str(), usage);
    return false;
  }
  if (!options.names.empty())
    options.matrix = options.names[0];
  // Also catches a matrix name given as an empty word, which ParseWord accepts as a name.
  if (options.matrix.empty())
  {
    fprintf(stderr, "matrix_client: no matrix file given\n%s", usage);
    return false;
  }
  return true;
}
}

// Reads the words in order, stopping at the first bad one, and then lets the check of the chosen
// mode decide. On false, `options` may be partly filled and is not to be used.
bool ParseOptions(int argc, char** argv, Options& options)
{
  for (int a = 1; a < argc; ++a)
  {
    // Kept before ParseWord moves `a` on to a value, so the message names the option: "-s 0" is
    // reported as bad argument '-s'.
    const char* word = argv[a];
    bool unknown = false;
    if (!ParseWord(argc, argv, a, options, unknown))
    {
      if (!unknown)
        fprintf(stderr, "matrix_client: bad argument '%s'\n%s", word, usage);
      return false;
    }
  }
  // Giving both captures leads here too, and CheckCaptureMode refuses the pair.
  if (!options.replay.empty() || !options.exportFrom.empty())
    return CheckCaptureMode(options);
  return CheckSolveMode(options);
}
