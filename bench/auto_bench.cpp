// The automatic method (SOLVER_TYPE=auto) against every solver × preconditioner pair of the
// catalogue, through the server: for each system a Kestrolin server is started and the system is
// sent once; each method runs BuildSolver + Solve from the system's initial guess under the
// settings Configure gives it, after an untimed run that releases the last method's solver. One table: the system, the fastest valid catalogue method and its
// time, the method auto answered with (after the ones it left), its time and the ratio, whether
// any method was valid and whether auto was. Times are the server's build + solve wall seconds.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "AutoBenchSystems.h"
#include "BenchServer.h"
#include "Solver/SolverCatalogue.h"
#include "Usage.h"

using namespace autobench;

namespace
{
// Goes to standard output for --help, and to standard error with status 2 after an unknown option,
// a missing value or a bad number. The defaults quoted here are the initial values in Options, so
// the two change together.
const char* const usage =
  "Usage: auto_bench [options]\n"
  "Runs every solver and preconditioner pair of the catalogue and SOLVER_TYPE=auto on each\n"
  "system through a Kestrolin server (the one beside this program) and prints one table: the\n"
  "fastest valid catalogue method and its time, auto's method, its time and the ratio, and\n"
  "whether any method and auto were valid. Times are build + solve, the server's wall times.\n"
  "\n"
  "  --threads N       SOLVER_THREADS of every run (default 4)\n"
  "  --relative R      SOLVER_RELATIVE_TOLERANCE of the iterative methods (default 1e-8;\n"
  "                    SOLVER_TOLERANCE is 0)\n"
  "  --max-steps N     SOLVER_MAX_STEPS (default 10000)\n"
  "  --timeout S       seconds one run may take before it counts as failed (default 120)\n"
  "  --fem DIR         also the finite-element systems NAME_A.mtx, NAME_b.mtx, NAME_x0.mtx and\n"
  "                    NAME_fixed.mtx of DIR for NAME elast_dev, stokes_dev, convdiff_dev and\n"
  "                    helmholtz_dev (those present)\n"
  "  --only LIST       only the systems whose names contain one of the comma-separated words\n"
  "  --methods LIST    only the catalogue methods whose names are in the comma-separated list\n"
  "  --quick           smaller generated systems\n"
  "  --no-auto         the catalogue only\n"
  "  --auto-only       SOLVER_TYPE=auto only (no table of the catalogue)\n"
  "  --all             a line for every run as well\n"
  "  --logs DIR        keep the server's log of each system as DIR/SYSTEM.log\n"
  "  --block-size N    PRECONDITIONER_BLOCK_SIZE of every system (default: its unknowns per\n"
  "                    node, 2 or 3 for elasticity, else 1)\n"
  "  -h, --help        this text\n";

// One row of work for main: the settings text sent to the server for a run, and the name shown in
// the table. The name "auto" is special, as main compares against it to tell the automatic run
// from the catalogue's.
struct Method
{
  std::string name;
  std::string settings; // Configure's text
};

// Lists the catalogue's methods in catalogue order, then auto. `only` is empty for all of them or
// a list with a comma at both ends, as ReadOptions stores it; it does not filter auto.
std::vector<Method> Methods(bool withAuto, bool withCatalogue, const std::string& only,
                            int maxSteps)
{
  // Each method's text carries the step limit itself, because resetRun sends SOLVER_MAX_STEPS=1 to
  // the same server just before it.
  const std::string steps = "SOLVER_MAX_STEPS=" + std::to_string(maxSteps) + "\n";
  std::vector<Method> methods;
  for (const kestrolin::SolverEntry& entry : kestrolin::SolverCatalogue())
  {
    if (!withCatalogue)
      break;
    // Both sides are wrapped in commas so that only whole names match: "LU" becomes ",LU,", which
    // is found in ",LU,Cholesky," but not in ",PivotingLU,". Spaces in the list are not trimmed.
    if (!only.empty() && only.find("," + std::string(entry.name) + ",") == std::string::npos)
      continue;
    // A direct solver's entry is sent with preconditioner 0, and its preconditioner is not
    // dereferenced.
    const int preconditioner = entry.IsDirect() ? 0 : static_cast<int>(*entry.preconditioner);
    methods.push_back({entry.name, "SOLVER_TYPE=" + std::to_string(static_cast<int>(entry.solver)) +
                                     "\nPRECONDITIONER_TYPE=" + std::to_string(preconditioner) +
                                     "\n" + steps});
  }
  if (withAuto)
    methods.push_back({"auto", "SOLVER_TYPE=auto\nPRECONDITIONER_TYPE=1\n" + steps});
  return methods;
}

// The candidates an automatic solve tried, as its Reason notes name them: each one left, then
// the one that answered ("PivotingLDLT", "ConjugateGradientMultigrid -> Cholesky"); the last one
// tried in brackets when none answered validly.
std::string AutomaticChoice(const std::string& reason)
{
  std::vector<std::string> tried;
  std::string answered;
  // The method's name at `at` of the line.
  auto word = [](const std::string& line, size_t at) {
    // The name ends at a space, a colon, an apostrophe or the end of the line, so "Cholesky's" and
    // "Cholesky: ..." both give "Cholesky".
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != ':' && line[end] != '\'')
      ++end;
    return line.substr(at, end - at);
  };
  std::istringstream lines(reason);
  for (std::string line; std::getline(lines, line);)
  {
    // These phrases must match the server's Reason notes to the letter. A line that matches none
    // of them is passed over, so a changed wording shows up as "?" in the table rather than as an
    // error.
    const std::string left = "Automatic: left ", by = "Automatic: answered by ",
                      last = "the answer is ";
    // The first two phrases must start the line; the third may stand anywhere in a line that
    // starts with "Automatic: ". A line shorter than the phrase compares unequal, so it needs no
    // length check.
    if (line.compare(0, left.size(), left) == 0)
      tried.push_back(word(line, left.size()));
    else if (line.compare(0, by.size(), by) == 0)
      answered = word(line, by.size());
    else if (line.find(last) != std::string::npos && line.find("Automatic: ") == 0)
      answered = "(" + word(line, line.find(last) + last.size()) + ")";
  }
  std::string chain;
  for (const std::string& name : tried)
    chain += name + " -> ";
  // Without an answering line the chain ends in "?": one method left gives "Cholesky -> ?", and an
  // empty reason gives "?" alone.
  return answered.empty() ? chain + "?" : chain + answered;
}

