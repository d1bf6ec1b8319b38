// The server's settings over its real pipes: misspelt values and pairs without a solver refused
// at start, before any pipe exists; solver and preconditioner names; SOLVER_THREADS=auto under a
// narrowed affinity mask; the relative tolerance and the early stops in the listing.

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "Solver/SolverCatalogue.h"
#include "TextChecks.h"

namespace
{
using Environment = std::map<std::string, std::string>;

// Runs equation_client against the server; its printed solution is the exact one.
void ExpectExactSolution(Server& server, const std::string& what)
{
  // The client gets the server's own environment and pipe directory, so both meet at the same
  // pipes; callers change only the server's settings, and the system the client sends stays the
  // same.
  Process client(Program("equation_client"), {}, server.ClientEnvironment(),
                 server.PipeDirectory());
  // The client is waited for first: its exit shows that the answer arrived, and the server's exit
  // then follows from the end of that session.
  ASSERT_EQ(client.Wait(60), 0) << what << client.Stderr();
  ASSERT_EQ(server.Run().Wait(60), 0) << what;
  const std::vector<std::string> printed = Lines(client.Stdout());
  // This has to stop the helper on a mismatch, because the loop below indexes printed[0] to
  // printed[21].
  ASSERT_EQ(printed.size(), 22u) << what << client.Stdout();
  for (int i = 0; i < 22; ++i)
    EXPECT_NEAR(atof(printed[i].c_str()), EquationClientExactSolution()[i], 1.5e-6)
      << what << " x" << i + 1;
  // The log is read after both exits, so it is complete here; callers rely on that too when they
  // read Stdout() after this helper.
  EXPECT_TRUE(Contains(server.Run().Stdout(), "] Solution: valid\n")) << what;
}

// Taken from the catalogue linked into the test, so the expected texts follow the build: with no
// PETSc entry the list of types goes from "8 gmres" straight to "10 auto".
const bool withPetsc = PetscSolverEntry() != nullptr;
}

