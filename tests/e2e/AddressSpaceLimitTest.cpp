// The server under an address-space limit (ulimit -v 500000, set by the shell that starts it):
// it links no PETSc, MPI or BLAS, so it starts and solves with the conjugate gradient, Cholesky
// and pivoting LU there. The PETSc solver (type 9, in a build with PETSc) needs more than such a
// limit leaves: its build, or under mpirun the start, ends with one "[Error]" line and exit
// status 2, never a hang, whichever BLAS PETSc uses; under an ample limit it solves. When
// OpenBLAS is installed (or named by KESTROLIN_TEST_OPENBLAS_DIR), PETSc runs with it too: under
// a limit OpenBLAS hangs while it loads, which the server must bound.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "CommandServer.h"

namespace
{
const long kTightLimit = 500000; // KiB

// AddressSanitizer reserves terabytes of address space for its shadow memory, so a build with it
// cannot run under an address-space limit at all.
#if defined(__SANITIZE_ADDRESS__)
const bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif
#else
const bool kSanitized = false;
#endif

// The 5-point Laplacian on a g × g grid: symmetric positive definite.
SparseSystem Laplacian(int g)
{
  SparseSystem s;
  s.n = g * g;
  s.columns.resize(s.n);
  s.values.resize(s.n);
  for (int y = 0; y < g; ++y)
    for (int x = 0; x < g; ++x)
    {
      const int i = y * g + x;
      auto add = [&](int j, double v) {
        s.columns[i].push_back(j + 1);
        s.values[i].push_back(v);
      };
      if (y > 0)
        add(i - g, -1.0);
      if (x > 0)
        add(i - 1, -1.0);
      add(i, 4.0);
      if (x + 1 < g)
        add(i + 1, -1.0);
      if (y + 1 < g)
        add(i + g, -1.0);
    }
  return s;
}

Environment SolverEnvironment(const char* type)
{
  return {{"SOLVER_TYPE", type},         {"SOLVER_THREADS", "2"}, {"SOLVER_TOLERANCE", "1e-10"},
          {"SOLVER_MAX_STEPS", "2000"},  {"PRECONDITIONER_TYPE", "1"}};
}
}

// Types 1, 2 and 6 start and solve under the limit: the answer meets b = A·x and holds the fixed
// values, and the run ends normally.
TEST(AddressSpaceLimit, SolversWithoutPetscRunUnderTheLimit)
{
  if (kSanitized)
    GTEST_SKIP() << "a build with AddressSanitizer cannot run under an address-space limit";
  const Problem problem = WithFixedEquations(Laplacian(60));
  for (const char* type : {"1", "2", "6"})
  {
    SCOPED_TRACE(std::string("type ") + type);
    CommandServer server(UnderAddressLimit(kTightLimit, {Program("Kestrolin")}),
                         SolverEnvironment(type));
    ASSERT_NE(server.Connect(), nullptr) << server.Log() << server.Run().Stderr();
    const std::vector<double> x = server.BuildAndSolve(problem);
    ASSERT_EQ(x.size(), static_cast<size_t>(problem.system.n)) << server.Log();
    EXPECT_LE(problem.RelativeResidual(x), 1e-8);
    for (int i = 0; i < problem.system.n; ++i)
      if (problem.fixed[i])
      {
        ASSERT_EQ(x[i], problem.xTrue[i]) << "fixed " << i + 1;
      }
    EXPECT_EQ(server.Stop(), 0) << server.Run().Stderr();
    const std::string log = server.Log();
    EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
    EXPECT_EQ(Count(log, "[Error]"), 0) << log;
  }
}

