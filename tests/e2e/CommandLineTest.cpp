// Every delivered program on --help, -h, --version and an option it does not know: the exit
// status, the stream the text goes to, a phrase of it, and that nothing is started or created.

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "DirectoryEntries.h"
#include "RunProgram.h"
#include "ServerProcess.h"

namespace
{
enum class Stream
{
  Out,
  Err
};

struct Case
{
  const char* program;
  const char* argument;
  int status;
  Stream stream;
  const char* phrase; // in that stream
};

std::ostream& operator<<(std::ostream& out, const Case& c)
{
  return out << c.program << " " << c.argument;
}

const char* const version = KESTROLIN_VERSION_TEXT;

// matrix_client keeps its usage status 2 for an unknown option; the others use 1.
const Case cases[] = {
  {"Kestrolin", "--help", 0, Stream::Out, "Exit status: 0 for a normal end"},
  {"Kestrolin", "-h", 0, Stream::Out, "KESTROLIN_PIPE_DIR"},
  {"Kestrolin", "--help", 0, Stream::Out,
   "SOLVER_THREADS (a count or auto: the CPUs this process may use)"},
  {"Kestrolin", "--help", 0, Stream::Out, "SOLVER_DIVERGENCE_FACTOR"},
  {"Kestrolin", "--version", 0, Stream::Out, "Kestrolin "},
  {"Kestrolin", "--bogus", 1, Stream::Err, "Kestrolin: unknown option '--bogus'\nUsage: Kestrolin"},
  {"matrix_client", "--help", 0, Stream::Out, "Usage: matrix_client"},
  {"matrix_client", "-h", 0, Stream::Out, "Exit status: 0 on success"},
  {"matrix_client", "--version", 0, Stream::Out, "matrix_client "},
  {"matrix_client", "--bogus", 2, Stream::Err,
   "matrix_client: unknown option '--bogus'\nUsage: matrix_client"},
  {"equation_client", "--help", 0, Stream::Out, "$KESTROLIN_PIPE_DIR"},
  {"equation_client", "-h", 0, Stream::Out, "Exit status 0 after a full answer"},
  {"equation_client", "--version", 0, Stream::Out, "equation_client "},
  {"equation_client", "--bogus", 1, Stream::Err,
   "equation_client: unknown option '--bogus'\nUsage: equation_client"},
  {"fem_client", "--help", 0, Stream::Out, "Usage: fem_client"},
  {"fem_client", "-h", 0, Stream::Out, "Exit status: 0 after the full answer"},
  {"fem_client", "--version", 0, Stream::Out, "fem_client "},
  {"fem_client", "--bogus", 1, Stream::Err,
   "fem_client: unknown option '--bogus'\nUsage: fem_client"},
  {"fem_bridge", "--help", 0, Stream::Out, "Exit status: 0 after FemStop"},
  {"fem_bridge", "-h", 0, Stream::Out, "KESTROLIN_PIPE_DIR"},
  {"fem_bridge", "--version", 0, Stream::Out, "fem_bridge "},
  {"fem_bridge", "--bogus", 1, Stream::Err, "fem_bridge: unknown option '--bogus'\nUsage: "},
};

class CommandLine : public ::testing::TestWithParam<Case>
{
};
}

TEST_P(CommandLine, AnswersWithoutStartingAnything)
{
  const Case& c = GetParam();
  TemporaryDirectory work;
  const std::string pipes = work / "pipes"; // must not be created
  ProgramOutput output = RunProgram(Program(c.program), {c.argument},
                                    {{"KESTROLIN_PIPE_DIR", pipes}}, work.Path(), 30);
  EXPECT_EQ(output.status, c.status) << output.out << output.err;
  const std::string& used = c.stream == Stream::Out ? output.out : output.err;
  const std::string& other = c.stream == Stream::Out ? output.err : output.out;
  EXPECT_NE(used.find(c.phrase), std::string::npos) << used;
  EXPECT_EQ(other, "");
  if (std::string(c.argument) == "--version")
  {
    EXPECT_EQ(output.out, std::string(c.program) + " " + version + "\n");
  }
  if (c.stream == Stream::Err)
  {
    EXPECT_EQ(used.find('\n'), used.find("\nUsage: ")) << "one line before the usage: " << used;
  }
  // No pipe directory, no FIFO, no file named after the argument: only the captured output.
  EXPECT_FALSE(Exists(pipes));
  for (const std::string& name : Entries(work.Path()))
    EXPECT_EQ(name.rfind("process", 0), 0u) << "created: " << name;
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, ::testing::ValuesIn(cases));

// The server's option check comes before its arguments are taken as a file or pipe names, in
// every position; a parameters file of an ordinary name still is one (and a missing one is the
// fatal end it always was).
TEST(ServerCommandLine, OptionsInAnyPositionAndFilesAsBefore)
{
  TemporaryDirectory work;
  const std::string pipes = work / "pipes";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"params.txt", "--version"},
                                             {"data", "result", "--help"}})
  {
    ProgramOutput output =
      RunProgram(Program("Kestrolin"), arguments, {{"KESTROLIN_PIPE_DIR", pipes}}, work.Path(), 30);
    EXPECT_EQ(output.status, 0) << output.err;
    EXPECT_NE(output.out.find("Kestrolin"), std::string::npos);
    EXPECT_EQ(output.out.find("Create pipes"), std::string::npos) << output.out;
  }
  ProgramOutput output = RunProgram(Program("Kestrolin"), {"missing-parameters.txt"},
                                    {{"KESTROLIN_PIPE_DIR", pipes}}, work.Path(), 30);
  EXPECT_EQ(output.status, 2);
  EXPECT_NE(output.out.find("Version:   "), std::string::npos) << output.out;
  EXPECT_FALSE(Exists(pipes));
}
