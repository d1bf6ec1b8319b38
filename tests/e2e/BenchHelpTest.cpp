// The developer programs (bench programs, the peer programs peer_bench starts, the examples) on
// --help and -h, alone or after the arguments that would start their work: the usage on standard
// output, exit status 0, and nothing started — each run is bounded, and a program that began its
// work instead would meet the bound or leave files behind.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DirectoryEntries.h"
#include "RunProgram.h"
#include "ServerProcess.h"

#ifndef KESTROLIN_HELP_PROGRAMS
#error "KESTROLIN_HELP_PROGRAMS, the programs built in this configuration, is set by CMakeLists.txt"
#endif

namespace
{
struct Case
{
  const char* program;
  std::vector<std::string> work; // arguments that start the program's work without --help
  const char* phrase;            // a phrase of its usage
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
  return out << c.program;
}

const char* const childPhrase = "A child program that peer_bench starts";

const Case cases[] = {
  {"direct_bench", {"p2:20"}, "--solvers LIST"},
  {"ordering_bench", {"p2:20"}, "--runs N"},
  {"front_kernel_bench", {"64"}, "default: 64 256 1024 2048"},
  {"multifrontal_bench", {"p2:20", "--runs", "1"}, "--analyse"},
  {"multigrid_setup_bench", {"--2d", "20", "--3d", "0"}, "--theta θ"},
  {"kernel_bench", {"20"}, "default: 300 1000"},
  {"rebuild_bench", {"20"}, "--type T"},
  {"wire_bench", {"20", "stream.bin"}, "FILE         only write the command stream"},
  {"auto_bench", {"--quick", "--only", "LFAT5"}, "--auto-only"},
  {"PreconditionerBench", {"20", "1"}, "side of the grids (default 200)"},
  {"peer_bench", {"--pivoting", "--quick"}, "--timeout SECONDS"},
  {"peer_cholmod", {"system.txt", "metis"}, childPhrase},
  {"peer_umfpack", {"system.txt"}, childPhrase},
  {"peer_klu", {"system.txt"}, childPhrase},
  {"peer_mumps", {"system.txt", "0"}, childPhrase},
  {"peer_hypre", {"system.txt", "1"}, childPhrase},
  {"heat_equation", {"--size", "5"}, "--no-status"},
  {"launched_server", {"--size", "5"}, "--server PATH"},
};

std::set<std::string> BuiltPrograms()
{
  std::istringstream words(KESTROLIN_HELP_PROGRAMS);
  std::set<std::string> programs;
  for (std::string word; words >> word;)
    programs.insert(word);
  return programs;
}

class BenchHelp : public ::testing::TestWithParam<Case>
{
};
}

TEST_P(BenchHelp, PrintsUsageAndStartsNothing)
{
  const Case& c = GetParam();
  if (BuiltPrograms().count(c.program) == 0)
    GTEST_SKIP() << c.program << " is not built in this configuration";
  std::vector<std::string> late = c.work;
  late.push_back("--help");
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, late})
  {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    TemporaryDirectory work;
    const std::string pipes = work / "pipes"; // a client would look for its server there
    ProgramOutput output = RunProgram(Program(c.program), arguments,
                                      {{"KESTROLIN_PIPE_DIR", pipes}}, work.Path(), 10);
    EXPECT_EQ(output.status, 0) << "(-1: still running at the bound)\n" << output.out << output.err;
    EXPECT_EQ(output.out.rfind(std::string("Usage: ") + c.program + " ", 0), 0u) << output.out;
    EXPECT_NE(output.out.find(c.phrase), std::string::npos) << output.out;
    EXPECT_NE(output.out.find("-h, --help"), std::string::npos) << output.out;
    EXPECT_EQ(output.err, "");
    EXPECT_FALSE(Exists(pipes));
    for (const std::string& name : Entries(work.Path()))
      EXPECT_EQ(name.rfind("process", 0), 0u) << "created: " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, BenchHelp, ::testing::ValuesIn(cases));

// Every bench, peer and example program this configuration builds has its row above.
TEST(BenchHelpPrograms, EveryBuiltProgramIsCovered)
{
  std::set<std::string> covered;
  for (const Case& c : cases)
    covered.insert(c.program);
  for (const std::string& program : BuiltPrograms())
    EXPECT_EQ(covered.count(program), 1u) << program << " has no --help case";
}

// A size that is not a positive number ends the program with status 2 and the usage on standard
// error, before any work.
TEST(BenchHelpPrograms, SizesThatAreNotNumbersAreRefused)
{
  const std::vector<std::vector<std::string>> runs = {
    {"kernel_bench", "--bogus"}, {"front_kernel_bench", "0"}, {"PreconditionerBench", "20", "x"},
    {"wire_bench", "-5"}};
  for (const std::vector<std::string>& run : runs)
  {
    if (BuiltPrograms().count(run[0]) == 0)
      continue;
    SCOPED_TRACE(run[0]);
    TemporaryDirectory work;
    ProgramOutput output = RunProgram(Program(run[0]), {run.begin() + 1, run.end()},
                                      {{"KESTROLIN_PIPE_DIR", work / "pipes"}}, work.Path(), 10);
    EXPECT_EQ(output.status, 2) << output.out << output.err;
    EXPECT_EQ(output.out, "");
    EXPECT_NE(output.err.find("not a positive number: '" + run.back() + "'"), std::string::npos)
      << output.err;
    EXPECT_NE(output.err.find("Usage: " + run[0]), std::string::npos) << output.err;
  }
}
