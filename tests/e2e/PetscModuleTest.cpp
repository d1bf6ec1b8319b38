// The PETSc module (libkestrolin_petsc.so): the server, the core library (this test links it) and
// the client programs link none of PETSc, MPI or BLAS, the module does; the server finds the module
// beside itself in the build tree and in the installed layout (cmake --install), and a server
// whose module is missing ends a type 9 build, or its start under mpirun, with one "[Error]" line
// that says what to install, exit status 2 and the pipes removed.

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "CommandServer.h"
#include "RunProgram.h"

namespace
{
// The libraries the dynamic loader maps for `path` (ldd's output).
std::string LinkedLibraries(const std::string& path)
{
  const ProgramOutput ldd = RunProgram("/usr/bin/ldd", {path}, {}, "/", 30);
  EXPECT_EQ(ldd.status, 0) << path << ": " << ldd.err;
  return ldd.out;
}

// The names of `libraries` (ldd's lines) that belong to PETSc, MPI or a BLAS or LAPACK.
std::vector<std::string> PetscLibraries(const std::string& libraries)
{
  std::vector<std::string> found;
  for (const std::string& line : Lines(libraries))
    for (const char* part : {"petsc", "mpi", "blas", "lapack", "HYPRE", "mumps", "scalapack"})
      if (Contains(line, part))
      {
        found.push_back(line);
        break;
      }
  return found;
}

SparseSystem Laplacian(int g)
{
  SparseSystem s;
  s.n = g * g;
  s.columns.resize(s.n);
  s.values.resize(s.n);
  for (int i = 0; i < s.n; ++i)
    for (int j : {i - g, i - 1, i, i + 1, i + g})
      if (j >= 0 && j < s.n && (j / g == i / g || j % g == i % g))
      {
        s.columns[i].push_back(j + 1);
        s.values[i].push_back(j == i ? 4.0 : -1.0);
      }
  return s;
}

Environment PetscEnvironment()
{
  return {{"SOLVER_TYPE", "9"}, {"SOLVER_THREADS", "1"}, {"SOLVER_TOLERANCE", "1e-9"},
          {"SOLVER_MAX_STEPS", "500"}};
}

// A copy of this build installed with cmake --install into a private prefix.
struct Installation
{
  TemporaryDirectory prefix;
  std::string server = prefix / (std::string(KESTROLIN_INSTALL_BINDIR) + "/Kestrolin");
  std::string module = prefix / (std::string(KESTROLIN_PETSC_MODULE_INSTALL_DIR) +
                                 "/libkestrolin_petsc.so");

  // The server's component and the module's, each with its own manifest in the build tree, so
  // that this install and another test's whole one do not write the same file.
  Installation()
  {
    for (const char* component : {"Unspecified", "petsc"})
    {
      const ProgramOutput install =
        RunProgram(KESTROLIN_CMAKE_COMMAND,
                   {"--install", KESTROLIN_BINARY_DIR, "--prefix", prefix.Path(), "--component",
                    component},
                   {}, "/", 120);
      EXPECT_EQ(install.status, 0) << install.out << install.err;
    }
  }
};
}

// What links PETSc: the module only; the server, the tools, the examples and this test (on the core
// library) link none of it.
TEST(PetscModule, OnlyTheModuleLinksPetsc)
{
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  std::vector<std::string> programs = {Program("Kestrolin"), std::string(self, length)};
  std::istringstream clients(KESTROLIN_CLIENT_PROGRAMS);
  for (std::string name; clients >> name;)
    programs.push_back(Program(name));
  ASSERT_GT(programs.size(), 4u);
  for (const std::string& program : programs)
  {
    const std::string libraries = LinkedLibraries(program);
    EXPECT_TRUE(Contains(libraries, "libc.so")) << program << ": " << libraries;
    EXPECT_EQ(PetscLibraries(libraries), std::vector<std::string>()) << program;
  }
  const std::string module = LinkedLibraries(Program("libkestrolin_petsc.so"));
  EXPECT_TRUE(Contains(module, "libpetsc")) << module;
  EXPECT_TRUE(Contains(module, "libmpi")) << module;
}

// The installed server finds its module in the installed layout and solves with type 9; without
// the module, a type 9 build ends the run with the line that names both places it looked in.
TEST(PetscModule, InstalledServerFindsItsModule)
{
  const Installation installed;
  ASSERT_TRUE(Exists(installed.module)) << installed.module;
  const Problem problem = WithFixedEquations(Laplacian(30));
  {
    CommandServer server({installed.server}, PetscEnvironment());
    ASSERT_NE(server.Connect(), nullptr) << server.Log() << server.Run().Stderr();
    const std::vector<double> x = server.BuildAndSolve(problem);
    ASSERT_EQ(x.size(), static_cast<size_t>(problem.system.n)) << server.Log();
    EXPECT_LE(problem.RelativeResidual(x), 1e-8);
    EXPECT_EQ(server.Stop(), 0) << server.Run().Stderr();
    EXPECT_EQ(Count(server.Log(), "Solution: valid"), 1) << server.Log();
  }
  ASSERT_EQ(unlink(installed.module.c_str()), 0);
  const std::string bin = installed.prefix / KESTROLIN_INSTALL_BINDIR;
  const std::string missing = "the PETSc module libkestrolin_petsc.so is neither in " + bin +
                              " nor in " + bin + "/" + KESTROLIN_PETSC_MODULE_RELATIVE_DIR +
                              ": install it with the server (cmake --install puts it there)";
  // Other solvers do not need the module.
  {
    Environment env = PetscEnvironment();
    env["SOLVER_TYPE"] = "2";
    CommandServer server({installed.server}, env);
    ASSERT_NE(server.Connect(), nullptr) << server.Log() << server.Run().Stderr();
    EXPECT_EQ(server.BuildAndSolve(problem).size(), static_cast<size_t>(problem.system.n));
    EXPECT_EQ(server.Stop(), 0) << server.Run().Stderr();
  }
  for (int ranks : {0, 2})
  {
    SCOPED_TRACE(ranks == 0 ? "alone" : "under mpirun");
    CommandServer server(ranks == 0 ? std::vector<std::string>{installed.server}
                                    : UnderMpirun(ranks, installed.server),
                         PetscEnvironment());
    if (ranks == 0)
    {
      ASSERT_NE(server.Connect(), nullptr) << server.Log() << server.Run().Stderr();
      EXPECT_LT(server.BuildAndSolve(problem).size(), static_cast<size_t>(problem.system.n));
    }
    EXPECT_EQ(server.Run().Wait(60), 2) << server.Run().Stderr();
    const std::string log = server.Log();
    const std::string line =
      std::string(ranks == 0 ? "[Error] BuildSolver: " : "[Error] Start under mpirun: ") + missing;
    EXPECT_EQ(Count(log, "[Error]"), 1) << log;
    EXPECT_EQ(Count(log, "] " + line + "\n"), 1) << log;
    EXPECT_EQ(server.LeftPipes(), std::vector<std::string>()) << log;
  }
}
