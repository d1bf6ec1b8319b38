// The settings of the PETSc solver (type 9) in the parameter record: its options file, read from
// a parameters file after the block size, and its listing. In a build without PETSc, type 9 is
// no solver and the record reads and lists it as it always did.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "ServerProcess.h"
#include "Solver/SolverCatalogue.h"
#include "Solver/SolverParameters.h"

namespace
{
std::string OptionsFileOf(const std::string& text)
{
  TemporaryDirectory directory;
  const std::string path = directory / "parameters.txt";
  WriteFile(path, text);
  return SolverParameters<double>(path.c_str()).optionsFile;
}

std::vector<std::string> Listing(const SolverParameters<double>& parameters)
{
  LogCapture capture(2);
  parameters.Print();
  return capture.Lines();
}

const bool withPetsc = PetscSolverEntry() != nullptr;
}

// The path follows the block size, comments around it; without the block size, or for another
// type, trailing text stays ignored.
TEST(PetscParameters, OptionsFileFollowsTheBlockSize)
{
  struct Case
  {
    const char* text;
    const char* petsc; // the options file read in a build with PETSc
  } cases[] = {
    {"{Solver} 9 1 1e-8 50 0 0 0 {Substructuring} 0 0 0 30 1 /etc/petsc.opts", "/etc/petsc.opts"},
    {"{Solver} 9 1 1e-8 50 0 0 0\n{Substructuring}\n0\n0.0\n0\n30 ; restart\n1 ; block size\n"
     "; the options\nmumps.options ; PETSc\n",
     "mumps.options"},
    {"{Solver} 9 1 1e-8 50 0 0 0 {Substructuring} 0 0 0 30 1", ""},
    {"{Solver} 9 1 1e-8 50 0 0 0 {Substructuring} 0 0 0 30 1\n; no options file\n", ""},
    {"{Solver} 9 1 1e-8 50 0 0 0 {Substructuring} 0 0 0 30 petsc.options", ""},
    {"{Solver} 1 1 1e-8 50 0 0 0 {Substructuring} 0 0 0 30 1 petsc.options", ""}};
  for (const Case& c : cases)
    EXPECT_EQ(OptionsFileOf(c.text), withPetsc ? c.petsc : "") << c.text;
}

// Type 9 lists its tolerance, step limit and options file (none: "(none)"), and nothing of the
// preconditioner, whose code it ignores; without PETSc it stays an unknown type.
TEST(PetscParameters, ListingShowsTheOptionsFile)
{
  SolverParameters<double> parameters(9, 2, 1e-7, 300, 6, 1, 0.0);
  const std::vector<std::string> none = Listing(parameters);
  parameters.SetOptionsFile("/tmp/petsc.options");
  const std::vector<std::string> named = Listing(parameters);
  if (!withPetsc)
  {
    ASSERT_EQ(none.size(), 4u);
    EXPECT_EQ(none[1], "-Type:              (Unknown)");
    EXPECT_EQ(named, none);
    return;
  }
  const std::vector<std::string> expected = {
    "Solver ---------------------------------------------------------------",
    "-Type:              PETSc (petsc)",
    "-Threads:           2",
    "-Reorder equations: no",
    "-Tolerance:         1e-07",
    "-Maximum steps:     300",
    "-Options file:      (none)"};
  EXPECT_EQ(none, expected);
  ASSERT_EQ(named.size(), expected.size());
  EXPECT_EQ(named.back(), "-Options file:      /tmp/petsc.options");
}
