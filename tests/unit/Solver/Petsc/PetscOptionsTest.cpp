// The server's reading of PETSc options files: lines to options without their comments (of any
// length), nested -options_file expanded in place, and the refusals, each naming the file and
// why: what is no regular file (checked before it is opened, so a FIFO never blocks), more than
// 1 MiB, a NUL byte, nesting past 8 files, a missing or YAML file.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Solver/Petsc/PetscOptions.h"
#include "Process.h"

using namespace kestrolin;

namespace
{
struct Outcome
{
  bool read;
  std::string options, failure;
};

Outcome ReadOptions(const std::string& path)
{
  Outcome outcome;
  outcome.read = PetscOptions::ReadFile(path.c_str(), outcome.options, outcome.failure);
  return outcome;
}

Outcome ExpandOptions(const std::string& text)
{
  Outcome outcome;
  outcome.read = PetscOptions::Expand(text, "PETSC_OPTIONS", outcome.options, outcome.failure);
  return outcome;
}
}

// Options come one a line with their values; '#' comments end at the line's end, however long;
// blank lines, CR-LF ends and tabs are no options; a symbolic link to a file is read.
TEST(PetscOptions, ReadsOptionsWithoutComments)
{
  TemporaryDirectory directory;
  struct Case
  {
    const char* name;
    std::string text;
    const char* options;
  } cases[] = {
    {"lines", "-ksp_type cg\n-pc_type jacobi\n", "-ksp_type cg -pc_type jacobi "},
    {"comments", "# PETSc\n-ksp_type cg # the method\n\n#-pc_type lu\n", "-ksp_type cg "},
    {"a comment past 4 KiB", "# " + std::string(5000, 'x') + " -ksp_type nosuch\n-ksp_type cg\n",
     "-ksp_type cg "},
    {"an option past 4 KiB", "-ksp_type cg " + std::string(6000, ' ') + "\n-pc_type lu",
     "-ksp_type cg -pc_type lu "},
    {"CR-LF and tabs", "-ksp_type\tcg\r\n-pc_type lu\r\n", "-ksp_type cg -pc_type lu "},
    {"no last line end", "-ksp_rtol 1e-3", "-ksp_rtol 1e-3 "},
    {"empty", "", ""}};
  for (const Case& c : cases)
  {
    const std::string path = directory / "options";
    WriteFile(path, c.text);
    const Outcome outcome = ReadOptions(path);
    EXPECT_TRUE(outcome.read) << c.name << ": " << outcome.failure;
    EXPECT_EQ(outcome.options, c.options) << c.name;
  }
  ASSERT_EQ(symlink((directory / "options").c_str(), (directory / "link").c_str()), 0);
  WriteFile(directory / "options", "-ksp_type gmres\n");
  EXPECT_EQ(ReadOptions(directory / "link").options, "-ksp_type gmres ");
}

// -options_file is replaced by the file's options where it stands, in PETSC_OPTIONS and inside
// files, several files deep.
TEST(PetscOptions, ExpandsNestedFiles)
{
  TemporaryDirectory directory;
  const std::string inner = directory / "inner", outer = directory / "outer";
  WriteFile(inner, "-pc_type lu # inner\n");
  WriteFile(outer, "-ksp_type preonly\n-options_file " + inner + "\n-ksp_view\n");
  EXPECT_EQ(ReadOptions(outer).options, "-ksp_type preonly -pc_type lu -ksp_view ");
  const Outcome expanded = ExpandOptions("-log_view  -options_file " + outer + " -info");
  EXPECT_TRUE(expanded.read) << expanded.failure;
  EXPECT_EQ(expanded.options, "-log_view -ksp_type preonly -pc_type lu -ksp_view -info ");
  EXPECT_EQ(ExpandOptions("").options, "");
  // Eight files deep is the most.
  std::string path = inner;
  for (int depth = 2; depth <= PetscOptions::kOptionsFileNesting; ++depth)
  {
    const std::string next = directory / ("level" + std::to_string(depth));
    WriteFile(next, "-options_file " + path + "\n");
    path = next;
  }
  EXPECT_EQ(ReadOptions(path).options, "-pc_type lu ");
}

