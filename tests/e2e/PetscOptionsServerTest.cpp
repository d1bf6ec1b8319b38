// The PETSc solver's options files through the server's pipes: the server reads every options
// file itself (PETSC_OPTIONS_FILE, the parameters file's item, and -options_file in PETSC_OPTIONS
// or inside a file) and hands PETSc only options. What is no regular file (a FIFO, a device, a
// directory) is refused without blocking, a file over 1 MiB is refused, each with one "[Error]"
// line naming the file and why, exit status 2 and the pipes removed; a comment of any length stays
// a comment; nested files apply on every rank; petscrc files in the working directory are not
// read.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "CommandServer.h"

namespace
{
// The 7-point Laplacian on a k × k × k grid (symmetric positive definite).
SparseSystem Poisson3D(int k)
{
  SparseSystem s;
  s.n = k * k * k;
  s.columns.resize(s.n);
  s.values.resize(s.n);
  const int steps[] = {-k * k, -k, -1, 0, 1, k, k * k};
  for (int z = 0; z < k; ++z)
    for (int y = 0; y < k; ++y)
      for (int x = 0; x < k; ++x)
      {
        const int i = (z * k + y) * k + x;
        const bool inside[] = {z > 0, y > 0, x > 0, true, x + 1 < k, y + 1 < k, z + 1 < k};
        for (int d = 0; d < 7; ++d)
          if (inside[d])
          {
            s.columns[i].push_back(i + steps[d] + 1);
            s.values[i].push_back(steps[d] == 0 ? 6.0 : -1.0);
          }
      }
  return s;
}

// Files the cases name, made in a directory of the test's own.
struct OptionsFiles
{
  TemporaryDirectory directory;
  std::string fifo = directory / "fifo.options";
  std::string oversized = directory / "oversized.options";
  std::string namesFifo = directory / "names-fifo.options";
  std::string longComment = directory / "long-comment.options";
  std::string gmres = directory / "gmres.options";
  std::string namesGmres = directory / "names-gmres.options";
  std::string parameters = directory / "parameters.txt";

