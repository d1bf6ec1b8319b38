// The distributed PETSc solver (SOLVER_TYPE 9) through the server's pipes, the server started as
// two MPI ranks under mpirun: CG + GAMG and GMRES + BoomerAMG by default, MUMPS through PETSc's
// options (from PETSC_OPTIONS, an options file named in the parameters file or by
// PETSC_OPTIONS_FILE), the same answer as one rank, the status record's steps and converged
// reason, and the ends of a run that PETSc, a killed rank or the memory limit cut short.

#include <gtest/gtest.h>

#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DirectServerSession.h"
#include "DirectoryEntries.h"

namespace
{
const char* const mumpsOptions = "-ksp_type preonly -pc_type lu -pc_factor_mat_solver_type mumps";

// PETSc's converged reasons the tests expect (KSPConvergedReason).
const int convergedAtol = 3;
const int convergedIts = 4; // preonly: one application of the preconditioner

void Add(SparseSystem& s, int i, int j, double v)
{
  s.columns[i].push_back(j + 1);
  s.values[i].push_back(v);
}

SparseSystem Empty(int n)
{
  SparseSystem s;
  s.n = n;
  s.columns.resize(n);
  s.values.resize(n);
  return s;
}

// The 7-point Laplacian on a k × k × k grid (symmetric positive definite).
SparseSystem Poisson3D(int k)
{
  SparseSystem s = Empty(k * k * k);
  for (int z = 0; z < k; ++z)
    for (int y = 0; y < k; ++y)
      for (int x = 0; x < k; ++x)
      {
        const int i = (z * k + y) * k + x;
        if (z > 0)
          Add(s, i, i - k * k, -1.0);
        if (y > 0)
          Add(s, i, i - k, -1.0);
        if (x > 0)
          Add(s, i, i - 1, -1.0);
        Add(s, i, i, 6.0);
        if (x + 1 < k)
          Add(s, i, i + 1, -1.0);
        if (y + 1 < k)
          Add(s, i, i + k, -1.0);
        if (z + 1 < k)
          Add(s, i, i + k * k, -1.0);
      }
  return s;
}

// Upwinded convection–diffusion on a k × k grid, the flow along x: unsymmetric.
SparseSystem ConvectionDiffusion(int k)
{
  SparseSystem s = Empty(k * k);
  for (int y = 0; y < k; ++y)
    for (int x = 0; x < k; ++x)
    {
      const int i = y * k + x;
      if (y > 0)
        Add(s, i, i - k, -1.0);
      if (x > 0)
        Add(s, i, i - 1, -3.0);
      Add(s, i, i, 6.0);
      if (x + 1 < k)
        Add(s, i, i + 1, -1.0);
      if (y + 1 < k)
        Add(s, i, i + k, -1.0);
    }
  return s;
}

// The 5-point Laplacian on a g × g grid with constraint rows u_a − u_b appended: symmetric
// indefinite, [[K, Cᵀ], [C, 0]] with a zero block.
SparseSystem SaddlePoint(int g)
{
  const int nodes = g * g, constraints = nodes / 6;
  SparseSystem s = Empty(nodes + constraints);
  for (int y = 0; y < g; ++y)
    for (int x = 0; x < g; ++x)
    {
      const int i = y * g + x;
      if (y > 0)
        Add(s, i, i - g, -1.0);
      if (x > 0)
        Add(s, i, i - 1, -1.0);
      Add(s, i, i, 4.0);
      if (x + 1 < g)
        Add(s, i, i + 1, -1.0);
      if (y + 1 < g)
        Add(s, i, i + g, -1.0);
      if (i % 3 != 2 && i / 3 < constraints)
        Add(s, i, nodes + i / 3, i % 3 == 0 ? 1.0 : -1.0);
    }
  for (int r = 0; r < constraints; ++r)
  {
    Add(s, nodes + r, 3 * r, 1.0);
    Add(s, nodes + r, 3 * r + 1, -1.0);
  }
  return s;
}

// Parameters for type 9, from the environment; PETSc's variables cleared unless given.
Environment PetscEnvironment(const Environment& extra)
{
  Environment env = {{"SOLVER_TYPE", "9"},      {"SOLVER_THREADS", "1"},
                     {"SOLVER_TOLERANCE", "1e-9"}, {"SOLVER_MAX_STEPS", "500"},
                     {"PETSC_OPTIONS", ""},     {"PETSC_OPTIONS_FILE", ""}};
  for (auto& [name, value] : extra)
    env[name] = value;
  return env;
}

// A type 9 server on `ranks` ranks under mpirun (0: started alone) and its client.
struct PetscSession : Session
{
  PetscSession(int ranks, const Environment& env, const std::vector<std::string>& arguments = {})
    : Session(ranks > 0 ? std::make_unique<Server>(ranks, PetscEnvironment(env), arguments)
                        : std::make_unique<Server>(PetscEnvironment(env), arguments),
              60)
  {
    signal(SIGPIPE, SIG_IGN); // a server that ended must fail the test, not end it
  }
};

// The server's FIFOs and lock files, left in its pipe directory.
std::vector<std::string> LeftPipes(const Server& server)
{
  std::vector<std::string> left;
  for (const std::string& name : Entries(server.PipeDirectory()))
    if (name.rfind("Kestrolin", 0) == 0)
      left.push_back(name);
  return left;
}

// The pid of the rank `rank` that mpirun (`launcher`) started, or 0 when none is found.
pid_t RankPid(pid_t launcher, int rank)
{
  const std::string wanted = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
  for (const std::string& name : Entries("/proc"))
  {
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const std::string stat = ReadFile("/proc/" + name + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
      continue;
    char state;
    int parent = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != launcher)
      continue;
    std::string environ = ReadFile("/proc/" + name + "/environ");
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    if (Contains("\n" + environ, "\n" + wanted + "\n"))
      return static_cast<pid_t>(atoi(name.c_str()));
  }
  return 0;
}

struct SolveCase
{
  const char* name;
  const char* system;  // "poisson", "convection", "west0479" or "saddle"
  const char* options; // PETSc options, or "" for the defaults
  const char* via;     // how the options arrive: "env" (PETSC_OPTIONS), "file" (named in the
                       // parameters file) or "envfile" (PETSC_OPTIONS_FILE)
  const char* method;  // the log's KSP line
  int reason;          // the status record's converged reason
};

void PrintTo(const SolveCase& c, std::ostream* out) { *out << c.name; }

class PetscSolve : public testing::TestWithParam<SolveCase>
{
};

Problem MakeProblem(const std::string& system)
{
  if (system == "poisson")
    return WithFixedEquations(Poisson3D(16));
  if (system == "convection")
    return WithFixedEquations(ConvectionDiffusion(40));
  if (system == "saddle")
    return WithFixedEquations(SaddlePoint(30));
  return WithFixedEquations(ReadMatrixMarket(SharedMatrix(system + ".mtx")));
}
}