#ifdef KESTROLIN_WITH_PETSC
namespace
{
// The directory of an installed OpenBLAS whose libblas.so.3 can stand for the system's BLAS, or
// "" when there is none.
std::string OpenBlasDirectory()
{
  const char* named = getenv("KESTROLIN_TEST_OPENBLAS_DIR");
  if (named != nullptr && named[0] != '\0')
    return named;
  for (const char* variant : {"openblas-pthread", "openblas-openmp", "openblas-serial"})
  {
    const std::string directory = std::string("/usr/lib/x86_64-linux-gnu/") + variant;
    if (Exists(directory + "/libblas.so.3"))
      return directory;
  }
  return "";
}

struct LimitCase
{
  const char* name;
  long kib;
  int ranks;           // 0: the server alone, its build loads PETSc; else mpirun -np ranks
  bool openBlas;       // PETSc's BLAS is OpenBLAS (LD_LIBRARY_PATH), else the system's
  const char* line;    // the "[Error]" line's start
  // OpenBLAS takes buffers by the CPUs it finds: on a machine of few CPUs this limit leaves it
  // room, and the server then solves (and must still end in time); on many, it must refuse.
  bool mayFit = false;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class PetscUnderLimit : public testing::TestWithParam<LimitCase>
{
};
}

// Type 9 under a limit that leaves too little for PETSc: one "[Error]" line that names the limit,
// exit status 2 within a bound (the module's probe is bounded at 10 s), the pipes removed.
TEST_P(PetscUnderLimit, EndsWithOneErrorLine)
{
  const LimitCase& c = GetParam();
  if (kSanitized)
    GTEST_SKIP() << "a build with AddressSanitizer cannot run under an address-space limit";
  Environment env = SolverEnvironment("9");
  if (c.openBlas)
  {
    const std::string openBlas = OpenBlasDirectory();
    if (openBlas.empty())
      GTEST_SKIP() << "no OpenBLAS installed (libopenblas0-pthread)";
    env["LD_LIBRARY_PATH"] = openBlas;
  }
  const std::vector<std::string> command = c.ranks > 0
                                             ? UnderMpirun(c.ranks, Program("Kestrolin"))
                                             : std::vector<std::string>{Program("Kestrolin")};
  CommandServer server(UnderAddressLimit(c.kib, command), env);
  const double start = Now();
  if (c.ranks == 0)
  {
    ASSERT_NE(server.Connect(), nullptr) << server.Log() << server.Run().Stderr();
    const Problem problem = WithFixedEquations(Laplacian(20));
    const size_t answered = server.BuildAndSolve(problem).size();
    if (c.mayFit && answered == static_cast<size_t>(problem.system.n))
    {
      EXPECT_EQ(server.Stop(), 0) << server.Run().Stderr();
      EXPECT_LT(Now() - start, 60.0);
      EXPECT_EQ(Count(server.Log(), "[Error]"), 0) << server.Log();
      return;
    }
    EXPECT_LT(answered, static_cast<size_t>(problem.system.n));
  }
  const int status = server.Run().Wait(90);
  EXPECT_LT(Now() - start, 60.0);
  EXPECT_EQ(status, 2) << server.Run().Stderr();
  const std::string log = server.Log();
  EXPECT_EQ(Count(log, "[Error]"), 1) << log;
  EXPECT_EQ(Count(log, c.line), 1) << log;
  EXPECT_EQ(Count(log, "the address-space limit (ulimit -v) of " + std::to_string(c.kib) + " KiB"),
            1)
    << log;
  EXPECT_EQ(server.LeftPipes(), std::vector<std::string>()) << log;
}

INSTANTIATE_TEST_SUITE_P(
  Limits, PetscUnderLimit,
  testing::Values(
    LimitCase{"Alone", kTightLimit, 0, false, "[Error] BuildSolver: "},
    // A rank under mpirun, bound to one core, needs less than the server alone: a limit well
    // below the least it takes with any BLAS.
    LimitCase{"TwoRanks", 400000, 2, false, "[Error] Start under mpirun: "},
    LimitCase{"AloneWithOpenBlas", kTightLimit, 0, true, "[Error] BuildSolver: "},
    // OpenBLAS gets some of its threads' buffers and retries the others for ever.
    LimitCase{"AloneWithOpenBlasAt1GB", 1000000, 0, true, "[Error] BuildSolver: ", true},
    LimitCase{"TwoRanksWithOpenBlas", 400000, 2, true, "[Error] Start under mpirun: "}),
  [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// Under a limit that leaves room (32 GB of address space), type 9 loads PETSc and solves.
TEST(AddressSpaceLimit, PetscSolvesUnderAnAmpleLimit)
{
  if (kSanitized)
    GTEST_SKIP() << "a build with AddressSanitizer cannot run under an address-space limit";
  CommandServer server(UnderAddressLimit(32000000, {Program("Kestrolin")}),
                       SolverEnvironment("9"));
  ASSERT_NE(server.Connect(), nullptr) << server.Log() << server.Run().Stderr();
  const Problem problem = WithFixedEquations(Laplacian(30));
  const std::vector<double> x = server.BuildAndSolve(problem);
  ASSERT_EQ(x.size(), static_cast<size_t>(problem.system.n)) << server.Log();
  EXPECT_LE(problem.RelativeResidual(x), 1e-8);
  EXPECT_EQ(server.Stop(), 0) << server.Run().Stderr();
  EXPECT_EQ(Count(server.Log(), "Solution: valid"), 1) << server.Log();
}
#endif