// Collects the systems in table order: matrix files, finite-element files if a directory is given,
// then the generated ones. A file that cannot be read is reported and left out, and the rest still
// run.
std::vector<System> Systems(bool quick, const std::string& femDirectory, const std::string& only)
{
  std::vector<System> systems;
  // True when the name contains one of the comma-separated words, or when there is no list. This
  // is a substring test, unlike the whole-name match in Methods.
  auto wanted = [&only](const std::string& name) {
    if (only.empty())
      return true;
    size_t from = 0;
    // The bound includes only.size(), where substr still gives an empty word, which is skipped.
    // For "ab,cd" the words start at 0 and 3; the last one sets `from` to 6, past the size of 5,
    // and the loop ends.
    while (from <= only.size())
    {
      size_t comma = only.find(',', from);
      if (comma == std::string::npos)
        comma = only.size();
      const std::string word = only.substr(from, comma - from);
      if (!word.empty() && name.find(word) != std::string::npos)
        return true;
      from = comma + 1;
    }
    return false;
  };
  // The name is known only once the system exists, so a generated system is built in full even
  // when the filter then drops it. The files are tested by name before they are read.
  auto add = [&](System system) {
    if (wanted(system.name))
      systems.push_back(std::move(system));
  };
  const std::string matrices = std::string(KESTROLIN_MATRIX_DIR);
  for (const char* file :
       {"LFAT5", "can___24", "bcsstk01", "494_bus", "bcsstk13", "fs_183_1", "cryg2500",
        "west0067", "west0479", "adder_dcop_05", "bp_1200", "impcol_a"})
  {
    if (!wanted(file))
      continue;
    // A fresh System for each file, so that a failed read leaves nothing behind for the next one.
    System system;
    if (MatrixFile(matrices + "/" + file + ".mtx", file, system))
      systems.push_back(std::move(system));
    else
      fprintf(stderr, "auto_bench: cannot read %s/%s.mtx\n", matrices.c_str(), file);
  }
  if (!femDirectory.empty())
    for (const auto& [file, block] : std::vector<std::pair<const char*, int>>{
           {"elast_dev", 3}, {"stokes_dev", 1}, {"convdiff_dev", 1}, {"helmholtz_dev", 1}})
    {
      if (!wanted(file))
        continue;
      System system;
      if (FiniteElementFiles(femDirectory, file, block, system))
        systems.push_back(std::move(system));
      else
        fprintf(stderr, "auto_bench: %s: the files of %s cannot be read\n", femDirectory.c_str(),
                file);
    }
  const int s = quick ? 1 : 0; // the quick sizes are the first of each pair
  // Index 0 is the full size and index 1 the quick one: the first Poisson system is built with
  // 300, or with 100 under --quick.
  const int p2[2] = {300, 100}, p2large[2] = {1000, 300}, p3[2] = {40, 20}, p3large[2] = {80, 40};
  add(Poisson(p2[s], 2));
  add(Poisson(p2large[s], 2));
  add(Poisson(p3[s], 3));
  add(Poisson(p3large[s], 3));
  const int e2[2] = {150, 50}, e3[2] = {16, 10}, e3large[2] = {30, 16};
  add(Elasticity(e2[s], 2));
  add(Elasticity(e3[s], 3));
  add(Elasticity(e3large[s], 3));
  const int c2[2] = {300, 100}, c2large[2] = {1000, 300}, c3[2] = {50, 20};
  add(ConvectionDiffusion(c2[s], 2, 1.0));
  add(ConvectionDiffusion(c2large[s], 2, 1.0));
  add(ConvectionDiffusion(c3[s], 3, 0.5));
  const int s2[2] = {300, 100}, s3[2] = {30, 15};
  add(SaddlePoint(s2[s], 2));
  add(SaddlePoint(s3[s], 3));
  const int h2[2] = {300, 100};
  add(ShiftedLaplacian(h2[s], 0.3));
  add(SingularLaplacian(quick ? 30 : 100));
  return systems;
}

