/*
 * Builds solver parameter records from files and from plain values, then compares their fields,
 * their printed listing, the exceptions they raise and the log lines they leave. A record passes
 * through separate stages: construction reads the items and corrects some of them, Print lists the
 * result, and Check refuses what the chosen solver cannot run with. Tests of log output hold a
 * LogCapture while the call runs, so the capture has to exist first. Messages are compared as
 * whole strings, so a changed word, item order or column breaks a test here. Expectations that
 * differ with PETSc follow PetscSolverEntry.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "Basic/AffinityCpus.h"
#include "Basic/Log.h"
#include "File/File.h"
#include "LogCapture.h"
#include "ServerProcess.h"
#include "Solver/SolverCatalogue.h"
#include "Solver/SolverParameters.h"

using namespace kestrolin;

namespace
{
// Writes a parameters file and reads it back.
SolverParameters<double> FromFile(const std::string& text)
{
  // The directory is static, so all calls share one path and each call overwrites the file of the
  // one before. That is harmless because the record is returned by value and the tests look at its
  // fields, not at the file.
  static TemporaryDirectory directory;
  std::string path = directory / "parameters.txt";
  WriteFile(path, text);
  return SolverParameters<double>(path.c_str());
}

// The listing of the record, one string per line, without the time stamps.
std::vector<std::string> Listing(const SolverParameters<double>& parameters)
{
  // Print reports through the log, so the capture must be in place before the call and still alive
  // when its lines are taken.
  LogCapture capture(2);
  parameters.Print();
  return capture.Lines();
}

// The items stand in file order: type 4, threads 2, tolerance 1e-8, maximum steps 500,
// preconditioner 5, level 3, threshold 0.25, then the substructuring integer 7, real 1.5 and flag
// 1. The text stops before the restart length, so it also serves as a file that leaves that to its
// default.
const char* const allOnOneLine = "{Solver} 4 2 1e-8 500 5 3 0.25 {Substructuring} 7 1.5 1\n";
}

TEST(ParametersFile, LineBreaksAndCommentsReadTheSameAsOneLine)
{
  // The same eleven values broken up in the ways a hand-edited file may be: comment lines with and
  // without a space after the semicolon, a comment behind a value, blank lines, and carriage
  // returns before some line feeds. If a carriage return stuck to its value, "7\r" would no longer
  // read as 7.
  const char* spread = "; solver section\n{Solver}\n; type\n4\n; threads\n2 ; two of them\n"
                       ";tolerance\n1e-8\n500\n;pre\n5\n3\n0.25\n\n\n{Substructuring}\n"
                       ";integer\n7\r\n1.5\r\n1\r\n; end\n";
  for (const char* text : {allOnOneLine, spread})
  {
    SolverParameters<double> p = FromFile(text);
    EXPECT_EQ(p.type, 4);
    EXPECT_EQ(p.threads, 2);
    EXPECT_EQ(p.tolerance, 1e-8);
    EXPECT_EQ(p.maxSteps, 500);
    EXPECT_EQ(p.preconditionerType, 5);
    EXPECT_EQ(p.level, 3);
    EXPECT_EQ(p.threshold, 0.25);
    // No item of the file sets reorder; it follows from the type, and type 4 is iterative.
    EXPECT_FALSE(p.reorder);
    EXPECT_EQ(p.substructuringInteger, 7);
    EXPECT_EQ(p.substructuringReal, 1.5);
    EXPECT_TRUE(p.substructuringFlag);
  }
}

// The prefix decides the base of an integer in the file: 010 is octal and gives 8 steps, 0x10 is
// hexadecimal and gives level 16. Anyone who pads numbers with zeros changes their value.
TEST(ParametersFile, IntegersWithALeadingZeroAreOctal)
{
  SolverParameters<double> p = FromFile("{Solver} 1 1 1e-5 010 1 0x10 0 {Substructuring} 0 0 2");
  EXPECT_EQ(p.maxSteps, 8);
  EXPECT_EQ(p.level, 16);
  EXPECT_FALSE(p.substructuringFlag); // only 1 sets it
}

TEST(ParametersFile, DirectSolversReorder)
{
  // Among these types just 2, 3 and 5 turn reordering on; 6 is a direct solver too but keeps the
  // order it is given. Type 0 names no solver, yet the file still loads, because the constructor
  // does not judge a type given as a number. That is left to Check.
  for (int type : {0, 1, 2, 3, 4, 5, 6})
  {
    std::string text = "{Solver} " + std::to_string(type) + " 1 1e-5 10 1 1 0 {Substructuring} 0 0 0";
    EXPECT_EQ(FromFile(text).reorder, type == 2 || type == 3 || type == 5) << type;
  }
}

// Two kinds of failure are kept apart. A token that is present but wrong, such as "[Solver]" or
// "two", raises ExceptionFormat, while text that runs out raises ExceptionEOF: "{Solver} 1 1 1e-5"
// supplies three values and ends where the maximum steps should stand. A path that cannot be
// opened has its own ExceptionOpen.
TEST(ParametersFile, WrongHeadersEarlyEndAndBadValuesRaiseTheirExceptions)
{
  EXPECT_THROW(FromFile("[Solver] 1 1 1e-5 10 1 1 0 {Substructuring} 0 0 0"),
               File::ExceptionFormat);
  EXPECT_THROW(FromFile("{Solver} 1 1 1e-5 10 1 1 0 {Substruct} 0 0 0"), File::ExceptionFormat);
  EXPECT_THROW(FromFile("{Solver} 1 1 1e-5 10 1 1 0 {Substructuring}\n"), File::ExceptionEOF);
  EXPECT_THROW(FromFile("{Solver} 1 1 1e-5"), File::ExceptionEOF);
  EXPECT_THROW(FromFile(""), File::ExceptionEOF);
  EXPECT_THROW(FromFile("{Solver} 1 two 1e-5 10 1 1 0 {Substructuring} 0 0 0"),
               File::ExceptionFormat);
  // An indented comment line after another comment line is not skipped.
  EXPECT_THROW(FromFile("{Solver}\n;a\n  ;b\n1 1 1e-5 10 1 1 0 {Substructuring} 0 0 0"),
               File::ExceptionFormat);
  EXPECT_THROW(SolverParameters<double>("/nonexistent/parameters.txt"), File::ExceptionOpen);
}

TEST(ParametersListing, Defaults)
{
  // Jacobi has no use for the threshold, so the listing ends with the level, eight lines in all.
  // Other tests pick lines out by their zero-based place here: 2 is the threads, 4 the tolerance,
  // 6 the preconditioner and 7 the level.
  std::vector<std::string> expected = {
    "Solver ---------------------------------------------------------------",
    "-Type:              Conjugate gradient (cg)",
    "-Threads:           1",
    "-Reorder equations: no",
    "-Tolerance:         1e-05",
    "-Maximum steps:     10000",
    "-Preconditioner:    Jacobi (jacobi)",
    "-Level:             1"};
  EXPECT_EQ(Listing(SolverParameters<double>(1, 1, 1e-5, 10000, 1, 1, 0.0)), expected);
}

TEST(ParametersListing, DirectSolverHasNoIterativeLines)
{
  // A tolerance, a step limit and a preconditioner are passed in below, but a direct solver lists
  // none of them and stops after the reorder line.
  std::vector<std::string> expected = {
    "Solver ---------------------------------------------------------------",
    "-Type:              Cholesky decomposition (cholesky)",
    "-Threads:           4",
    "-Reorder equations: yes"};
  EXPECT_EQ(Listing(SolverParameters<double>(2, 4, 1e-5, 10000, 1, 1, 0.0)), expected);
}

TEST(ParametersListing, ApproximateInverseShowsItsThreshold)
{
  std::vector<std::string> lines =
    Listing(SolverParameters<double>(4, 2, 1e-7, 300, 5, 2, 0.0123456));
  // Nine lines are the usual eight of an iterative solver plus the threshold at index 8. The size
  // is asserted first, because the indexing that follows would run past the end of a shorter
  // listing. The threshold is printed with six decimals, so 0.0123456 is rounded to 0.012346.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], "-Type:              Biconjugate gradient (bicg)");
  EXPECT_EQ(lines[4], "-Tolerance:         1e-07");
  EXPECT_EQ(lines[6], "-Preconditioner:    Sparse approximate inverse (sai)");
  EXPECT_EQ(lines[8], "-Threshold:         0.012346");
}

TEST(ParametersListing, ThreadCountBelowOneIsUsedAsOne)
{
  // The correction happens in the constructor, so threads is already 1 before anything is printed.
  // The record also keeps the count that was asked for, since the listing has to show 0 or -3
  // beside the value used.
  for (int requested : {0, -3})
  {
    SolverParameters<double> p(1, requested, 1e-5, 10, 0, 1, 0.0);
    EXPECT_EQ(p.threads, 1);
    std::vector<std::string> lines = Listing(p);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "-Threads:           1 (" + std::to_string(requested) +
                          " requested; a count below 1 is used as 1)");
    EXPECT_EQ(lines[6], "-Preconditioner:    None (none)");
  }
  EXPECT_EQ(FromFile("{Solver} 1 0 1e-5 10 1 1 0 {Substructuring} 0 0 0").threads, 1);
}

TEST(ParametersListing, CodesWithoutANameAreShownAsUnknown)
{
  // 9 is the PETSc solver in a build with PETSc.
  const int unnamed = PetscSolverEntry() == nullptr ? 9 : 11;
  std::vector<std::string> lines =
    Listing(SolverParameters<double>(unnamed, 1, 1e-5, 10, 1, 1, 0.0));
  // A type without a name is listed like a direct solver, with heading, type, threads and reorder
  // alone. An unknown preconditioner keeps its usual line under a known type; 7 serves for that
  // because the named codes run from 0 to 6.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "-Type:              (Unknown)");
  lines = Listing(SolverParameters<double>(1, 1, 1e-5, 10, 7, 1, 0.0));
  EXPECT_EQ(lines[6], "-Preconditioner:    (Unknown)");
}

TEST(ParametersListing, CorrectedValuesAreListedWithTheRequestedOnes)
{
  // The line member is a zero-based index into the listing. The table pairs values just inside a
  // limit with values outside it: 1024 threads are listed plainly while 100000 gain a note, and
  // level -1 stands as given while -7 becomes 0. A note must therefore appear only when the value
  // was changed.
  struct Case
  {
    SolverParameters<double> parameters;
    size_t line;
    const char* text;
  } cases[] = {
    {SolverParameters<double>(1, 100000, 1e-5, 10, 1, 1, 0.0), 2,
     "-Threads:           1024 (100000 requested; a count above 1024 is used as 1024)"},
    {SolverParameters<double>(2, 2147483647, 1e-5, 10, 1, 1, 0.0), 2,
     "-Threads:           1024 (2147483647 requested; a count above 1024 is used as 1024)"},
    {SolverParameters<double>(1, 1024, 1e-5, 10, 1, 1, 0.0), 2, "-Threads:           1024"},
    {SolverParameters<double>(1, 1, -1e-8, 10, 1, 1, 0.0), 4,
     "-Tolerance:         1e-08 (-1e-08 requested; a negative tolerance is used as its size)"},
    {SolverParameters<double>(4, 1, 1e-8, 10, 4, -7, 0.0), 7,
     "-Level:             0 (-7 requested; a level below -1 is used as 0)"},
    {SolverParameters<double>(1, 1, 1e-8, 10, 2, -1, 0.0), 7, "-Level:             -1"},
  };
  for (const Case& c : cases)
  {
    std::vector<std::string> lines = Listing(c.parameters);
    ASSERT_GT(lines.size(), c.line) << c.text;
    EXPECT_EQ(lines[c.line], c.text);
  }
  // Reads the fields without calling Print or Check, which shows that construction alone makes the
  // corrections: 5000 threads become 1024, tolerance -0.5 becomes 0.5 and level -3 becomes 0. The
  // last line expects the same cap of a count read from a file.
  SolverParameters<double> corrected(1, 5000, -0.5, 10, 2, -3, 0.0);
  EXPECT_EQ(corrected.threads, 1024);
  EXPECT_EQ(corrected.tolerance, 0.5);
  EXPECT_EQ(corrected.level, 0);
  EXPECT_EQ(FromFile("{Solver} 1 70000 -1e-6 10 1 -2 0 {Substructuring} 0 0 0").threads, 1024);
}

TEST(ParametersCheck, ValuesASolverCannotRunWithAreRefusedWithTheirLine)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // The cases mark what Check looks at. Tolerance and maximum steps are judged for the iterative
  // types 1 and 4 but not for the direct type 2. The threshold is judged with preconditioner 5 and
  // not with preconditioner 1, and there NaN is refused while minus infinity passes. A tolerance
  // of -infinity is reported with its sign, although finite negative ones are replaced by their
  // size.
  struct Case
  {
    SolverParameters<double> parameters;
    const char* error; // nullptr: accepted
  } cases[] = {
    {SolverParameters<double>(1, 1, nan, 10, 1, 1, 0.0),
     "[Error] Parameters: the tolerance nan is refused; it must be a finite number\n"},
    {SolverParameters<double>(4, 1, -infinity, 10, 1, 1, 0.0),
     "[Error] Parameters: the tolerance -inf is refused; it must be a finite number\n"},
    {SolverParameters<double>(1, 1, 1e-5, 0, 1, 1, 0.0),
     "[Error] Parameters: the maximum steps 0 is refused; it must be at least 1\n"},
    {SolverParameters<double>(4, 1, 1e-5, -5, 1, 1, 0.0),
     "[Error] Parameters: the maximum steps -5 is refused; it must be at least 1\n"},
    {SolverParameters<double>(1, 1, 1e-5, 10, 5, 1, nan),
     "[Error] Parameters: the threshold nan is refused; it must be a number\n"},
    // Values the configured solver does not use are not checked.
    {SolverParameters<double>(2, 1, nan, 0, 5, 1, nan), nullptr},
    {SolverParameters<double>(1, 1, 0.0, 1, 1, 1, nan), nullptr},
    {SolverParameters<double>(1, 1, 1e-5, 10, 5, 1, -infinity), nullptr},
  };
  for (const Case& c : cases)
  {
    // A new capture for each case keeps the text of an earlier refusal out of the comparison.
    // Accepted records must leave the log empty, so Check may not even warn about them.
    LogCapture log;
    if (c.error == nullptr)
    {
      EXPECT_NO_THROW(c.parameters.Check());
      EXPECT_EQ(log.Text(), "");
    }
    else
    {
      EXPECT_THROW(c.parameters.Check(), File::ExceptionFormat) << c.error;
      EXPECT_EQ(log.Text(), c.error);
    }
  }
}

TEST(ParametersFile, EveryFailureNamesTheFileAndTheItemInOneErrorLine)
{
  TemporaryDirectory directory;
  std::string path = directory / "parameters.txt";
  // Each expected error holds exactly one "@", which the loop replaces once by the real path. The
  // path is known only at run time, since the directory is temporary.
  struct Case
  {
    const char* text; // nullptr: no file
    std::string error; // after "[Error] Parameters", "@" standing for the path
  } cases[] = {
    {"[Solver] 1 1 1e-5 10 1 1 0 {Substructuring} 0 0 0", " file @: the {Solver} header is missing"},
    {"{Solver} 1 1 1e-5 10 1 1 0 {Sub} 0 0 0", " file @: the {Substructuring} header is missing"},
    {"{Solver} 1 1 1e-5", " file @ ends before the maximum steps"},
    {"", " file @ ends before the {Solver} header"},
    {"{Solver} 1 two 1e-5 10 1 1 0 {Substructuring} 0 0 0",
     ": the thread count in @ is \"two\", which is not a number; give an integer such as 2, or "
     "auto (the CPUs this process may use)"},
    {"{Solver} 1 1 1e-5 10 1 1 0 {Substructuring} 0 x 0",
     ": the substructuring real in @ is \"x\", which is not a number; give a decimal number such "
     "as 0.0"},
    {nullptr, " file @ cannot be opened: No such file or directory"},
  };
  for (const Case& c : cases)
  {
    // Removes what the previous case wrote, so that the case without text really finds no file. On
    // the first pass there is nothing to remove, and the result is ignored.
    unlink(path.c_str());
    if (c.text != nullptr)
      WriteFile(path, c.text);
    LogCapture log;
    // The cases raise different exceptions for a bad format, an early end and a failed open, so
    // the test expects their common base. The log line tells them apart.
    EXPECT_THROW(SolverParameters<double>(path.c_str()), Exception) << c.error;
    std::string error = c.error;
    error.replace(error.find('@'), 1, path);
    EXPECT_EQ(log.Text(), "[Error] Parameters" + error + "\n");
  }
}

// The restart length is an optional last item: a file that ends before it reads as today's
// files do (the default 30); one that has it sets it; trailing text that is not a number is
// ignored, as it always was.
TEST(ParametersFile, RestartLengthIsAnOptionalLastItem)
{
  // Type 8 is GMRES, the solver that uses the restart length, yet reading the item does not depend
  // on it: allOnOneLine has type 4 and gets the default 30 as well. In " many" the first word
  // after the flag is no number, so it is passed over and the default stays.
  const std::string body = "{Solver} 8 1 1e-5 10 4 1 0 {Substructuring} 0 0 0";
  EXPECT_EQ(FromFile(body).restart, 30);
  EXPECT_EQ(FromFile(body + "\n; no restart given\n").restart, 30);
  EXPECT_EQ(FromFile(body + " 45").restart, 45);
  EXPECT_EQ(FromFile(body + "\n; restart\n12 ; the last item\n").restart, 12);
  EXPECT_EQ(FromFile(std::string(allOnOneLine)).restart, 30);
  EXPECT_EQ(FromFile(body + " many").restart, 30);
  EXPECT_EQ(FromFile("{Solver} 1 1 1e-5 10 1 1 0 {Substructuring} 0 0 0 end of file").type, 1);
}

TEST(ParametersListing, GeneralizedMinimalResidualShowsItsRestartLength)
{
  std::vector<std::string> expected = {
    "Solver ---------------------------------------------------------------",
    "-Type:              GMRES (gmres)",
    "-Threads:           2",
    "-Reorder equations: no",
    "-Tolerance:         1e-09",
    "-Maximum steps:     500",
    "-Restart:           40",
    "-Preconditioner:    Incomplete lu (ilu)",
    "-Level:             2"};
  EXPECT_EQ(Listing(SolverParameters<double>(8, 2, 1e-9, 500, 4, 2, 0.0, 40)), expected);
  // Only GMRES lists it, and the value constructor's default is 30.
  for (int type : {1, 4})
    for (const std::string& line : Listing(SolverParameters<double>(type, 2, 1e-9, 500, 4, 2, 0.0, 40)))
      EXPECT_EQ(line.find("-Restart:"), std::string::npos) << line;
  EXPECT_EQ(SolverParameters<double>(8, 1, 1e-9, 5, 0, 1, 0.0).restart, 30);
}

TEST(ParametersListing, NamesOfTheSolverTypes)
{
  // Indexed by type - 6, so the names must stay in the order of the codes 6, 7 and 8. Types 6 and
  // 7 are direct solvers but must report reorder as false, unlike types 2, 3 and 5.
  const char* names[] = {"Pivoting LU decomposition (pivoting-lu)",
                         "Pivoting LDLT decomposition (pivoting-ldlt)", "GMRES (gmres)"};
  for (int type : {6, 7, 8})
  {
    SolverParameters<double> p(type, 1, 1e-5, 10, 1, 1, 0.0);
    EXPECT_EQ(Listing(p)[1], std::string("-Type:              ") + names[type - 6]);
    EXPECT_EQ(p.reorder, false) << type;
  }
}

TEST(ParametersCheck, RestartLengthBelowOneIsRefusedForGeneralizedMinimalResidualOnly)
{
  for (int restart : {0, -4})
  {
    LogCapture log;
    EXPECT_THROW(SolverParameters<double>(8, 1, 1e-5, 10, 4, 1, 0.0, restart).Check(),
                 File::ExceptionFormat);
    EXPECT_EQ(log.Text(), "[Error] Parameters: the restart length " + std::to_string(restart) +
                            " is refused; it must be at least 1\n");
  }
  // A single capture serves the remaining checks, as their text is not compared. A restart length
  // of 0 passes for type 4, which does not restart, and 1 is the smallest length type 8 accepts.
  LogCapture log;
  EXPECT_NO_THROW(SolverParameters<double>(4, 1, 1e-5, 10, 4, 1, 0.0, 0).Check());
  EXPECT_NO_THROW(SolverParameters<double>(8, 1, 1e-5, 10, 4, 1, 0.0, 1).Check());
  // The checks of the other iterative solvers apply to GMRES too.
  EXPECT_THROW(SolverParameters<double>(8, 1, std::numeric_limits<double>::quiet_NaN(), 10, 4, 1, 0.0).Check(), File::ExceptionFormat);
  EXPECT_THROW(SolverParameters<double>(8, 1, 1e-5, 0, 4, 1, 0.0).Check(), File::ExceptionFormat);
}

namespace
{
// What a parameters file gave: the optional items, or the refusal's line (path as "@").
struct FileReading
{
  // These initial zeros are what a refused file leaves behind, because the fields are assigned
  // only after the record has been built. A test should look at refusal before it trusts the
  // numbers.
  int type = 0, threads = 0, restart = 0, blockSize = 0, stagnationSteps = 0;
  double relativeTolerance = 0, divergenceFactor = 0;
  std::string optionsFile, refusal;
};

FileReading ReadingOf(const std::string& text)
{
  static TemporaryDirectory directory;
  const std::string path = directory / "parameters.txt";
  WriteFile(path, text);
  FileReading reading;
  // The capture stands outside the try block so that the handler can still read it. Only
  // ExceptionFormat becomes a refusal; an early end or a failed open passes through and fails the
  // calling test.
  LogCapture log;
  try
  {
    SolverParameters<double> p(path.c_str());
    // The values are matched to the members by position, so this list must keep the order of the
    // declaration. The first five are all ints, and swapping two of them would compile without
    // complaint and compare the wrong fields.
    reading = {p.type, p.threads, p.restart, p.blockSize, p.stagnationSteps,
               p.relativeTolerance, p.divergenceFactor, p.optionsFile, ""};
  }
  catch (File::ExceptionFormat&)
  {
    reading.refusal = log.Text();
    for (size_t at; (at = reading.refusal.find(path)) != std::string::npos;)
      reading.refusal.replace(at, path.size(), "@");
  }
  return reading;
}

// Tests use this to choose between two expectations, so one source serves builds with and without
// PETSc.
const bool withPetsc = PetscSolverEntry() != nullptr;
}

// After the substructuring flag: the restart length, the block size, the relative tolerance, the
// stagnation steps and the divergence factor, each optional in that order; the PETSc solver's
// options file may stand after the block size or any later number. A token counts as a number
// only when the whole of it is one, so a path that starts with a digit is a path; a trailing
// number with text after it is refused; other trailing words are ignored as they always were.
TEST(ParametersFile, OptionalItemsInOrderAndTheOptionsFileAfterAnyOfThemPastTheBlockSize)
{
  const std::string cg = "{Solver} 1 1 1e-5 10 1 1 0 {Substructuring} 0 0 0";
  // The number 9 reads without a refusal even in a build that has no PETSc, where Check is what
  // turns it down. That lets these cases run in both builds, with just the options file expected
  // to differ.
  const std::string petsc = "{Solver} 9 1 1e-5 10 0 1 0 {Substructuring} 0 0 0";
  // An item that is absent keeps its default: restart 30, block size 1, relative tolerance 0,
  // stagnation steps -1 and divergence factor 1e5. The -1 means the method's own window, which is
  // why an explicit 0 has to remain distinguishable from it.
  struct Case
  {
    std::string text;
    int restart, blockSize;
    double relativeTolerance;
    int stagnationSteps;
    double divergenceFactor;
    const char* optionsFile; // in a build with PETSc
  } cases[] = {
    {cg, 30, 1, 0, -1, 1e5, ""},
    {cg + " 45", 45, 1, 0, -1, 1e5, ""},
    {cg + " 45 3", 45, 3, 0, -1, 1e5, ""},
    {cg + " 45 3 1e-6", 45, 3, 1e-6, -1, 1e5, ""},
    {cg + "\n; restart\n45\n; block\n3\n1e-6 ; relative\n0 ; never stagnate\n", 45, 3, 1e-6, 0,
     1e5, ""},
    {cg + " 45 3 1e-6 200 1e3", 45, 3, 1e-6, 200, 1e3, ""},
    {cg + " 45 3 1e-6 200 1e3 99 and more", 45, 3, 1e-6, 200, 1e3, ""},
    {cg + " 030 0x2;comment", 24, 2, 0, -1, 1e5, ""},
    {cg + " many 3", 30, 1, 0, -1, 1e5, ""},
    {cg + " 45 petsc.options", 45, 1, 0, -1, 1e5, ""},
    {cg + " 45 3 ./petsc.opts", 45, 3, 0, -1, 1e5, ""},
    {petsc + " 30 1 1opts", 30, 1, 0, -1, 1e5, "1opts"},
    {petsc + " 30 1 ./petsc.opts", 30, 1, 0, -1, 1e5, "./petsc.opts"},
    {petsc + " 30 1 1e-6 p.opts", 30, 1, 1e-6, -1, 1e5, "p.opts"},
    {petsc + " 30 1 1e-6 0 p.opts", 30, 1, 1e-6, 0, 1e5, "p.opts"},
    {petsc + " 30 1 1e-6 0 10 p.opts", 30, 1, 1e-6, 0, 10, "p.opts"},
    {petsc + " 30 1 1e-6 0 10 5", 30, 1, 1e-6, 0, 10, "5"},
    {petsc + " 30 petsc.options", 30, 1, 0, -1, 1e5, ""},
  };
  // Some cases worth tracing: " 030 0x2;comment" gives restart 24 and block size 2, with the
  // comment cut off at the semicolon. " 30 1 1opts" leaves the tolerance alone and takes "1opts"
  // as the path. In " 30 1 1e-6 0 10 5" all five numbers are already filled, so even "5" is a
  // path. " 30 petsc.options" comes before the block size and is ignored.
  for (const Case& c : cases)
  {
    const FileReading r = ReadingOf(c.text);
    EXPECT_EQ(r.refusal, "") << c.text;
    EXPECT_EQ(r.restart, c.restart) << c.text;
    EXPECT_EQ(r.blockSize, c.blockSize) << c.text;
    EXPECT_EQ(r.relativeTolerance, c.relativeTolerance) << c.text;
    EXPECT_EQ(r.stagnationSteps, c.stagnationSteps) << c.text;
    EXPECT_EQ(r.divergenceFactor, c.divergenceFactor) << c.text;
    EXPECT_EQ(r.optionsFile, withPetsc ? c.optionsFile : "") << c.text;
  }
}

TEST(ParametersFile, EveryItemIsReadStrictlyAndItsRefusalNamesTheFileAndTheItem)
{
  const std::string head = "{Solver} 1 1 1e-5 10 1 1 0 {Substructuring} 0 0 0";
  // The wording separates three faults. "30x" is not a number, "1e9" is a number but not an
  // integer, and 99999999999 is an integer beyond the range. "08" gets an extra hint, because its
  // leading zero makes it octal and 8 is no octal digit.
  struct Case
  {
    std::string text;
    std::string line; // after "[Error] Parameters: "
  } cases[] = {
    {"{Solver} cholesy 1 1e-5 10 1 1 0 {Substructuring} 0 0 0",
     "the solver type in @ is \"cholesy\", which is not a solver type; give a number or a name: "
     "1 cg, 2 cholesky, 3 ldlt, 4 bicg, 5 lu, 6 pivoting-lu, 7 pivoting-ldlt, 8 gmres" +
       std::string(withPetsc ? ", 9 petsc" : "") + ", 10 auto"},
    {"{Solver} 1 2.5 1e-5 10 1 1 0 {Substructuring} 0 0 0",
     "the thread count in @ is \"2.5\", which is not an integer; give an integer such as 2, or "
     "auto (the CPUs this process may use)"},
    {"{Solver} 1 1 1e-8x 10 1 1 0 {Substructuring} 0 0 0",
     "the tolerance in @ is \"1e-8x\", which is not a number; give a decimal number such as 1e-8"},
    {"{Solver} 1 1 1e-5 99999999999 1 1 0 {Substructuring} 0 0 0",
     "the maximum steps in @ is \"99999999999\", which is beyond the integer range "
     "(-2147483648 to 2147483647); give an integer such as 10000"},
    {"{Solver} 1 1 1e-5 10 jacobi2 1 0 {Substructuring} 0 0 0",
     "the preconditioner type in @ is \"jacobi2\", which is not a preconditioner; give a number "
     "or a name: 0 none, 1 jacobi, 2 ic, 3 ildlt, 4 ilu, 5 sai, 6 amg"},
    {"{Solver} 1 1 1e-5 10 1 08 0 {Substructuring} 0 0 0",
     "the level in @ is \"08\", which is not an integer (a leading 0 makes it octal); give an "
     "integer such as 1"},
    {"{Solver} 1 1 1e-5 10 1 1 1e999 {Substructuring} 0 0 0",
     "the threshold in @ is \"1e999\", which is beyond the range of a double; give a decimal "
     "number such as 0.0"},
    {"{Solver} 1 1 1e-5 10 1 1 0 {Substructuring} 0 0 yes",
     "the substructuring flag in @ is \"yes\", which is not a number; give an integer such as 0 "
     "or 1"},
    {head + " 30x",
     "the restart length in @ is \"30x\", which is not a number; give an integer such as 30"},
    {head + " 1e9",
     "the restart length in @ is \"1e9\", which is not an integer; give an integer such as 30"},
    {head + " 30 2.5",
     "the block size in @ is \"2.5\", which is not an integer; give an integer such as 3"},
    {head + " 30 1 1e-6x",
     "the relative tolerance in @ is \"1e-6x\", which is not a number; give a decimal number "
     "such as 1e-6"},
    {head + " 30 1 0 5e2",
     "the stagnation steps in @ is \"5e2\", which is not an integer; give an integer such as 1000"},
    {head + " 30 1 0 500 1e999",
     "the divergence factor in @ is \"1e999\", which is beyond the range of a double; give a "
     "decimal number such as 1e5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadingOf(c.text).refusal, "[Error] Parameters: " + c.line + "\n") << c.text;
}

TEST(ParametersFile, NamesAndAutoThreadsStandForTheirCodes)
{
  // Names are matched without regard to case, as GMRES and AMG show. The word auto takes the
  // number of CPUs open to this process, which depends on the machine, so the expectation computes
  // it and applies the same upper limit as for a written count.
  FileReading r = ReadingOf("{Solver} GMRES auto 1e-5 10 ilu 1 0 {Substructuring} 0 0 0");
  EXPECT_EQ(r.refusal, "");
  EXPECT_EQ(r.type, 8);
  EXPECT_EQ(r.threads, std::min(AffinityCpuCount(), SolverParameters<double>::maximumThreads));
  SolverParameters<double> p = FromFile("{Solver} pivoting-ldlt 3 1e-5 10 AMG 1 0 "
                                        "{Substructuring} 0 0 0");
  EXPECT_EQ(p.type, 7);
  EXPECT_EQ(p.preconditionerType, 6);
  EXPECT_FALSE(p.threadsFromAffinity);
  // A name is stricter than its number: "petsc" is refused while the file is read if the build
  // lacks it, whereas 9 gets as far as Check.
  EXPECT_EQ(ReadingOf("{Solver} petsc 1 1e-5 10 0 1 0 {Substructuring} 0 0 0").refusal,
            withPetsc ? ""
                      : "[Error] Parameters: the solver type in @ is \"petsc\", but this build "
                        "has no PETSc; give a number or a name: 1 cg, 2 cholesky, 3 ldlt, 4 bicg, "
                        "5 lu, 6 pivoting-lu, 7 pivoting-ldlt, 8 gmres, 10 auto\n");
}

// Check refuses at start what the first BuildSolver could not build: a type outside the
// catalogue and a pair without a solver, naming the preconditioners the type takes.
TEST(ParametersCheck, TypesAndPairsWithoutASolverAreRefusedWithWhatTheTypeTakes)
{
  // The tail shared by all refusals of a type. Type 10, auto, is offered in either build, while 9
  // appears only with PETSc.
  const std::string types = std::string("give a number or a name: 1 cg, 2 cholesky, 3 ldlt, ") +
                            "4 bicg, 5 lu, 6 pivoting-lu, 7 pivoting-ldlt, 8 gmres" +
                            (withPetsc ? ", 9 petsc" : "") + ", 10 auto";
  // Types 0, 11 and -1 lie around the known codes. The other rows use a known type with a
  // preconditioner it does not take; 7 has no name, so its message gives the bare number. The
  // preconditioners offered are particular to the type: cg lists ic and ildlt but not ilu, and
  // bicg the reverse.
  struct Case
  {
    int type, preconditioner;
    std::string line;
  } cases[] = {
    {0, 1, "the solver type 0 is not one of this build's; " + types},
    {11, 1, "the solver type 11 is not one of this build's; " + types},
    {-1, 1, "the solver type -1 is not one of this build's; " + types},
    {8, 2,
     "there is no solver for type 8 (gmres) with preconditioner 2 (ic); type 8 takes "
     "preconditioner 0 (none), 1 (jacobi), 4 (ilu), 5 (sai) or 6 (amg)"},
    {1, 4,
     "there is no solver for type 1 (cg) with preconditioner 4 (ilu); type 1 takes "
     "preconditioner 0 (none), 1 (jacobi), 2 (ic), 3 (ildlt), 5 (sai) or 6 (amg)"},
    {4, 3,
     "there is no solver for type 4 (bicg) with preconditioner 3 (ildlt); type 4 takes "
     "preconditioner 0 (none), 1 (jacobi), 4 (ilu), 5 (sai) or 6 (amg)"},
    {1, 7,
     "there is no solver for type 1 (cg) with preconditioner 7; type 1 takes preconditioner 0 "
     "(none), 1 (jacobi), 2 (ic), 3 (ildlt), 5 (sai) or 6 (amg)"},
  };
  for (const Case& c : cases)
  {
    LogCapture log;
    EXPECT_THROW(SolverParameters<double>(c.type, 1, 1e-5, 10, c.preconditioner, 1, 0.0).Check(),
                 File::ExceptionFormat)
      << c.line;
    EXPECT_EQ(log.Text(), "[Error] Parameters: " + c.line + "\n");
  }
  {
    LogCapture log;
    // With PETSc the preconditioner code is not checked for type 9, so even 17 passes. Without it
    // the type itself is refused, in words that differ from those for an unknown type, because 9
    // is a known code that this build cannot serve.
    if (withPetsc)
    {
      EXPECT_NO_THROW(SolverParameters<double>(9, 1, 1e-5, 10, 17, 1, 0.0).Check());
      EXPECT_EQ(log.Text(), "");
    }
    else
    {
      EXPECT_THROW(SolverParameters<double>(9, 1, 1e-5, 10, 0, 1, 0.0).Check(),
                   File::ExceptionFormat);
      EXPECT_EQ(log.Text(), "[Error] Parameters: the solver type 9 (petsc) needs a build with "
                            "PETSc, and this one has none; " + types + "\n");
    }
  }
  // Every pair of the catalogue passes, and the direct solvers take any preconditioner code.
  for (const SolverEntry& entry : SolverCatalogue())
  {
    const int type = static_cast<int>(entry.solver);
    // The preconditioner of an entry is dereferenced only when the entry is not direct. Direct
    // entries are tried with codes in and out of the named range instead, since Check must not
    // reject a value they do not use.
    for (int preconditioner : entry.IsDirect() ? std::vector<int>{-5, 0, 4, 99}
                                               : std::vector<int>{static_cast<int>(
                                                   *entry.preconditioner)})
    {
      LogCapture log;
      EXPECT_NO_THROW(SolverParameters<double>(type, 1, 1e-5, 10, preconditioner, 1, 0.0).Check())
        << entry.name << " " << preconditioner;
      EXPECT_EQ(log.Text(), "");
    }
  }
}

// The iterative settings' bounds, and the levels whose arithmetic must stay sound downstream.
TEST(ParametersCheck, IterativeSettingsAndMultigridLevelOutsideTheirBoundsAreRefused)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // The rows sit on both sides of each bound. A relative tolerance of 0.999 passes and 1 fails; a
  // divergence factor of 0 or 1.0000001 passes and 1 fails. Multigrid takes level 99, whose degree
  // is 99 + 1 = 100, and refuses 100. For level 2147483647 the sum would overflow an int, so the
  // bound has to be tested on the level itself.
  struct Case
  {
    int type, preconditioner, level;
    double relativeTolerance;
    int stagnationSteps;
    double divergenceFactor;
    const char* line; // nullptr: accepted
  } cases[] = {
    {1, 1, 1, 0.0, 500, 1e5, nullptr},
    {1, 1, 1, 0.999, 0, 0.0, nullptr},
    {8, 1, 1, 1e-12, 2147483647, 1.0000001, nullptr},
    {4, 1, 1, -0.1, 500, 1e5,
     "the relative tolerance -0.1 is refused; it must be at least 0 and below 1"},
    {8, 1, 1, 1.0, 500, 1e5,
     "the relative tolerance 1 is refused; it must be at least 0 and below 1"},
    {1, 1, 1, nan, 500, 1e5,
     "the relative tolerance nan is refused; it must be at least 0 and below 1"},
    {1, 1, 1, infinity, 500, 1e5,
     "the relative tolerance inf is refused; it must be at least 0 and below 1"},
    {1, 1, 1, 0.0, -2, 1e5,
     "the stagnation steps -2 is refused; it must be at least 0 (0: never stop for stagnation; "
     "-1: the method's own window)"},
    {1, 1, 1, 0.0, 500, 1.0,
     "the divergence factor 1 is refused; it must be 0 (never stop for divergence) or a finite "
     "number above 1"},
    {4, 1, 1, 0.0, 500, -5.0,
     "the divergence factor -5 is refused; it must be 0 (never stop for divergence) or a finite "
     "number above 1"},
    {8, 1, 1, 0.0, 500, infinity,
     "the divergence factor inf is refused; it must be 0 (never stop for divergence) or a finite "
     "number above 1"},
    {1, 1, 1, 0.0, 500, nan,
     "the divergence factor nan is refused; it must be 0 (never stop for divergence) or a finite "
     "number above 1"},
    // The direct solvers use none of them.
    {2, 1, 1, nan, -1, nan, nullptr},
    // Multigrid smooths with degree level + 1: up to 100.
    {1, 6, 99, 0.0, 500, 1e5, nullptr},
    {4, 6, -1, 0.0, 500, 1e5, nullptr},
    {8, 6, 100, 0.0, 500, 1e5,
     "the level 100 is refused for algebraic multigrid; it smooths with degree level + 1, at "
     "most 100: give a level up to 99"},
    {1, 6, 2147483647, 0.0, 500, 1e5,
     "the level 2147483647 is refused for algebraic multigrid; it smooths with degree level + 1, "
     "at most 100: give a level up to 99"},
    // An incomplete factorization's level of n - 1 or more admits all fill, as -1 does.
    {1, 2, 2147483647, 0.0, 500, 1e5, nullptr},
    {8, 4, 2147483647, 0.0, 500, 1e5, nullptr},
  };
  for (const Case& c : cases)
  {
    // The constructor call carries just the older settings; the three newer ones are assigned to
    // the fields afterwards. Check must therefore judge the record as it stands when called, not
    // what construction saw.
    SolverParameters<double> p(c.type, 1, 1e-5, 10, c.preconditioner, c.level, 0.0);
    p.relativeTolerance = c.relativeTolerance;
    p.stagnationSteps = c.stagnationSteps;
    p.divergenceFactor = c.divergenceFactor;
    LogCapture log;
    if (c.line == nullptr)
    {
      EXPECT_NO_THROW(p.Check()) << c.type << " " << c.preconditioner << " " << c.level;
      EXPECT_EQ(log.Text(), "");
    }
    else
    {
      EXPECT_THROW(p.Check(), File::ExceptionFormat) << c.line;
      EXPECT_EQ(log.Text(), std::string("[Error] Parameters: ") + c.line + "\n");
    }
  }
}

// The iterative types list each new setting only when it is not its default, after the maximum
// steps; the direct types list none of them.
TEST(ParametersListing, IterativeSettingsOnlyWhenNotTheirDefaults)
{
  for (int type : {1, 4, 8})
  {
    SolverParameters<double> p(type, 1, 1e-5, 10, 1, 1, 0.0);
    const std::vector<std::string> defaults = Listing(p);
    p.relativeTolerance = 1e-6;
    p.stagnationSteps = 0;
    p.divergenceFactor = 1e3;
    std::vector<std::string> expected = defaults;
    // Six lines come first: heading, type, threads, reorder, tolerance and maximum steps. The new
    // lines go in at index 6, which for type 8 places them ahead of the restart line. Taking the
    // default listing as the base lets one expectation serve all three types.
    expected.insert(expected.begin() + 6, {"-Relative tolerance: 1e-06",
                                           "-Stagnation steps:  0 (never stop for stagnation)",
                                           "-Divergence factor: 1000"});
    EXPECT_EQ(Listing(p), expected) << type;
    // Zero means different things here. A relative tolerance of 0 is the default, so its line
    // disappears, while a divergence factor of 0 departs from the default 1e5 and must be listed
    // with its meaning.
    p.relativeTolerance = 0;
    p.stagnationSteps = 200;
    p.divergenceFactor = 0;
    expected = defaults;
    expected.insert(expected.begin() + 6, {"-Stagnation steps:  200",
                                           "-Divergence factor: 0 (never stop for divergence)"});
    EXPECT_EQ(Listing(p), expected) << type;
  }
  SolverParameters<double> direct(2, 1, 1e-5, 10, 1, 1, 0.0);
  const std::vector<std::string> defaults = Listing(direct);
  direct.relativeTolerance = 0.5;
  direct.stagnationSteps = 3;
  direct.divergenceFactor = 0;
  EXPECT_EQ(Listing(direct), defaults);
  if (withPetsc)
  {
    SolverParameters<double> petsc(9, 1, 1e-5, 10, 0, 1, 0.0);
    petsc.relativeTolerance = 1e-4;
    std::vector<std::string> lines = Listing(petsc);
    // Type 9 lists the six common lines, the changed tolerance and the options file. It has no
    // preconditioner or level line, so index 7 is the options file rather than the level.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[6], "-Relative tolerance: 0.0001");
    EXPECT_EQ(lines[7], "-Options file:      (none)");
  }
}

TEST(ParametersListing, AutoThreadsShowTheAffinityCountCappedAsAnyCount)
{
  SolverParameters<double> p(2, 1, 1e-5, 10, 1, 1, 0.0);
  // The count is passed in, so the result does not depend on the CPUs of the machine running the
  // test. The second call replaces the first: 4096 is cut to 1024, and the listing must still name
  // the 4096 that was found.
  p.UseAffinityThreads(6);
  EXPECT_EQ(p.threads, 6);
  EXPECT_EQ(Listing(p)[2], "-Threads:           6 (auto: the CPUs this process may use)");
  p.UseAffinityThreads(4096);
  EXPECT_EQ(p.threads, 1024);
  EXPECT_EQ(Listing(p)[2], "-Threads:           1024 (auto: 4096 CPUs this process may use; a "
                           "count above 1024 is used as 1024)");
}
