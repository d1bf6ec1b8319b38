/*
 * Checks how a SolverParameters record is read from a file or built from values, how it is
 * corrected, how it is listed and when it is refused. Two helpers carry most tests: one writes
 * text to a temporary file and constructs a record from it, the other prints a record into a
 * captured log and returns the lines. Construction corrects out-of-range thread counts, tolerances
 * and levels and keeps the requested values for the listing. Check is a separate call that throws
 * on values the chosen solver cannot use. Log texts are compared in full in many places, so a
 * change of wording or line order fails here.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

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
  // Static, so one directory serves all calls. Each call overwrites the same file, which is fine
  // because the record is complete once its constructor returns.
  static TemporaryDirectory directory;
  std::string path = directory / "parameters.txt";
  WriteFile(path, text);
  return SolverParameters<double>(path.c_str());
}

// The listing of the record, one string per line, without the time stamps.
std::vector<std::string> Listing(const SolverParameters<double>& parameters)
{
  // Must exist before Print, and the lines are taken out while it is still alive.
  LogCapture capture(2);
  parameters.Print();
  return capture.Lines();
}

// The items are read by position: type, threads, tolerance, maximum steps, preconditioner, level
// and threshold, then the integer, real and flag of the second section.
const char* const allOnOneLine = "{Solver} 4 2 1e-8 500 5 3 0.25 {Substructuring} 7 1.5 1\n";
}

TEST(ParametersFile, LineBreaksAndCommentsReadTheSameAsOneLine)
{
  // Covers comments on lines of their own, with and without a space after the semicolon, a comment
  // behind a value, blank lines and carriage returns. None of them may shift the position of the
  // values.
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
    // Not an item of the file: it follows from the type, and type 4 is an iterative solver.
    EXPECT_FALSE(p.reorder);
    EXPECT_EQ(p.substructuringInteger, 7);
    EXPECT_EQ(p.substructuringReal, 1.5);
    EXPECT_TRUE(p.substructuringFlag);
  }
}

TEST(ParametersFile, IntegersWithALeadingZeroAreOctal)
{
  // The prefix picks the base as in C: 010 is 8 and 0x10 is 16. An edit that pads a number with
  // zeros would therefore change its value.
  SolverParameters<double> p = FromFile("{Solver} 1 1 1e-5 010 1 0x10 0 {Substructuring} 0 0 2");
  EXPECT_EQ(p.maxSteps, 8);
  EXPECT_EQ(p.level, 16);
  EXPECT_FALSE(p.substructuringFlag); // only 1 sets it
}

TEST(ParametersFile, DirectSolversReorder)
{
  for (int type : {0, 1, 2, 3, 4, 5, 6})
  {
    std::string text = "{Solver} " + std::to_string(type) + " 1 1e-5 10 1 1 0 {Substructuring} 0 0 0";
    // Only types 2, 3 and 5 of this range reorder; type 6 does not, although it is a decomposition
    // too.
    EXPECT_EQ(FromFile(text).reorder, type == 2 || type == 3 || type == 5) << type;
  }
}

TEST(ParametersFile, WrongHeadersEarlyEndAndBadValuesRaiseTheirExceptions)
{
  // The kind of exception tells the causes apart: ExceptionFormat for a wrong section header,
  // ExceptionEOF for text that ends too early, ExceptionRead for an item that is not a number and
  // ExceptionOpen for a file that cannot be opened.
  EXPECT_THROW(FromFile("[Solver] 1 1 1e-5 10 1 1 0 {Substructuring} 0 0 0"),
               File::ExceptionFormat);
  EXPECT_THROW(FromFile("{Solver} 1 1 1e-5 10 1 1 0 {Substruct} 0 0 0"), File::ExceptionFormat);
  // The header alone is not enough; the three items behind it are required.
  EXPECT_THROW(FromFile("{Solver} 1 1 1e-5 10 1 1 0 {Substructuring}\n"), File::ExceptionEOF);
  EXPECT_THROW(FromFile("{Solver} 1 1 1e-5"), File::ExceptionEOF);
  EXPECT_THROW(FromFile(""), File::ExceptionEOF);
  EXPECT_THROW(FromFile("{Solver} 1 two 1e-5 10 1 1 0 {Substructuring} 0 0 0"),
               File::ExceptionRead);
  // An indented comment line after another comment line is not skipped.
  EXPECT_THROW(FromFile("{Solver}\n;a\n  ;b\n1 1 1e-5 10 1 1 0 {Substructuring} 0 0 0"),
               File::ExceptionRead);
  EXPECT_THROW(SolverParameters<double>("/nonexistent/parameters.txt"), File::ExceptionOpen);
}

TEST(ParametersListing, Defaults)
{
  std::vector<std::string> expected = {
    "Solver ---------------------------------------------------------------",
    "-Type:              Conjugate gradient",
    "-Threads:           1",
    "-Reorder equations: no",
    "-Tolerance:         1e-05",
    "-Maximum steps:     10000",
    "-Preconditioner:    Jacobi",
    "-Level:             1"};
  // The arguments follow the order of the first file section: type, threads, tolerance, maximum
  // steps, preconditioner, level, threshold. The threshold is passed here but not listed, as the
  // Jacobi preconditioner does not use it.
  EXPECT_EQ(Listing(SolverParameters<double>(1, 1, 1e-5, 10000, 1, 1, 0.0)), expected);
}

TEST(ParametersListing, DirectSolverHasNoIterativeLines)
{
  // The list ends after the reorder line, although a tolerance, a step limit and a preconditioner
  // are passed.
  std::vector<std::string> expected = {
    "Solver ---------------------------------------------------------------",
    "-Type:              Cholesky decomposition",
    "-Threads:           4",
    "-Reorder equations: yes"};
  EXPECT_EQ(Listing(SolverParameters<double>(2, 4, 1e-5, 10000, 1, 1, 0.0)), expected);
}

TEST(ParametersListing, ApproximateInverseShowsItsThreshold)
{
  std::vector<std::string> lines =
    Listing(SolverParameters<double>(4, 2, 1e-7, 300, 5, 2, 0.0123456));
  // An assertion, because the lines are indexed below: the eight of an iterative solver plus one
  // for the threshold.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], "-Type:              Biconjugate gradient");
  EXPECT_EQ(lines[4], "-Tolerance:         1e-07");
  EXPECT_EQ(lines[6], "-Preconditioner:    Sparse approximate inverse");
  // Printed with six decimals, so 0.0123456 is rounded to 0.012346, whereas the tolerance uses the
  // short exponent form.
  EXPECT_EQ(lines[8], "-Threshold:         0.012346");
}

TEST(ParametersListing, ThreadCountBelowOneIsUsedAsOne)
{
  for (int requested : {0, -3})
  {
    SolverParameters<double> p(1, requested, 1e-5, 10, 0, 1, 0.0);
    // The field holds the corrected count that a solver will use; the requested one survives only
    // for the listing.
    EXPECT_EQ(p.threads, 1);
    std::vector<std::string> lines = Listing(p);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "-Threads:           1 (" + std::to_string(requested) +
                          " requested; a count below 1 is used as 1)");
    EXPECT_EQ(lines[6], "-Preconditioner:    None");
  }
  // The same correction applies to a count read from a file.
  EXPECT_EQ(FromFile("{Solver} 1 0 1e-5 10 1 1 0 {Substructuring} 0 0 0").threads, 1);
}

TEST(ParametersListing, CodesWithoutANameAreShownAsUnknown)
{
  // 9 is the PETSc solver in a build with PETSc.
  const int unnamed = PetscSolverEntry() == nullptr ? 9 : 10;
  std::vector<std::string> lines =
    Listing(SolverParameters<double>(unnamed, 1, 1e-5, 10, 1, 1, 0.0));
  // A type without a name is listed like a direct solver: heading, type, threads and reorder line,
  // with no iterative lines.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "-Type:              (Unknown)");
  // Type 1 is known, so the iterative lines are back and the unknown code 7 shows in the
  // preconditioner line.
  lines = Listing(SolverParameters<double>(1, 1, 1e-5, 10, 7, 1, 0.0));
  EXPECT_EQ(lines[6], "-Preconditioner:    (Unknown)");
}

TEST(ParametersListing, CorrectedValuesAreListedWithTheRequestedOnes)
{
  struct Case
  {
    SolverParameters<double> parameters;
    // Index into the listing, where 0 is the heading, 2 the threads, 4 the tolerance and 7 the
    // level.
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
    // Stops before the index below can run past the end of the listing.
    ASSERT_GT(lines.size(), c.line) << c.text;
    EXPECT_EQ(lines[c.line], c.text);
  }
  // Three corrections in one record: 5000 threads become 1024, the tolerance -0.5 becomes 0.5 and
  // level -3 becomes 0, not -1.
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
  struct Case
  {
    // Constructing a record with unusable values does not throw, so the table can hold them; only
    // Check refuses them.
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
    LogCapture log;
    if (c.error == nullptr)
    {
      EXPECT_NO_THROW(c.parameters.Check());
      // An accepted record must pass without logging anything.
      EXPECT_EQ(log.Text(), "");
    }
    else
    {
      EXPECT_THROW(c.parameters.Check(), File::ExceptionFormat) << c.error;
      // Equality, not a search: the refusal writes this one line and nothing else.
      EXPECT_EQ(log.Text(), c.error);
    }
  }
}

TEST(ParametersFile, EveryFailureNamesTheFileAndTheItemInOneErrorLine)
{
  TemporaryDirectory directory;
  std::string path = directory / "parameters.txt";
  struct Case
  {
    const char* text; // nullptr: no file
    // Only the end of the message; the part with the path is put in front when comparing, since
    // the directory differs from run to run.
    const char* error;
  } cases[] = {
    {"[Solver] 1 1 1e-5 10 1 1 0 {Substructuring} 0 0 0", ": the {Solver} header is missing"},
    {"{Solver} 1 1 1e-5 10 1 1 0 {Sub} 0 0 0", ": the {Substructuring} header is missing"},
    {"{Solver} 1 1 1e-5", " ends before the maximum steps"},
    {"", " ends before the {Solver} header"},
    {"{Solver} 1 two 1e-5 10 1 1 0 {Substructuring} 0 0 0", ": the thread count cannot be read"},
    {"{Solver} 1 1 1e-5 10 1 1 0 {Substructuring} 0 x 0", ": the substructuring real cannot be read"},
    {nullptr, " cannot be opened: No such file or directory"},
  };
  for (const Case& c : cases)
  {
    // Removes the file of the previous case, without which the case with no text would find one to
    // open. In the first pass there is nothing to remove, and the result is ignored.
    unlink(path.c_str());
    if (c.text != nullptr)
      WriteFile(path, c.text);
    LogCapture log;
    // The base class is enough here, as the exact exception types have a test of their own; this
    // one is about the message.
    EXPECT_THROW(SolverParameters<double>(path.c_str()), Exception) << c.error;
    // The item named is the first one that could not be had: after type, threads and tolerance the
    // text ends before the maximum steps.
    EXPECT_EQ(log.Text(), "[Error] Parameters file " + path + c.error + "\n");
  }
}

// The restart length is an optional last item: a file that ends before it reads as today's
// files do (the default 30); one that has it sets it; trailing text that is not a number is
// ignored, as it always was.
TEST(ParametersFile, RestartLengthIsAnOptionalLastItem)
{
  // Ends right after the substructuring flag, so whatever a case appends stands where the restart
  // length is read.
  const std::string body = "{Solver} 8 1 1e-5 10 4 1 0 {Substructuring} 0 0 0";
  EXPECT_EQ(FromFile(body).restart, 30);
  EXPECT_EQ(FromFile(body + "\n; no restart given\n").restart, 30);
  EXPECT_EQ(FromFile(body + " 45").restart, 45);
  // Comments are skipped before this item as before the others.
  EXPECT_EQ(FromFile(body + "\n; restart\n12 ; the last item\n").restart, 12);
  EXPECT_EQ(FromFile(std::string(allOnOneLine)).restart, 30);
  // Text that is not a number leaves the default of 30 here, where for a required item it would
  // raise ExceptionRead.
  EXPECT_EQ(FromFile(body + " many").restart, 30);
  EXPECT_EQ(FromFile("{Solver} 1 1 1e-5 10 1 1 0 {Substructuring} 0 0 0 end of file").type, 1);
}

TEST(ParametersListing, GeneralizedMinimalResidualShowsItsRestartLength)
{
  std::vector<std::string> expected = {
    "Solver ---------------------------------------------------------------",
    "-Type:              GMRES",
    "-Threads:           2",
    "-Reorder equations: no",
    "-Tolerance:         1e-09",
    "-Maximum steps:     500",
    "-Restart:           40",
    "-Preconditioner:    Incomplete lu",
    "-Level:             2"};
  // The restart length is the eighth constructor argument, after the threshold, and its line
  // stands between the maximum steps and the preconditioner.
  EXPECT_EQ(Listing(SolverParameters<double>(8, 2, 1e-9, 500, 4, 2, 0.0, 40)), expected);
  // Only GMRES lists it, and the value constructor's default is 30.
  for (int type : {1, 4})
    for (const std::string& line : Listing(SolverParameters<double>(type, 2, 1e-9, 500, 4, 2, 0.0, 40)))
      EXPECT_EQ(line.find("-Restart:"), std::string::npos) << line;
  EXPECT_EQ(SolverParameters<double>(8, 1, 1e-9, 5, 0, 1, 0.0).restart, 30);
}

TEST(ParametersListing, NamesOfTheSolverTypes)
{
  const char* names[] = {"Pivoting LU decomposition", "Pivoting LDLT decomposition", "GMRES"};
  for (int type : {6, 7, 8})
  {
    SolverParameters<double> p(type, 1, 1e-5, 10, 1, 1, 0.0);
    // The table starts at type 6, hence the offset: type 8 takes entry 2, GMRES.
    EXPECT_EQ(Listing(p)[1], std::string("-Type:              ") + names[type - 6]);
    EXPECT_EQ(p.reorder, false) << type;
  }
}

TEST(ParametersCheck, RestartLengthBelowOneIsRefusedForGeneralizedMinimalResidualOnly)
{
  // Unlike a thread count below 1, a restart length below 1 is not corrected but refused.
  for (int restart : {0, -4})
  {
    LogCapture log;
    EXPECT_THROW(SolverParameters<double>(8, 1, 1e-5, 10, 4, 1, 0.0, restart).Check(),
                 File::ExceptionFormat);
    EXPECT_EQ(log.Text(), "[Error] Parameters: the restart length " + std::to_string(restart) +
                            " is refused; it must be at least 1\n");
  }
  // Keeps the lines logged by the refusals below out of the test output; its text is not compared.
  LogCapture log;
  // Type 4 does not use the restart length, so 0 passes; for type 8 the smallest accepted length
  // is 1.
  EXPECT_NO_THROW(SolverParameters<double>(4, 1, 1e-5, 10, 4, 1, 0.0, 0).Check());
  EXPECT_NO_THROW(SolverParameters<double>(8, 1, 1e-5, 10, 4, 1, 0.0, 1).Check());
  // The checks of the other iterative solvers apply to GMRES too.
  EXPECT_THROW(SolverParameters<double>(8, 1, std::numeric_limits<double>::quiet_NaN(), 10, 4, 1, 0.0).Check(), File::ExceptionFormat);
  // The restart length is left at its default of 30 here, so the refusal comes from the maximum
  // steps of 0.
  EXPECT_THROW(SolverParameters<double>(8, 1, 1e-5, 0, 4, 1, 0.0).Check(), File::ExceptionFormat);
}