// Each method on two ranks, with every 20th equation fixed: a valid answer that meets
// b = A·x_true and holds the fixed values, the method and PETSc's outcome in the log, and the
// status record's steps and converged reason.
TEST_P(PetscSolve, SolvesOnTwoRanks)
{
  const SolveCase& c = GetParam();
  const Problem problem = MakeProblem(c.system);
  TemporaryDirectory files;
  const std::string optionsFile = files / "petsc.options";
  // An options file holds one option and its value per line.
  std::string lines = std::string("# PETSc options\n") + c.options + "\n";
  for (size_t at = lines.find(" -"); at != std::string::npos; at = lines.find(" -", at))
    lines[at] = '\n';
  WriteFile(optionsFile, lines);
  Environment env;
  std::vector<std::string> arguments;
  const std::string via = c.via;
  if (via == "env")
    env["PETSC_OPTIONS"] = c.options;
  else if (via == "envfile")
    env["PETSC_OPTIONS_FILE"] = optionsFile;
  else
  {
    const std::string parameters = files / "parameters.txt";
    WriteFile(parameters, "{Solver}\n9 1 1e-9 500 0 0 0.0\n{Substructuring}\n0 0.0 0\n"
                          "30 ; restart\n1 ; block size\n" +
                            optionsFile + " ; PETSc options\n");
    arguments.push_back(parameters);
  }
  PetscSession session(2, env, arguments);
  const std::vector<double> x = session.BuildAndSolve(problem);
  Wire::Status status;
  ASSERT_TRUE(session.client->AskStatus(status));
  const std::string log = session.Finish();
  ASSERT_EQ(x.size(), static_cast<size_t>(problem.system.n)) << log;
  EXPECT_LE(problem.RelativeResidual(x), 1e-8) << log;
  for (int i = 0; i < problem.system.n; ++i)
    if (problem.fixed[i])
    {
      ASSERT_NEAR(x[i], problem.xTrue[i], 1e-12 * fabs(problem.xTrue[i])) << "fixed " << i + 1;
    }
  EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
  EXPECT_EQ(Count(log, "-Ranks:        2,"), 1) << log;
  EXPECT_EQ(Count(log, std::string("-KSP:          ") + c.method), 2) << log;
  EXPECT_EQ(Count(log, "[Error]"), 0) << log;
  if (via == "file")
  {
    EXPECT_EQ(Count(log, "-Options file:      " + optionsFile), 1) << log;
  }
  const bool direct = c.reason == convergedIts;
  EXPECT_EQ(Count(log, "-Backward error: "), direct ? 1 : 0) << log;
  EXPECT_EQ(status.outcome, Wire::Outcome::Valid);
  EXPECT_EQ(status.reason, c.reason);
  EXPECT_GE(status.steps, 1);
  EXPECT_GT(status.peakMemory, 0u);
  if (!direct)
  {
    EXPECT_LE(status.residualNorm, 1e-9);
  }
  EXPECT_EQ(Count(log, "-Converged reason: " + std::to_string(c.reason)), 1) << log;
}

