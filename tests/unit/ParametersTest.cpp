/*
 * Checks that solver parameters come out right from a parameters file, from environment variables
 * and in the log listing. The file tests write a text to disk, build the record from it and
 * compare its fields or the exception raised. The listing tests build the record directly, send
 * its printout through the global log stream into a temporary file and compare the lines without
 * their stamps. Both the log stream and the environment are shared by the whole process, so the
 * code that changes them puts them back or clears them.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "Basic/Log.h"
#include "File/File.h"
#include "ServerProcess.h"
#include "Solver/SolverParameters.h"
#include "Tools/Kestrolin/Environment.h"

namespace
{
// Writes a parameters file and reads it back.
SolverParameters<double> FromFile(const std::string& text)
{
  // Created on the first call and kept until the process ends; each call writes the same path,
  // which works because the constructor has read the file before the next call.
  static TemporaryDirectory directory;
  std::string path = directory / "parameters.txt";
  WriteFile(path, text);
  return SolverParameters<double>(path.c_str());
}

// The listing of the record, one string per line, without the time stamps.
std::vector<std::string> Listing(const SolverParameters<double>& parameters)
{
  FILE* capture = tmpfile();
  // The stream and level are process-wide, so they are saved here and restored before the capture
  // file is closed; otherwise later log output would go to a closed stream.
  FILE* saved = logStream;
  int savedLevel = logLevel;
  logStream = capture;
  logLevel = 2;
  parameters.Print();
  logStream = saved;
  logLevel = savedLevel;
  rewind(capture);
  std::vector<std::string> lines;
  char line[512];
  while (fgets(line, sizeof line, capture) != nullptr)
  {
    std::string text = line;
    // The stamp takes 1 + 8 + 1 + 3 + 2 = 15 characters and the line feed one more. A 37-character
    // line thus yields the 21 characters of "-Level:             1".
    lines.push_back(text.substr(15, text.size() - 16)); // "[%8lu.%03lu] " and the line feed
  }
  fclose(capture);
  return lines;
}

const char* const allOnOneLine = "{Solver} 4 2 1e-8 500 5 3 0.25 {Substructuring} 7 1.5 1\n";
}

TEST(ParametersFile, LineBreaksAndCommentsReadTheSameAsOneLine)
{
  // Holds the same ten values as the single line, with comments at line starts and after a value,
  // blank lines and CR LF endings.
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
    EXPECT_FALSE(p.reorder);
    EXPECT_EQ(p.substructuringInteger, 7);
    EXPECT_EQ(p.substructuringReal, 1.5);
    EXPECT_TRUE(p.substructuringFlag);
  }
}

TEST(ParametersFile, IntegersWithALeadingZeroAreOctal)
{
  // The prefix selects the base: 010 is read as 8 and 0x10 as 16.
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
    // The file has no field for reordering; it follows from the type alone.
    EXPECT_EQ(FromFile(text).reorder, type == 2 || type == 3 || type == 5) << type;
  }
}

TEST(ParametersFile, WrongHeadersEarlyEndAndBadValuesRaiseTheirExceptions)
{
  EXPECT_THROW(FromFile("[Solver] 1 1 1e-5 10 1 1 0 {Substructuring} 0 0 0"),
               File::ExceptionFormat);
  EXPECT_THROW(FromFile("{Solver} 1 1 1e-5 10 1 1 0 {Substruct} 0 0 0"), File::ExceptionFormat);
  // Both headers are right here, so the missing values count as an early end and not as a format
  // error.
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

TEST(ParametersEnvironment, DecimalConversionsWithDefaults)
{
  // A value inherited from the calling shell would hide the defaults.
  unsetenv("KESTROLIN_TEST_VALUE");
  EXPECT_EQ(EnvironmentInteger("KESTROLIN_TEST_VALUE", 17), 17);
  EXPECT_EQ(EnvironmentReal("KESTROLIN_TEST_VALUE", 2.5), 2.5);
  // Unlike in the file, 010 means ten here. Text without a number gives 0, not the default, the
  // integer stops at the e of 1e-3, and integers out of range are clamped to the limits of int.
  struct Case
  {
    const char* text;
    int integer;
    double real;
  } cases[] = {{"010", 10, 10.0},          {"abc", 0, 0.0},   {"-3", -3, -3.0},
               {"1e-3", 1, 1e-3},          {"", 0, 0.0},      {"99999999999", 2147483647, 99999999999.0},
               {"-99999999999", -2147483647 - 1, -99999999999.0}};
  for (const Case& c : cases)
  {
    // The last argument lets each case replace the value of the one before.
    setenv("KESTROLIN_TEST_VALUE", c.text, 1);
    EXPECT_EQ(EnvironmentInteger("KESTROLIN_TEST_VALUE", 17), c.integer) << c.text;
    EXPECT_EQ(EnvironmentReal("KESTROLIN_TEST_VALUE", 2.5), c.real) << c.text;
  }
  unsetenv("KESTROLIN_TEST_VALUE");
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
  EXPECT_EQ(Listing(SolverParameters<double>(1, 1, 1e-5, 10000, 1, 1, 0.0)), expected);
}

TEST(ParametersListing, DirectSolverHasNoIterativeLines)
{
  std::vector<std::string> expected = {
    "Solver ---------------------------------------------------------------",
    "-Type:              Cholesky decomposition",
    "-Threads:           4",
    "-Reorder equations: yes"};
  // The tolerance, steps and preconditioner are still passed, but a direct method must not list
  // them.
  EXPECT_EQ(Listing(SolverParameters<double>(2, 4, 1e-5, 10000, 1, 1, 0.0)), expected);
}

TEST(ParametersListing, ApproximateInverseShowsItsThreshold)
{
  std::vector<std::string> lines =
    Listing(SolverParameters<double>(4, 2, 1e-7, 300, 5, 2, 0.0123456));
  // The eight lines of an iterative solver plus the threshold.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], "-Type:              Biconjugate gradient");
  EXPECT_EQ(lines[4], "-Tolerance:         1e-07");
  EXPECT_EQ(lines[6], "-Preconditioner:    Sparse approximate inverse");
  // The listing rounds: 0.0123456 is shown as 0.012346.
  EXPECT_EQ(lines[8], "-Threshold:         0.012346");
}

TEST(ParametersListing, ThreadCountBelowOneIsUsedAsOne)
{
  for (int requested : {0, -3})
  {
    SolverParameters<double> p(1, requested, 1e-5, 10, 0, 1, 0.0);
    // The record holds the corrected count, while the listing still names the requested one.
    EXPECT_EQ(p.threads, 1);
    std::vector<std::string> lines = Listing(p);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "-Threads:           1 (" + std::to_string(requested) +
                          " requested; a count below 1 is used as 1)");
    EXPECT_EQ(lines[6], "-Preconditioner:    None");
  }
  EXPECT_EQ(FromFile("{Solver} 1 0 1e-5 10 1 1 0 {Substructuring} 0 0 0").threads, 1);
}

TEST(ParametersListing, CodesWithoutANameAreShownAsUnknown)
{
  std::vector<std::string> lines = Listing(SolverParameters<double>(9, 1, 1e-5, 10, 1, 1, 0.0));
  // An unknown type gets no iterative lines, whereas an unknown preconditioner below keeps them.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "-Type:              (Unknown)");
  lines = Listing(SolverParameters<double>(1, 1, 1e-5, 10, 7, 1, 0.0));
  EXPECT_EQ(lines[6], "-Preconditioner:    (Unknown)");
}