  OptionsFiles()
  {
    mkfifo(fifo.c_str(), 0600);
    WriteFile(oversized, "# " + std::string(1 << 20, 'x') + "\n-ksp_type cg\n");
    WriteFile(namesFifo, "-ksp_type cg\n-options_file " + fifo + "\n");
    // The comment's tail past 4 KiB must not become an option.
    WriteFile(longComment, "# " + std::string(5000, 'x') + " -ksp_type nosuch\n-ksp_type cg\n");
    WriteFile(gmres, "-ksp_type gmres # nested\n-pc_type jacobi\n");
    WriteFile(namesGmres, "-options_file " + gmres + "\n");
    WriteFile(parameters, "{Solver}\n9 1 1e-9 500 0 0 0.0\n{Substructuring}\n0 0.0 0\n30\n1\n" +
                            fifo + " ; PETSc options\n");
  }
};

Environment PetscEnvironment()
{
  return {{"SOLVER_TYPE", "9"}, {"SOLVER_THREADS", "1"}, {"SOLVER_TOLERANCE", "1e-9"},
          {"SOLVER_MAX_STEPS", "500"}};
}

std::vector<std::string> ServerCommand(int ranks, const std::vector<std::string>& arguments)
{
  std::vector<std::string> command = ranks > 0
                                       ? UnderMpirun(ranks, Program("Kestrolin"))
                                       : std::vector<std::string>{Program("Kestrolin")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

struct RefusalCase
{
  const char* name;
  int ranks;            // 0: the server alone, else mpirun -np ranks
  const char* variable; // PETSC_OPTIONS, PETSC_OPTIONS_FILE, or "parameters" for the file's item
  std::string value;
  std::string line;     // the whole "[Error]" line after its time stamp
};
}

// Each refusal ends the run: one "[Error]" line, exit status 2 within seconds (no read blocks on
// a FIFO or runs on in a device), the pipes removed. Under mpirun, PETSC_OPTIONS is checked when
// the ranks start, before any pipe exists.
TEST(PetscOptionsServer, RefusedOptionsFilesEndTheRun)
{
  const OptionsFiles files;
  const std::string refused = "[Error] BuildSolver: the PETSc options file ";
  const std::string inEnvironment = " (named by -options_file in PETSC_OPTIONS)";
  const RefusalCase cases[] = {
    {"device", 0, "PETSC_OPTIONS_FILE", "/dev/zero",
     refused + "/dev/zero is refused: it is a character device, not a regular file"},
    {"fifo", 0, "PETSC_OPTIONS_FILE", files.fifo,
     refused + files.fifo + " is refused: it is a FIFO, not a regular file"},
    {"directory", 0, "PETSC_OPTIONS_FILE", files.directory.Path(),
     refused + files.directory.Path() + " is refused: it is a directory, not a regular file"},
    {"oversized", 0, "PETSC_OPTIONS_FILE", files.oversized,
     refused + files.oversized +
       " is refused: it holds more than the 1048576 bytes an options file may hold"},
    {"fifo from the parameters file", 0, "parameters", files.parameters,
     refused + files.fifo + " is refused: it is a FIFO, not a regular file"},
    {"device in PETSC_OPTIONS", 0, "PETSC_OPTIONS", "-ksp_type cg -options_file /dev/zero",
     refused + "/dev/zero" + inEnvironment +
       " is refused: it is a character device, not a regular file"},
    {"fifo inside a file", 0, "PETSC_OPTIONS_FILE", files.namesFifo,
     refused + files.fifo + " (named by -options_file in the options file " + files.namesFifo +
       ") is refused: it is a FIFO, not a regular file"},
    {"fifo on two ranks", 2, "PETSC_OPTIONS_FILE", files.fifo,
     refused + files.fifo + " is refused: it is a FIFO, not a regular file"},
    {"device in PETSC_OPTIONS on two ranks", 2, "PETSC_OPTIONS", "-options_file /dev/zero",
     "[Error] Start under mpirun: the PETSc options file /dev/zero" + inEnvironment +
       " is refused: it is a character device, not a regular file"}};
  for (const RefusalCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    Environment env = PetscEnvironment();
    std::vector<std::string> arguments;
    if (std::string(c.variable) == "parameters")
      arguments.push_back(c.value);
    else
      env[c.variable] = c.value;
    CommandServer server(ServerCommand(c.ranks, arguments), env);
    const double start = Now();
    const bool atStart = c.line.find("Start under mpirun") != std::string::npos;
    if (!atStart)
    {
      ASSERT_NE(server.Connect(), nullptr) << server.Log() << server.Run().Stderr();
      const Problem problem = WithFixedEquations(Poisson3D(6));
      EXPECT_LT(server.BuildAndSolve(problem).size(), static_cast<size_t>(problem.system.n));
    }
    EXPECT_EQ(server.Run().Wait(60), 2) << server.Run().Stderr();
    EXPECT_LT(Now() - start, 30.0);
    const std::string log = server.Log();
    EXPECT_EQ(Count(log, "[Error]"), 1) << log;
    EXPECT_EQ(Count(log, "] " + c.line + "\n"), 1) << log;
    EXPECT_EQ(server.LeftPipes(), std::vector<std::string>()) << log;
  }
}

// Files that are read: a comment longer than any line buffer stays whole a comment, and a nested
// file (from PETSC_OPTIONS, or named inside an options file) applies on every rank; a FIFO named
// petscrc in the working directory is not read (PETSc would block opening it).
TEST(PetscOptionsServer, OptionsFilesThatApply)
{
  const OptionsFiles files;
  struct Case
  {
    const char* name;
    int ranks;
    const char* variable;
    std::string value;
    const char* method; // the log's KSP line
  } cases[] = {
    {"long comment", 0, "PETSC_OPTIONS_FILE", files.longComment, "cg, PC gamg"},
    {"nested in PETSC_OPTIONS on two ranks", 2, "PETSC_OPTIONS", "-options_file " + files.gmres,
     "gmres, PC jacobi"},
    {"nested in a file on two ranks", 2, "PETSC_OPTIONS_FILE", files.namesGmres,
     "gmres, PC jacobi"},
    {"petscrc FIFO in the working directory", 0, "", "", "cg, PC gamg"}};
  const Problem problem = WithFixedEquations(Poisson3D(10));
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Environment env = PetscEnvironment();
    if (c.variable[0] != '\0')
      env[c.variable] = c.value;
    CommandServer server(ServerCommand(c.ranks, {}), env);
    ASSERT_NE(server.Connect(), nullptr) << server.Log() << server.Run().Stderr();
    if (c.variable[0] == '\0')
    {
      ASSERT_EQ(mkfifo((server.Directory() / "petscrc").c_str(), 0600), 0);
    }
    const std::vector<double> x = server.BuildAndSolve(problem);
    ASSERT_EQ(x.size(), static_cast<size_t>(problem.system.n)) << server.Log();
    EXPECT_LE(problem.RelativeResidual(x), 1e-8);
    EXPECT_EQ(server.Stop(), 0) << server.Run().Stderr();
    const std::string log = server.Log();
    EXPECT_EQ(Count(log, "[Error]"), 0) << log;
    EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
    EXPECT_EQ(Count(log, std::string("-KSP:          ") + c.method), 2) << log;
  }
}