INSTANTIATE_TEST_SUITE_P(
  Methods, PetscSolve,
  testing::Values(
    SolveCase{"Poisson3DByGamg", "poisson", "", "env", "cg, PC gamg", convergedAtol},
    SolveCase{"ConvectionDiffusionByBoomerAMG", "convection", "", "env", "gmres, PC hypre",
              convergedAtol},
    SolveCase{"West0479ByMumps", "west0479", mumpsOptions, "env", "preonly, PC lu", convergedIts},
    SolveCase{"SaddlePointByMumpsFromTheParametersFile", "saddle", mumpsOptions, "file",
              "preonly, PC lu", convergedIts},
    SolveCase{"SaddlePointByMumpsFromTheEnvironmentFile", "saddle", mumpsOptions, "envfile",
              "preonly, PC lu", convergedIts}),
  [](const testing::TestParamInfo<SolveCase>& info) { return std::string(info.param.name); });

// One build serves several solves, and a new system is built afresh in the same session: the
// workers drop the old blocks and take the new ones.
TEST(PetscServer, SeveralSolvesAndANewSystemInOneSession)
{
  PetscSession session(2, {});
  const Problem first = WithFixedEquations(Poisson3D(10));
  const std::vector<double> x = session.BuildAndSolve(first);
  EXPECT_LE(first.RelativeResidual(x), 1e-8);
  // A second right-hand side on the same solver: b = A·(2·x_true) with the fixed values doubled.
  std::vector<double> guess = first.guess, doubled(first.xTrue.size());
  for (size_t i = 0; i < doubled.size(); ++i)
  {
    doubled[i] = 2 * first.xTrue[i];
    guess[i] *= 2;
  }
  session.client->SetSolution(guess);
  session.client->SetRightHandSide(first.system.Multiply(doubled));
  const std::vector<double> x2 = session.client->Solve(first.system.n);
  EXPECT_LE(first.system.RelativeResidual(x2, first.system.Multiply(doubled)), 1e-8);
  const Problem second = WithFixedEquations(ConvectionDiffusion(25));
  const std::vector<double> y = session.BuildAndSolve(second);
  EXPECT_LE(second.RelativeResidual(y), 1e-8);
  const std::string log = session.Finish();
  EXPECT_EQ(Count(log, "Solution: valid"), 3) << log;
  EXPECT_EQ(Count(log, "PETSc:"), 2) << log;
  EXPECT_EQ(Count(log, "-KSP:          gmres, PC hypre"), 2) << log;
}

// One rank (started without mpirun) and two ranks give the same answer within the tolerance's
// reach, and both logs are valid.
TEST(PetscServer, TwoRanksGiveTheAnswerOfOne)
{
  const Problem problem = WithFixedEquations(Poisson3D(12));
  std::vector<double> answers[2];
  for (int ranks : {0, 2})
  {
    PetscSession session(ranks, {{"SOLVER_TOLERANCE", "1e-11"}});
    answers[ranks / 2] = session.BuildAndSolve(problem);
    const std::string log = session.Finish();
    EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
    EXPECT_EQ(Count(log, "-Ranks:        " + std::to_string(std::max(ranks, 1)) + ","), 1) << log;
  }
  ASSERT_EQ(answers[0].size(), static_cast<size_t>(problem.system.n));
  ASSERT_EQ(answers[1].size(), answers[0].size());
  double largest = 0.0;
  for (size_t i = 0; i < answers[0].size(); ++i)
    largest = std::max(largest, fabs(answers[0][i] - answers[1][i]));
  EXPECT_LE(largest, 1e-9);
}

