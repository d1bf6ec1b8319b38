// The automatic method's type code (10, `auto`) in the parameter record: its names, the checks
// that apply to it (those of every method it may run), its listing, and the record of the method
// it runs.

#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "File/File.h"
#include "LogCapture.h"
#include "Solver/MethodNames.h"
#include "Solver/SolverParameters.h"

using namespace kestrolin;

namespace
{
SolverParameters<double> Automatic(int preconditioner = 1)
{
  return SolverParameters<double>(kAutomaticSolverType, 2, 1e-9, 500, preconditioner, 1, 0.0);
}
}

TEST(AutomaticType, HasItsCodeAndNames)
{
  EXPECT_EQ(kAutomaticSolverType, 10);
  EXPECT_EQ(SolverTypeOfName("auto"), 10);
  EXPECT_EQ(SolverTypeOfName("AUTO"), 10);
  EXPECT_STREQ(SolverShortName(10), "auto");
  EXPECT_STREQ(SolverText(10), "Automatic");
  EXPECT_EQ(SolverShortName(11), nullptr);
  EXPECT_STREQ(SolverText(11), "(Unknown)");
}

// Any preconditioner code goes with auto (it chooses its own); the checks of the iterative
// methods and of multigrid apply, since it may run them.
TEST(AutomaticType, IsCheckedAsEveryMethodItMayRun)
{
  for (int preconditioner : {0, 1, 2, 6, 17})
  {
    LogCapture log;
    EXPECT_NO_THROW(Automatic(preconditioner).Check()) << preconditioner;
    EXPECT_EQ(log.Text(), "");
  }
  struct Case
  {
    void (*change)(SolverParameters<double>&);
    const char* line;
  } cases[] = {
    {[](SolverParameters<double>& p) { p.tolerance = NAN; p.requestedTolerance = NAN; },
     "the tolerance nan is refused; it must be a finite number"},
    {[](SolverParameters<double>& p) { p.maxSteps = 0; },
     "the maximum steps 0 is refused; it must be at least 1"},
    {[](SolverParameters<double>& p) { p.restart = 0; },
     "the restart length 0 is refused; it must be at least 1"},
    {[](SolverParameters<double>& p) { p.blockSize = 0; },
     "the block size 0 is refused; it must be at least 1"},
    {[](SolverParameters<double>& p) { p.threshold = NAN; },
     "the threshold nan is refused; it must be a number"},
  };
  for (const Case& c : cases)
  {
    SolverParameters<double> p = Automatic();
    c.change(p);
    LogCapture log;
    EXPECT_THROW(p.Check(), File::ExceptionFormat) << c.line;
    EXPECT_EQ(log.Text(), std::string("[Error] Parameters: ") + c.line + "\n");
  }
}

TEST(AutomaticType, ListingNamesItAndTheSettingsItsMethodsUse)
{
  LogCapture capture(2);
  Automatic().Print();
  const std::vector<std::string> lines = capture.Lines();
  const std::vector<std::string> expected = {
    "Solver ---------------------------------------------------------------",
    "-Type:              Automatic (auto)",
    "-Threads:           2",
    "-Reorder equations: as the method chosen does",
    "-Tolerance:         1e-09",
    "-Maximum steps:     500",
    "-Restart:           30",
    "-Preconditioner:    chosen with the method",
    "-Level:             1",
    "-Threshold:         0",
    "-Block size:        1"};
  EXPECT_EQ(lines, expected);
}

// The record of a candidate: its type and preconditioner, reordering as that type does, every
// other setting as configured.
TEST(AutomaticType, MethodRecordKeepsTheSettings)
{
  SolverParameters<double> p = Automatic();
  p.relativeTolerance = 1e-7;
  p.blockSize = 3;
  const SolverParameters<double> cholesky = p.WithMethod(2, 0);
  EXPECT_EQ(cholesky.type, 2);
  EXPECT_TRUE(cholesky.reorder);
  const SolverParameters<double> multigrid = p.WithMethod(1, 6);
  EXPECT_EQ(multigrid.type, 1);
  EXPECT_EQ(multigrid.preconditionerType, 6);
  EXPECT_FALSE(multigrid.reorder);
  EXPECT_EQ(multigrid.tolerance, 1e-9);
  EXPECT_EQ(multigrid.relativeTolerance, 1e-7);
  EXPECT_EQ(multigrid.blockSize, 3);
  EXPECT_EQ(multigrid.threads, 2);
  EXPECT_FALSE(p.WithMethod(7, 0).reorder);
  EXPECT_NO_THROW(multigrid.Check());
}