struct Options
{
  int threads = 4;
  // Kept as text and handed to the server as typed, so no digits change on the way; it is not
  // checked here.
  std::string relative = "1e-8";
  int maxSteps = 10000;
  int blockSize = 0; // 0: each system's own
  double timeout = 120;
  // `methods` holds the list with a comma added at both ends, which the search in Methods relies
  // on; `only` is kept as typed.
  std::string fem, only, logs, methods;
  bool quick = false, withAuto = true, withCatalogue = true, all = false;
};

// Reads the arguments from left to right, so a repeated option takes its last value. Any mistake
// ends the program with status 2 before a server starts.
Options ReadOptions(int argc, char** argv)
{
  Options options;
  for (int a = 1; a < argc; ++a)
  {
    const std::string option = argv[a];
    // Every option whose branch below reads argv[++a] must be named here, as this test is what
    // keeps that read inside the arguments.
    const bool valued = option == "--threads" || option == "--relative" ||
                        option == "--max-steps" || option == "--timeout" || option == "--fem" ||
                        option == "--only" || option == "--logs" || option == "--methods" ||
                        option == "--block-size";
    // With "--threads" as the last argument, a + 1 equals argc and the program stops. A following
    // option is not recognised as such: "--only --quick" filters by the word "--quick".
    if (valued && a + 1 >= argc)
    {
      fprintf(stderr, "%s needs a value\n%s", option.c_str(), usage);
      exit(2);
    }
    if (option == "--threads")
      options.threads = kestrolin::bench::PositiveArgument(argv[++a], usage);
    else if (option == "--relative")
      options.relative = argv[++a];
    else if (option == "--max-steps")
      options.maxSteps = kestrolin::bench::PositiveArgument(argv[++a], usage);
    else if (option == "--timeout")
      options.timeout = kestrolin::bench::PositiveArgument(argv[++a], usage);
    else if (option == "--fem")
      options.fem = argv[++a];
    else if (option == "--only")
      options.only = argv[++a];
    else if (option == "--logs")
      options.logs = argv[++a];
    else if (option == "--block-size")
      options.blockSize = kestrolin::bench::PositiveArgument(argv[++a], usage);
    else if (option == "--methods")
      options.methods = "," + std::string(argv[++a]) + ",";
    else if (option == "--quick")
      options.quick = true;
    else if (option == "--no-auto")
      options.withAuto = false;
    else if (option == "--auto-only")
      options.withCatalogue = false;
    else if (option == "--all")
      options.all = true;
    else
    {
      fprintf(stderr, "unknown option '%s'\n%s", option.c_str(), usage);
      exit(2);
    }
  }
  return options;
}

// The untimed run before each timed one: conjugate gradients without a preconditioner, one step.
const char* const resetRun = "SOLVER_TYPE=1\nPRECONDITIONER_TYPE=0\nSOLVER_MAX_STEPS=1\n";

// The status is read only for an answered run; otherwise the text says that no answer came in
// time.
const char* Outcome(const RunResult& run)
{
  return run.answered ? kestrolin::Wire::OutcomeName(run.status.outcome) : "no answer in time";
}
}