namespace
{
struct FailureCase
{
  const char* variable;
  const char* value;
  const char* line; // the "[Error]" line's start
};
}

// A PETSc error (an unknown option value) or an options file that cannot be read ends the run on
// the fatal path: one "[Error]" line naming the cause, exit status 2, the pipes removed, within
// seconds.
TEST(PetscServer, FailedBuildEndsTheRun)
{
  const FailureCase cases[] = {
    {"PETSC_OPTIONS", "-ksp_type nosuch",
     "[Error] BuildSolver: PETSc failed on rank 0 in the solver set-up (error 86: "},
    {"PETSC_OPTIONS", "-pc_type nosuch",
     "[Error] BuildSolver: PETSc failed on rank 0 in the solver set-up (error 86: "},
    {"PETSC_OPTIONS_FILE", "/nonexistent/petsc.options",
     "[Error] BuildSolver: the PETSc options file /nonexistent/petsc.options cannot be read: No "
     "such file or directory"}};
  for (const FailureCase& c : cases)
  {
    SCOPED_TRACE(c.value);
    PetscSession session(2, {{c.variable, c.value}});
    WithFixedEquations(Poisson3D(8)).Send(*session.client);
    session.client->BuildSolver();
    session.client->Flush();
    const double start = Now();
    EXPECT_EQ(session.server.Run().Wait(60), 2);
    EXPECT_LT(Now() - start, 30.0);
    const std::string log = session.server.Run().Stdout();
    EXPECT_EQ(Count(log, "[Error]"), 1) << log;
    EXPECT_EQ(Count(log, c.line), 1) << log;
    if (std::string(c.variable) == "PETSC_OPTIONS")
    {
      EXPECT_EQ(Count(log, "nosuch"), 1) << log;
    }
    EXPECT_EQ(LeftPipes(session.server), std::vector<std::string>()) << log;
    EXPECT_EQ(Count(session.server.Run().Stderr(), "Memory leak"), 0);
  }
}

// A worker rank killed with SIGKILL after a solve: mpirun ends rank 0 with SIGTERM, which writes
// its "[Error]" line and removes the pipes; the run ends within seconds. mpirun's own exit status
// is that of the killed rank (128 + 9).
TEST(PetscServer, KilledWorkerEndsTheRun)
{
  PetscSession session(2, {});
  const Problem problem = WithFixedEquations(Poisson3D(8));
  ASSERT_EQ(session.BuildAndSolve(problem).size(), static_cast<size_t>(problem.system.n));
  const pid_t worker = RankPid(session.server.Run().Pid(), 1);
  ASSERT_GT(worker, 0);
  ASSERT_EQ(kill(worker, SIGKILL), 0);
  const double start = Now();
  const int status = session.server.Run().Wait(60);
  EXPECT_LT(Now() - start, 20.0);
  EXPECT_EQ(status, 128 + SIGKILL) << session.server.Run().Stderr();
  const std::string log = session.server.Run().Stdout();
  EXPECT_EQ(Count(log, "[Error]"), 1) << log;
  EXPECT_EQ(Count(log, "[Error] mpirun ended the run (SIGTERM): another rank has died"), 1) << log;
  EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
  EXPECT_EQ(LeftPipes(session.server), std::vector<std::string>()) << log;
}

// A memory limit that holds the system but not PETSc's matrix on rank 0 ends the build with the
// server's memory error line, exit status 2 and the pipes removed.
TEST(PetscServer, MemoryLimitEndsTheBuild)
{
  PetscSession session(2, {{"KESTROLIN_MEMORY_LIMIT", "8M"}});
  WithFixedEquations(Poisson3D(24)).Send(*session.client);
  session.client->BuildSolver();
  session.client->Flush();
  EXPECT_EQ(session.server.Run().Wait(60), 2);
  const std::string log = session.server.Run().Stdout();
  EXPECT_EQ(Count(log, "[Error]"), 1) << log;
  EXPECT_EQ(Count(log, "[Error] BuildSolver: out of memory (the memory limit is 8388608 bytes)"),
            1)
    << log;
  EXPECT_EQ(Count(log, "PETSc:"), 0) << log;
  // PETSc's allocation on rank 0 is the one refused, not the server's copy of the system.
  EXPECT_TRUE(Contains(session.server.Trace(), "Solver/Petsc/PetscSolver.cpp"))
    << session.server.Trace();
  EXPECT_EQ(LeftPipes(session.server), std::vector<std::string>()) << log;
  EXPECT_EQ(Count(session.server.Run().Stderr(), "Memory leak"), 0)
    << session.server.Run().Stderr();
}