// One "[Error] Parameters: …" line naming the setting, its text and what it accepts, exit
// status 2, no pipe, no leak; the file's refusals name the file and the item.
TEST(SettingsServer, MisspeltValuesAreRefusedAtStartBeforeAnyPipe)
{
  TemporaryDirectory files;
  const std::string parameters = files / "parameters.txt";
  // Values are read by position: seven under {Solver}, three under {Substructuring}, then the
  // restart length. "30x" is the eleventh value, and all those before it are well formed, so the
  // refusal can only be about the restart length.
  WriteFile(parameters, "{Solver} 8 1 1e-8 100 ilu 1 0 {Substructuring} 0 0 0 30x\n");
  // The list of accepted types is shared by the misspelt name, the unknown number 11 and the petsc
  // case, so a type added to the catalogue changes the expectation in this one place.
  const std::string types = std::string("give a number or a name: 1 cg, 2 cholesky, 3 ldlt, 4 ") +
                            "bicg, 5 lu, 6 pivoting-lu, 7 pivoting-ldlt, 8 gmres" +
                            (withPetsc ? ", 9 petsc" : "") + ", 10 auto";
  // One refused start: the settings given, and the whole text expected after "Parameters: ".
  struct Case
  {
    Environment env;
    // Empty for the cases that are read from the environment; otherwise the path of the parameters
    // file to read.
    std::vector<std::string> arguments;
    // A std::string because some texts are put together at run time, from the list of types or the
    // path of the temporary file.
    std::string error;
  } cases[] = {
    {{{"SOLVER_TYPE", "cholesy"}}, {},
     "SOLVER_TYPE is \"cholesy\", which is not a solver type; " + types},
    {{{"SOLVER_TOLERANCE", "1e-8x"}}, {},
     "SOLVER_TOLERANCE is \"1e-8x\", which is not a number; give a decimal number such as 1e-8"},
    {{{"SOLVER_THREADS", "abc"}}, {},
     "SOLVER_THREADS is \"abc\", which is not a number; give an integer such as 2, or auto (the "
     "CPUs this process may use)"},
    {{{"SOLVER_TYPE", "8"}, {"SOLVER_RESTART", "abc"}}, {},
     "SOLVER_RESTART is \"abc\", which is not a number; give an integer such as 30"},
    {{{"SOLVER_TYPE", "8"}, {"SOLVER_RESTART", "1e9"}}, {},
     "SOLVER_RESTART is \"1e9\", which is not an integer; give an integer such as 30"},
    {{{"PRECONDITIONER_LEVEL", "2147483648"}}, {},
     "PRECONDITIONER_LEVEL is \"2147483648\", which is beyond the integer range (-2147483648 to "
     "2147483647); give an integer such as 1"},
    {{{"PRECONDITIONER_TYPE", "multigrid"}}, {},
     "PRECONDITIONER_TYPE is \"multigrid\", which is not a preconditioner; give a number or a "
     "name: 0 none, 1 jacobi, 2 ic, 3 ildlt, 4 ilu, 5 sai, 6 amg"},
    {{{"LOG_LEVEL", "verbose"}}, {},
     "LOG_LEVEL is \"verbose\", which is not a number; give an integer such as 0, 1 or 2"},
    {{{"SOLVER_RELATIVE_TOLERANCE", "1e-6 x"}}, {},
     "SOLVER_RELATIVE_TOLERANCE is \"1e-6 x\", which is not a number; give a decimal number such "
     "as 1e-6"},
    {{{"SOLVER_TYPE", "11"}}, {}, "the solver type 11 is not one of this build's; " + types},
    {{{"PRECONDITIONER_TYPE", "amg"}, {"PRECONDITIONER_LEVEL", "2147483647"}}, {},
     "the level 2147483647 is refused for algebraic multigrid; it smooths with degree level + 1, "
     "at most 100: give a level up to 99"},
    {{{"SOLVER_RELATIVE_TOLERANCE", "1"}}, {},
     "the relative tolerance 1 is refused; it must be at least 0 and below 1"},
    {{{"SOLVER_TYPE", "bicg"}, {"SOLVER_STAGNATION_STEPS", "-2"}}, {},
     "the stagnation steps -2 is refused; it must be at least 0 (0: never stop for stagnation; "
     "-1: the method's own window)"},
    {{{"SOLVER_TYPE", "gmres"}, {"SOLVER_DIVERGENCE_FACTOR", "0.5"}}, {},
     "the divergence factor 0.5 is refused; it must be 0 (never stop for divergence) or a finite "
     "number above 1"},
    // A file is read instead of the environment, whose values are then not looked at.
    {{{"SOLVER_TOLERANCE", "1e-8x"}}, {parameters},
     "the restart length in " + parameters +
       " is \"30x\", which is not a number; give an integer such as 30"},
  };
  // "petsc" is a known name that such a build cannot serve, so it gets its own wording instead of
  // "not a solver type". The case takes the place of the first one, and where PETSc is present the
  // first one stays.
  if (!withPetsc)
    cases[0] = {{{"SOLVER_TYPE", "petsc"}}, {},
                "SOLVER_TYPE is \"petsc\", but this build has no PETSc; " + types};
  for (const Case& c : cases)
  {
    // Each case starts its own server, so the counts and absent pipes below belong to that case
    // alone.
    Server server(c.env, c.arguments);
    EXPECT_EQ(server.Run().Wait(20), 2) << c.error;
    const std::string log = server.Run().Stdout();
    // The "] " before the text and the newline after it pin both ends of the message: extra words
    // on either side would fail, not only missing ones.
    EXPECT_TRUE(Contains(log, "] [Error] Parameters: " + c.error + "\n")) << log;
    EXPECT_EQ(Count(log, "[Error]"), 1) << log;
    // The log is checked besides the paths, because pipes that were created and removed again
    // before the exit would leave no file to find.
    EXPECT_FALSE(Contains(log, "Create pipes")) << log;
    EXPECT_FALSE(Exists(server.DataPipe())) << c.error;
    EXPECT_FALSE(Exists(server.ResultPipe())) << c.error;
    // Leak reports go to the error stream, so an empty one also shows that the refusal released
    // what it had allocated.
    EXPECT_EQ(server.Run().Stderr(), "") << c.error;
    // The trace shows the way out: the refusal ended the run through the handler for fatal
    // exceptions.
    EXPECT_TRUE(Contains(server.Trace(), "Catch fatal exception")) << server.Trace();
  }
}