// Each refusal or read failure is one sentence that names the file, where it was named, and why.
TEST(PetscOptions, RefusesWithTheFileAndWhy)
{
  TemporaryDirectory directory;
  const std::string fifo = directory / "fifo", oversized = directory / "oversized";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(oversized, std::string(PetscOptions::kOptionsFileLimit + 1, '#'));
  WriteFile(directory / "largest", std::string(PetscOptions::kOptionsFileLimit, '#'));
  WriteFile(directory / "nul", std::string("-ksp_type cg\n-pc_type", 21) + '\0' + "lu\n");
  WriteFile(directory / "loop", "-options_file " + (directory / "loop") + "\n");
  WriteFile(directory / "names-fifo", "-ksp_type cg\n-options_file " + fifo + "\n");
  WriteFile(directory / "dangling", "-ksp_type cg -options_file\n");
  const std::string sub = " (named by -options_file in ";
  struct Case
  {
    const char* name;
    bool file; // ReadFile of `input`, else Expand of it as PETSC_OPTIONS
    std::string input, failure;
  } cases[] = {
    {"FIFO", true, fifo,
     "the PETSc options file " + fifo + " is refused: it is a FIFO, not a regular file"},
    {"device", true, "/dev/zero",
     "the PETSc options file /dev/zero is refused: it is a character device, not a regular "
     "file"},
    {"directory", true, directory.Path(),
     "the PETSc options file " + directory.Path() +
       " is refused: it is a directory, not a regular file"},
    {"oversized", true, oversized,
     "the PETSc options file " + oversized +
       " is refused: it holds more than the 1048576 bytes an options file may hold"},
    {"NUL byte", true, directory / "nul",
     "the PETSc options file " + (directory / "nul") +
       " is refused: it holds a NUL byte, so it is no text of options"},
    {"missing", true, directory / "missing",
     "the PETSc options file " + (directory / "missing") +
       " cannot be read: No such file or directory"},
    {"a loop", true, directory / "loop",
     "the PETSc options file " + (directory / "loop") + sub + "the options file " +
       (directory / "loop") +
       ") is refused: it lies 9 files deep, more than the 8 options files may nest (do they "
       "name each other?)"},
    {"a FIFO inside a file", true, directory / "names-fifo",
     "the PETSc options file " + fifo + sub + "the options file " + (directory / "names-fifo") +
       ") is refused: it is a FIFO, not a regular file"},
    {"no file after -options_file", true, directory / "dangling",
     "the options file " + (directory / "dangling") +
       " ends with -options_file and names no file"},
    {"a device in PETSC_OPTIONS", false, "-ksp_type cg -options_file /dev/zero",
     "the PETSc options file /dev/zero" + sub +
       "PETSC_OPTIONS) is refused: it is a character device, not a regular file"},
    {"a FIFO in PETSC_OPTIONS", false, "-options_file " + fifo,
     "the PETSc options file " + fifo + sub + "PETSC_OPTIONS) is refused: it is a FIFO, not a "
     "regular file"},
    {"YAML", false, "-options_file_yaml petsc.yaml",
     "PETSC_OPTIONS names a YAML options file (-options_file_yaml), which the server does not "
     "read: give its options as lines of an options file"},
    {"no file after -options_file in PETSC_OPTIONS", false, "-ksp_type cg -options_file",
     "PETSC_OPTIONS ends with -options_file and names no file"}};
  // A read that blocked on the FIFO would end the test by the alarm, not hang it.
  alarm(60);
  for (const Case& c : cases)
  {
    const Outcome outcome = c.file ? ReadOptions(c.input) : ExpandOptions(c.input);
    EXPECT_FALSE(outcome.read) << c.name;
    EXPECT_EQ(outcome.failure, c.failure) << c.name;
  }
  alarm(0);
  const Outcome largest = ReadOptions(directory / "largest");
  EXPECT_TRUE(largest.read) << largest.failure;
  EXPECT_EQ(largest.options, "");
}