int main(int argc, char** argv)
{
  // Comes before ReadOptions, so that --help is answered even beside an option that would be
  // rejected.
  kestrolin::bench::AnswerHelp(argc, argv, usage);
  const Options options = ReadOptions(argc, argv);
  const std::vector<Method> methods = Methods(options.withAuto, options.withCatalogue, options.methods, options.maxSteps);
  const std::vector<System> systems = Systems(options.quick, options.fem, options.only);
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  printf("auto_bench: %zu systems, %zu methods each, %i threads (of %li cores), relative "
         "tolerance %s, at most %i steps, %g s a run\n",
         systems.size(), methods.size(), options.threads, cores, options.relative.c_str(),
         options.maxSteps, options.timeout);
  const std::map<std::string, std::string> common = {
    {"SOLVER_THREADS", std::to_string(options.threads)},
    {"SOLVER_TOLERANCE", "0"},
    {"SOLVER_RELATIVE_TOLERANCE", options.relative},
    {"SOLVER_MAX_STEPS", std::to_string(options.maxSteps)},
    {"LOG_LEVEL", "1"}};
  std::vector<std::string> table;
  for (const System& system : systems)
  {
    // A copy for each system, so that one system's block size does not carry over to the next.
    std::map<std::string, std::string> environment = common;
    environment["PRECONDITIONER_BLOCK_SIZE"] =
      std::to_string(options.blockSize > 0 ? options.blockSize : system.blockSize);
    std::string best = "-", automatic = "-";
    // -1 stands for no time: no valid catalogue run, or no answer from auto. It is printed as
    // -1.0000 in the table.
    double bestSeconds = -1, autoSeconds = -1;
    bool autoValid = false;
    std::unique_ptr<BenchServer> server;
    for (const Method& method : methods)
    {
      // Starts the server for the system's first method, and again whenever the last one has
      // ended, so that one failed method does not cost the others their runs. A new server has to
      // be sent the system again.
      if (server == nullptr || !server->Alive())
      {
        server = std::make_unique<BenchServer>(
          environment, options.logs.empty() ? "" : options.logs + "/" + system.name + ".log");
        if (!server->SendSystem(system))
        {
          fprintf(stderr, "auto_bench: the server did not take %s\n", system.name.c_str());
          // Gives up the system's remaining methods, but its row is still printed with what was
          // found so far.
          break;
        }
      }
      // An untimed run of one step first: its build releases the last run's solver, so that no
      // run pays for that, and the server's threads are started before every timed run alike.
      server->Run(system, resetRun, options.timeout, false);
      // If the untimed run ended the server, this method is skipped without a result, and the next
      // one starts a new server.
      if (!server->Alive())
        continue;
      const bool isAuto = method.name == "auto";
      const RunResult run = server->Run(system, method.settings, options.timeout, isAuto);
      // An answer alone is not enough: a run that finished with another outcome cannot become the
      // best method.
      const bool valid = run.answered && run.status.outcome == kestrolin::Wire::Outcome::Valid;
      if (options.all)
        printf("  %-16s %-52s %-18s %5i steps %9.4f s\n", system.name.c_str(),
               isAuto ? ("auto: " + AutomaticChoice(run.reason)).c_str() : method.name.c_str(),
               Outcome(run), run.status.steps, run.seconds);
      fflush(stdout);
      if (isAuto)
      {
        // Auto's choice and time are kept even when its answer is not valid; the last column tells
        // the two cases apart.
        automatic = run.answered ? AutomaticChoice(run.reason) : Outcome(run);
        autoSeconds = run.answered ? run.seconds : -1;
        autoValid = valid;
      }
      else if (valid && (bestSeconds < 0 || run.seconds < bestSeconds))
      {
        // The comparison is strict, so of two equal times the method earlier in the catalogue
        // stays.
        best = method.name;
        bestSeconds = run.seconds;
      }
    }
    char line[1024];
    char ratio[32] = "-";
    // A best time of 0 is excluded as a divisor. Auto at 0.30 s against a best of 0.20 s gives
    // 1.50, so a ratio above 1 means auto was slower. Without either time the column keeps "-".
    if (bestSeconds > 0 && autoSeconds >= 0)
      snprintf(ratio, sizeof ratio, "%.2f", autoSeconds / bestSeconds);
    // "Any valid" follows bestSeconds and so counts catalogue methods only: with --auto-only it
    // reads "no" even when auto was valid. The order of the columns must match the heading printed
    // after the loop.
    snprintf(line, sizeof line, "| %s | %i | %li | %s | %.4f | %s | %.4f | %s | %s | %s |",
             system.name.c_str(), system.n, system.Entries(), best.c_str(), bestSeconds,
             automatic.c_str(), autoSeconds, ratio, bestSeconds >= 0 ? "yes" : "no",
             options.withAuto ? (autoValid ? "yes" : "no") : "-");
    table.push_back(line);
    // Each row appears as soon as its system is done, and again in the complete table at the end.
    printf("%s\n", line);
    fflush(stdout);
  }
  printf("\n| system | n | nnz | best catalogue method | s | auto's method | s | ratio | any "
         "valid | auto valid |\n|---|---|---|---|---|---|---|---|---|---|\n");
  for (const std::string& line : table)
    printf("%s\n", line.c_str());
  // The status is 0 whatever the runs gave; failures show only in the table and on standard error.
  return 0;
}