// Every solver of the catalogue chosen by its names (in any case), from the environment or a
// parameters file: listed with the short name beside the text, and solving equation_client's
// system exactly.
TEST(SettingsServer, NamesChooseTheirSolverAndAreListed)
{
  // One choice by name. The spellings vary in case (cg and CG, BiCG, Gmres) while the listing
  // always shows the lower-case short name.
  struct Case
  {
    const char* type;
    const char* preconditioner; // nullptr: none given (the default 1)
    const char* typeLine;
    const char* preconditionerLine; // nullptr: a direct solver, not listed
  } cases[] = {
    {"cg", "none", "Conjugate gradient (cg)", "None (none)"},
    {"CG", "Jacobi", "Conjugate gradient (cg)", "Jacobi (jacobi)"},
    {"cg", "ic", "Conjugate gradient (cg)", "Incomplete cholesky (ic)"},
    {"cg", "ILDLT", "Conjugate gradient (cg)", "Incomplete cholesky2 (ildlt)"},
    {"cg", "sai", "Conjugate gradient (cg)", "Sparse approximate inverse (sai)"},
    {"cg", "amg", "Conjugate gradient (cg)", "Algebraic multigrid (amg)"},
    {"bicg", "ilu", "Biconjugate gradient (bicg)", "Incomplete lu (ilu)"},
    {"BiCG", "amg", "Biconjugate gradient (bicg)", "Algebraic multigrid (amg)"},
    {"gmres", "ilu", "GMRES (gmres)", "Incomplete lu (ilu)"},
    {"Gmres", "sai", "GMRES (gmres)", "Sparse approximate inverse (sai)"},
    {"cholesky", nullptr, "Cholesky decomposition (cholesky)", nullptr},
    {"ldlt", nullptr, "Cholesky2 decomposition (ldlt)", nullptr},
    {"LU", nullptr, "LU decomposition (lu)", nullptr},
    {"pivoting-lu", nullptr, "Pivoting LU decomposition (pivoting-lu)", nullptr},
    {"Pivoting-LDLT", "amg", "Pivoting LDLT decomposition (pivoting-ldlt)", nullptr},
  };
  for (const Case& c : cases)
  {
    // The tolerance is far below the 1.5e-6 allowed in the comparison, so where an iterative
    // method stops does not decide the result.
    Environment env = {{"SOLVER_TYPE", c.type}, {"SOLVER_TOLERANCE", "1e-12"}};
    // With nullptr the variable is left out of the environment altogether, so the server's default
    // applies.
    if (c.preconditioner != nullptr)
      env["PRECONDITIONER_TYPE"] = c.preconditioner;
    Server server(env);
    const std::string what = std::string(c.type) + " " + (c.preconditioner ? c.preconditioner : "");
    ExpectExactSolution(server, what);
    const std::string log = server.Run().Stdout();
    EXPECT_TRUE(Contains(log, std::string("] -Type:              ") + c.typeLine + "\n")) << log;
    if (c.preconditionerLine != nullptr)
    {
      EXPECT_TRUE(Contains(log, std::string("] -Preconditioner:    ") + c.preconditionerLine + "\n"))
        << log;
    }
    else
    {
      // This holds even where a preconditioner was set: Pivoting-LDLT is given amg, solves without
      // complaint and lists none.
      EXPECT_FALSE(Contains(log, "-Preconditioner:")) << log;
    }
  }
  TemporaryDirectory files;
  const std::string parameters = files / "parameters.txt";
  // Here the values stand one to a line, some followed by "; " and a remark, where the other tests
  // put them on one line; both layouts have to read the same.
  WriteFile(parameters, "{Solver}\nGMRES ; type\n2\n1e-12\n500\nILU ; preconditioner\n1\n0.0\n"
                        "{Substructuring}\n0\n0.0\n0\n");
  // The environment asks for cholesky and the file for GMRES, so the GMRES line in the log shows
  // that the file was the one used.
  Server server({{"SOLVER_TYPE", "cholesky"}}, {parameters});
  ExpectExactSolution(server, "file");
  const std::string log = server.Run().Stdout();
  EXPECT_TRUE(Contains(log, "] -Type:              GMRES (gmres)\n")) << log;
  EXPECT_TRUE(Contains(log, "] -Preconditioner:    Incomplete lu (ilu)\n")) << log;
}