// The verdict is the server's own: the relative tolerance scales to ‖b‖ of the free equations,
// and a KSP that stops on a tolerance of its own (here PETSc's -ksp_atol, far above the server's)
// is run again from x; when that cannot halve the true residual, the answer is not converged,
// whatever PETSc's reason says.
TEST(PetscServer, VerdictOnTheTrueResidual)
{
  const Problem problem = WithFixedEquations(Poisson3D(12));
  {
    PetscSession session(2, {{"SOLVER_TOLERANCE", "0"}, {"SOLVER_RELATIVE_TOLERANCE", "1e-9"}});
    const std::vector<double> x = session.BuildAndSolve(problem);
    Wire::Status status;
    ASSERT_TRUE(session.client->AskStatus(status));
    const std::string log = session.Finish();
    EXPECT_EQ(status.outcome, Wire::Outcome::Valid) << log;
    EXPECT_GT(status.rightHandSideNorm, 0.0);
    EXPECT_LE(status.residualNorm, 1e-9 * status.rightHandSideNorm) << log;
    EXPECT_EQ(Count(log, "goes on from the true residual"), 0) << log;
  }
  {
    PetscSession session(2, {{"SOLVER_TOLERANCE", "1e-10"}, {"PETSC_OPTIONS", "-ksp_atol 1e-1"}});
    const std::vector<double> x = session.BuildAndSolve(problem);
    Wire::Status status;
    ASSERT_TRUE(session.client->AskStatus(status));
    const std::string log = session.Finish();
    EXPECT_EQ(status.outcome, Wire::Outcome::NotConverged) << log;
    EXPECT_GT(status.reason, 0) << log; // PETSc said converged
    EXPECT_GT(status.residualNorm, 1e-10);
    EXPECT_EQ(Count(log, "-[Warning] PETSc's KSP met its tolerance after "), 1) << log;
    EXPECT_EQ(Count(log, "-[Warning] The true residual stagnated above the tolerance"), 1) << log;
    EXPECT_EQ(Count(log, "Solution: INVALID"), 1) << log;
  }
}

// PETSc options a session gives over Configure apply from its next build, and to that session
// only: a later build without them is back to the defaults.
TEST(PetscServer, SessionOptionsOverConfigure)
{
  const Problem problem = WithFixedEquations(Poisson3D(8));
  PetscSession session(2, {});
  bool accepted = false;
  std::string reason;
  ASSERT_TRUE(session.client->Configure("PETSC_OPTIONS=-ksp_type gmres -pc_type jacobi", accepted,
                                        reason));
  EXPECT_TRUE(accepted) << reason;
  std::vector<double> x = session.BuildAndSolve(problem);
  ASSERT_TRUE(session.client->Configure("PETSC_OPTIONS=", accepted, reason));
  x = session.BuildAndSolve(problem);
  ASSERT_TRUE(session.client->Configure("PETSC_OPTIONS=-options_file /dev/zero", accepted,
                                        reason));
  EXPECT_TRUE(accepted) << reason; // read at the build: a refusal there ends the session
  session.client->BuildSolver();
  session.client->Flush();
  char byte;
  EXPECT_EQ(session.client->ReadResult(&byte, 1), 0u);
  EXPECT_EQ(session.server.Run().Wait(60), 2);
  const std::string log = session.server.Run().Stdout();
  EXPECT_EQ(Count(log, "-KSP:          gmres, PC jacobi\n"), 1) << log;
  EXPECT_EQ(Count(log, "-KSP:          cg, PC gamg\n"), 1) << log;
  EXPECT_EQ(Count(log, "[Error] BuildSolver: the PETSc options file /dev/zero (named by "
                       "-options_file in the session's PETSC_OPTIONS) is refused"),
            1)
    << log;
}