// A type and preconditioner without a solver end the run at start, naming both and the
// preconditioners the type takes: no client waits for an answer that cannot come.
TEST(SettingsServer, PairWithoutASolverIsRefusedAtStartWithWhatTheTypeTakes)
{
  TemporaryDirectory files;
  const std::string parameters = files / "parameters.txt";
  WriteFile(parameters, "{Solver} bicg 1 1e-8 100 ic 1 0 {Substructuring} 0 0 0\n");
  // The three cases cover a pair given by numbers, a preconditioner number that has no name (9,
  // printed without brackets, with the type left at its default 1), and a pair given by names in a
  // file.
  struct Case
  {
    Environment env;
    std::vector<std::string> arguments;
    const char* error;
  } cases[] = {
    {{{"SOLVER_TYPE", "8"}, {"PRECONDITIONER_TYPE", "2"}}, {},
     "there is no solver for type 8 (gmres) with preconditioner 2 (ic); type 8 takes "
     "preconditioner 0 (none), 1 (jacobi), 4 (ilu), 5 (sai) or 6 (amg)"},
    {{{"PRECONDITIONER_TYPE", "9"}}, {},
     "there is no solver for type 1 (cg) with preconditioner 9; type 1 takes preconditioner 0 "
     "(none), 1 (jacobi), 2 (ic), 3 (ildlt), 5 (sai) or 6 (amg)"},
    {{}, {parameters},
     "there is no solver for type 4 (bicg) with preconditioner 2 (ic); type 4 takes "
     "preconditioner 0 (none), 1 (jacobi), 4 (ilu), 5 (sai) or 6 (amg)"},
  };
  for (const Case& c : cases)
  {
    Server server(c.env, c.arguments);
    // Looks from the client's side: whoever waits for the pipes must come away without them. The
    // exit status is checked next, so a server that merely hangs fails as well.
    EXPECT_FALSE(server.WaitForPipes(20)) << c.error;
    EXPECT_EQ(server.Run().Wait(20), 2) << c.error;
    const std::string log = server.Run().Stdout();
    EXPECT_TRUE(Contains(log, std::string("] [Error] Parameters: ") + c.error + "\n")) << log;
    EXPECT_EQ(Count(log, "[Error]"), 1) << log;
    EXPECT_FALSE(Exists(server.DataPipe()));
  }
}

// SOLVER_THREADS=auto (or auto in a parameters file) takes the CPUs of the affinity mask:
// under taskset -c 0,1 that is 2, under taskset -c 0 it is 1.
TEST(SettingsServer, AutoThreadsCountTheCpusOfTheAffinityMask)
{
  // The test's own mask comes first: a child inherits it, and the expected 2 and 1 hold only if
  // CPUs 0 and 1 can really be given to the server.
  cpu_set_t own;
  CPU_ZERO(&own);
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  if (!CPU_ISSET(0, &own) || !CPU_ISSET(1, &own))
    GTEST_SKIP() << "CPUs 0 and 1 are not both available to this test";
  TemporaryDirectory files;
  const std::string parameters = files / "parameters.txt";
  // The second value is the thread count, in capitals here to show that "auto" is also taken in
  // any case from a file.
  WriteFile(parameters, "{Solver} 2 AUTO 1e-8 100 1 1 0 {Substructuring} 0 0 0\n");
  struct Case
  {
    // The CPU list handed to taskset -c; the thread count in `listed` is the number of its
    // entries.
    const char* cpus;
    std::vector<std::string> arguments;
    const char* listed;
  } cases[] = {
    {"0,1", {}, "-Threads:           2 (auto: the CPUs this process may use)"},
    {"0", {}, "-Threads:           1 (auto: the CPUs this process may use)"},
    {"0,1", {parameters}, "-Threads:           2 (auto: the CPUs this process may use)"},
  };
  for (const Case& c : cases)
  {
    // The server is started here as a plain Process, not through Server, so the test makes the
    // pipe directory and passes it in the environment itself.
    TemporaryDirectory pipes;
    // taskset sets the mask and then replaces itself with the program named after it, so the
    // process waited for below is the server and the exit status is its own.
    std::vector<std::string> arguments = {"-c", c.cpus, Program("Kestrolin")};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Process server("/usr/bin/taskset", arguments,
                   {{"KESTROLIN_PIPE_DIR", pipes.Path()},
                    {"KESTROLIN_TRACE", pipes / "trace.log"},
                    {"LOG_LEVEL", ""},
                    {"SOLVER_TYPE", "cg"},
                    {"SOLVER_THREADS", "auto"}},
                   pipes.Path());
    {
      // No system is sent: the thread count is listed without one, and Stop alone ends the session
      // so that the server exits with 0.
      WireClient client(pipes / "KestrolinData", pipes / "KestrolinResult");
      client.Stop();
    }
    EXPECT_EQ(server.Wait(20), 0) << server.Stdout() << server.Stderr();
    EXPECT_TRUE(Contains(server.Stdout(), std::string("] ") + c.listed + "\n")) << server.Stdout();
  }
}

// The relative tolerance and the early stops are listed for the iterative types when they are
// set to other values than their defaults, and not otherwise; the answer stays the exact one.
TEST(SettingsServer, IterativeSettingsAreListedWhenSetAndAbsentByDefault)
{
  // Labels without values, so that a line with any value counts as listed.
  const char* const newLines[] = {"-Relative tolerance:", "-Stagnation steps:",
                                  "-Divergence factor:"};
  {
    // All three differ from their defaults. The 0 stagnation steps count as set, because the
    // default is -1, and are listed with their meaning; 1e8 comes out as 1e+08.
    Server server({{"SOLVER_TYPE", "gmres"},
                   {"SOLVER_TOLERANCE", "1e-12"},
                   {"SOLVER_RELATIVE_TOLERANCE", "1e-14"},
                   {"SOLVER_STAGNATION_STEPS", "0"},
                   {"SOLVER_DIVERGENCE_FACTOR", "1e8"}});
    ExpectExactSolution(server, "set");
    const std::string log = server.Run().Stdout();
    // The maximum steps and the restart length are not set above and are listed all the same, with
    // their defaults 10000 and 30; only the three lines between them depend on being set.
    for (const char* line : {"] -Maximum steps:     10000\n", "] -Relative tolerance: 1e-14\n",
                             "] -Stagnation steps:  0 (never stop for stagnation)\n",
                             "] -Divergence factor: 1e+08\n", "] -Restart:           30\n"})
      EXPECT_TRUE(Contains(log, line)) << line << log;
    // After the maximum steps, before the restart length.
    EXPECT_LT(log.find("-Maximum steps:"), log.find("-Relative tolerance:"));
    // find() gives npos, the largest value, for a text that is missing, so this order means
    // something only together with the loop above, which checks that both lines are there.
    EXPECT_LT(log.find("-Divergence factor:"), log.find("-Restart:"));
  }
  // Three ways to have no line: nothing set; values set for a direct type, which has no use for
  // them; and an iterative type given exactly the defaults, -1 and 1e5.
  for (const Environment& env :
       {Environment{{"SOLVER_TYPE", "cg"}, {"SOLVER_TOLERANCE", "1e-12"}},
        Environment{{"SOLVER_TYPE", "cholesky"}, {"SOLVER_RELATIVE_TOLERANCE", "0.5"},
                    {"SOLVER_STAGNATION_STEPS", "3"}},
        Environment{{"SOLVER_TYPE", "bicg"}, {"SOLVER_TOLERANCE", "1e-12"},
                    {"SOLVER_STAGNATION_STEPS", "-1"}, {"SOLVER_DIVERGENCE_FACTOR", "1e5"}}})
  {
    Server server(env);
    ExpectExactSolution(server, env.at("SOLVER_TYPE"));
    for (const char* line : newLines)
      EXPECT_FALSE(Contains(server.Run().Stdout(), line)) << server.Run().Stdout();
  }
  TemporaryDirectory files;
  const std::string parameters = files / "parameters.txt";
  // The values after {Substructuring} are optional but positional: to reach the relative
  // tolerance, the file has to give the restart length and block size first, even for bicg.
  WriteFile(parameters, "{Solver} bicg 1 1e-12 500 ilu 1 0 {Substructuring} 0 0 0\n"
                        "30 ; restart\n1 ; block size\n1e-13 ; relative tolerance\n"
                        "250 ; stagnation steps\n0 ; divergence factor\n");
  Server server({}, {parameters});
  ExpectExactSolution(server, "file");
  const std::string log = server.Run().Stdout();
  // A plain count such as 250 is listed bare, while the 0 that turns a stop off is listed with its
  // meaning.
  for (const char* line : {"] -Relative tolerance: 1e-13\n", "] -Stagnation steps:  250\n",
                           "] -Divergence factor: 0 (never stop for divergence)\n"})
    EXPECT_TRUE(Contains(log, line)) << line << log;
}
