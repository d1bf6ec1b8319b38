// The server's limits over real FIFOs: the thread cap and the other parameter checks, the memory
// limit, rows without entries under every solver, and the one "[Error]" line of every fatal end.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "CommandStream.h"
#include "ServerProcess.h"
#include "TextChecks.h"

namespace
{
using Environment = std::map<std::string, std::string>;

// The 3-equation system 4·x1 + x2 = 5, x1 + 4·x2 + x3 = 6, x2 + 4·x3 = 5 with answer (1, 1, 1).
CommandStream SmallSystem()
{
  // Symmetric and diagonally dominant, so the Cholesky solver can take it as well as the others.
  // The stream ends before BuildSolver, so that callers can append what their case needs.
  CommandStream stream;
  stream.SetSize(3).SetRow(1, {1, 2}, {4, 1}).SetRow(2, {1, 2, 3}, {1, 4, 1});
  stream.SetRow(3, {2, 3}, {1, 4}).SetRightHandSide({5, 6, 5});
  return stream;
}

// Rows of -1, 2, -1 with a right-hand side of ones, for systems of a chosen size. It holds 3n - 2
// entries, so n = 5000 gives 14998.
CommandStream TridiagonalStream(int n)
{
  CommandStream stream;
  stream.SetSize(n);
  for (int i = 1; i <= n; ++i)
  {
    std::vector<int> columns;
    std::vector<double> values;
    // The neighbours outside 1..n are dropped, so row 1 has columns 1 and 2 and row n has n - 1
    // and n. Columns come out in ascending order.
    for (int c = i - 1; c <= i + 1; ++c)
      if (c >= 1 && c <= n)
      {
        columns.push_back(c);
        values.push_back(c == i ? 2.0 : -1.0);
      }
    stream.SetRow(i, columns, values);
  }
  return stream.SetRightHandSide(std::vector<double>(n, 1.0));
}

// What every end of a run leaves: no FIFO, no lock file and no leak line.
void ExpectCleanEnd(Server& server, const std::string& what)
{
  // Call this only after the server has been waited for; while it runs, its FIFOs are expected to
  // exist.
  for (const std::string& path : {server.DataPipe(), server.ResultPipe()})
  {
    EXPECT_FALSE(Exists(path)) << what << ": " << path;
    EXPECT_FALSE(Exists(path + ".lock")) << what << ": " << path;
  }
  EXPECT_FALSE(Contains(server.Run().Stderr(), "Memory leak")) << what << "\n"
                                                               << server.Run().Stderr();
}

// A fatal end: status 2, exactly one "[Error]" line and it is `error`, a clean end.
void ExpectFatalEnd(Server& server, const std::string& error, const std::string& what)
{
  // Waits for the server itself, so a caller need not, but may:
  // EveryFatalEndNamesItsCauseInOneErrorLine has already waited when it calls this.
  EXPECT_EQ(server.Run().Wait(30), 2) << what;
  const std::string log = server.Run().Stdout();
  // The "] " before and the newline after pin the message at both ends, so extra words on either
  // side fail the check.
  EXPECT_TRUE(Contains(log, "] " + error + "\n")) << what << "\n" << log;
  EXPECT_EQ(Count(log, "[Error]"), 1) << what << "\n" << log;
  // Stricter than the leak check in ExpectCleanEnd, which also serves ends that may write other
  // text to stderr.
  EXPECT_EQ(server.Run().Stderr(), "") << what;
  ExpectCleanEnd(server, what);
}

// Sends the stream, solves once and stops; returns the answer (empty when none came).
std::vector<double> SolveOnce(Server& server, const CommandStream& system, int n)
{
  WireClient client(server.DataPipe(), server.ResultPipe());
  // A copy, so that appending BuildSolver leaves the caller's stream as it was.
  CommandStream stream = system;
  stream.BuildSolver();
  client.Raw(stream.Bytes().data(), stream.Bytes().size());
  std::vector<double> x = client.Solve(n);
  client.Stop();
  return x;
}
}

TEST(ServerLimits, ThreadCountsPastTheCapAreListedAndServed)
{
  TemporaryDirectory files;
  std::string parameters = files / "parameters.txt";
  // The numbers after {Solver} begin with type 5, 50000 threads, tolerance 1e-8 and at most 100
  // steps, so the cap is also tried on a count that comes from a file.
  WriteFile(parameters, "{Solver} 5 50000 1e-8 100 1 1 0 {Substructuring} 0 0 0\n");
  struct Case
  {
    Environment env;
    std::vector<std::string> arguments;
    // The listing must show both the count used and the count asked for. It also names the case in
    // failure messages.
    const char* listed;
  } cases[] = {
    {{{"SOLVER_THREADS", "100000"}}, {},
     "-Threads:           1024 (100000 requested; a count above 1024 is used as 1024)"},
    {{{"SOLVER_THREADS", "2147483647"}, {"SOLVER_TYPE", "2"}}, {},
     "-Threads:           1024 (2147483647 requested; a count above 1024 is used as 1024)"},
    {{}, {parameters},
     "-Threads:           1024 (50000 requested; a count above 1024 is used as 1024)"},
  };
  // The counts include 2147483647, the largest 32-bit int. A correct answer is required as well as
  // the listing, so the capped count must really work.
  for (const Case& c : cases)
  {
    Server server(c.env, c.arguments);
    std::vector<double> x = SolveOnce(server, SmallSystem(), 3);
    EXPECT_EQ(server.Run().Wait(60), 0) << c.listed;
    ASSERT_EQ(x.size(), 3u) << c.listed;
    for (double value : x)
      EXPECT_NEAR(value, 1.0, 1e-6) << c.listed;
    EXPECT_TRUE(Contains(server.Run().Stdout(), std::string("] ") + c.listed + "\n"))
      << server.Run().Stdout();
    ExpectCleanEnd(server, c.listed);
  }
}

// A value the configured solver cannot run with refuses the run before the pipes exist.
TEST(ServerLimits, ParametersASolverCannotRunWithAreRefusedAtStart)
{
  TemporaryDirectory files;
  std::string parameters = files / "parameters.txt";
  // The fourth number after {Solver} is the maximum number of steps, here -1, so the same check is
  // tried on a value from a file.
  WriteFile(parameters, "{Solver} 4 1 1e-8 -1 1 1 0 {Substructuring} 0 0 0\n");
  struct Case
  {
    Environment env;
    std::vector<std::string> arguments;
    // Serves both as the expected log line, without its prefix, and as the name of the case.
    const char* error;
  } cases[] = {
    {{{"SOLVER_TOLERANCE", "nan"}}, {},
     "[Error] Parameters: the tolerance nan is refused; it must be a finite number"},
    {{{"SOLVER_TOLERANCE", "inf"}}, {},
     "[Error] Parameters: the tolerance inf is refused; it must be a finite number"},
    {{{"SOLVER_MAX_STEPS", "0"}}, {},
     "[Error] Parameters: the maximum steps 0 is refused; it must be at least 1"},
    {{{"PRECONDITIONER_TYPE", "5"}, {"PRECONDITIONER_THRESHOLD", "nan"}}, {},
     "[Error] Parameters: the threshold nan is refused; it must be a number"},
    {{}, {parameters},
     "[Error] Parameters: the maximum steps -1 is refused; it must be at least 1"},
  };
  for (const Case& c : cases)
  {
    Server server(c.env, c.arguments);
    // No client is started: the server must end without waiting for one.
    ExpectFatalEnd(server, c.error, c.error);
    // This line's absence shows that the refusal came before the pipes were made, so no client
    // could have connected to a run that was about to end.
    EXPECT_FALSE(Contains(server.Run().Stdout(), "Create pipes")) << c.error;
  }
}

TEST(ServerLimits, NegativeToleranceAndLevelBelowMinusOneAreCorrectedAndListed)
{
  // Each value is corrected in its own way: -1e-10 loses its sign and becomes 1e-10, while -4
  // becomes 0, not the nearest allowed level -1.
  Server server({{"SOLVER_TOLERANCE", "-1e-10"}, {"PRECONDITIONER_TYPE", "2"},
                 {"PRECONDITIONER_LEVEL", "-4"}});
  std::vector<double> x = SolveOnce(server, SmallSystem(), 3);
  EXPECT_EQ(server.Run().Wait(30), 0);
  ASSERT_EQ(x.size(), 3u);
  // A residual norm can never fall below a negative number, so the right answer here also shows
  // that the corrected tolerance is in use.
  for (double value : x)
    EXPECT_NEAR(value, 1.0, 1e-9);
  const std::string log = server.Run().Stdout();
  EXPECT_TRUE(Contains(
    log, "] -Tolerance:         1e-10 (-1e-10 requested; a negative tolerance is used as its size)\n"))
    << log;
  EXPECT_TRUE(Contains(log, "] -Level:             0 (-4 requested; a level below -1 is used as 0)\n"))
    << log;
  EXPECT_TRUE(Contains(log, "] Solution: valid\n")) << log;
}

TEST(ServerLimits, MemoryLimitIsListedAndKeepsAClientFromTakingMore)
{
  // Within the limit the run is served as without it.
  {
    // 64M is 64 · 1024 · 1024 = 67108864 bytes, the number the log line below must show.
    Server server(Environment{{"KESTROLIN_MEMORY_LIMIT", "64M"}});
    std::vector<double> x = SolveOnce(server, SmallSystem(), 3);
    EXPECT_EQ(server.Run().Wait(30), 0);
    EXPECT_EQ(x.size(), 3u);
    EXPECT_TRUE(Contains(server.Run().Stdout(), "] Memory limit: 67108864 bytes\n"))
      << server.Run().Stdout();
    ExpectCleanEnd(server, "64M");
  }
  // Past it, the command that asked for the memory ends the run with the memory error.
  struct Case
  {
    // The suffix counts in powers of 1024 and may be lower case: 256k is 262144 bytes and 1M is
    // 1048576.
    const char* limit;
    const char* type;
    // Each stream runs out at a different command. SetSize(1 << 28) asks for 268435456 equations,
    // more than 64M at even one byte each; the 2000 rows get past SetSize and fail in SetRow; the
    // 5000 rows all fit in 1M and the factorization does not.
    CommandStream stream;
    const char* error;
  } cases[] = {
    {"64M", "1", CommandStream().SetSize(1 << 28),
     "[Error] SetSize: out of memory (the memory limit is 67108864 bytes)"},
    {"256k", "5", TridiagonalStream(2000),
     "[Error] SetRow: out of memory (the memory limit is 262144 bytes)"},
    {"1M", "2", TridiagonalStream(5000).BuildSolver(),
     "[Error] BuildSolver: out of memory (the memory limit is 1048576 bytes)"},
  };
  for (const Case& c : cases)
  {
    Server server(Environment{{"KESTROLIN_MEMORY_LIMIT", c.limit}, {"SOLVER_TYPE", c.type}});
    // Stays open until after ExpectFatalEnd, so the run ends through the memory limit and not
    // because the client has left.
    WireClient client(server.DataPipe(), server.ResultPipe());
    client.Raw(c.stream.Bytes().data(), c.stream.Bytes().size());
    // Sends whatever is still buffered. Nothing is read afterwards, because no answer will come.
    client.Flush();
    ExpectFatalEnd(server, c.error, c.error);
  }
}

TEST(ServerLimits, MalformedMemoryLimitIsRefusedAtStart)
{
  // Each text breaks the rule in its own way: an unknown suffix, zero, a negative count, a
  // fraction, and 20 digits that exceed the 64-bit range.
  for (const char* text : {"12X", "0", "-1", "1.5G", "99999999999999999999"})
  {
    Server server(Environment{{"KESTROLIN_MEMORY_LIMIT", text}});
    ExpectFatalEnd(server,
                   std::string("[Error] KESTROLIN_MEMORY_LIMIT \"") + text +
                     "\" is refused: give a positive byte count with an optional K, M or G suffix",
                   text);
    EXPECT_FALSE(Contains(server.Run().Stdout(), "Create pipes")) << text;
  }
}

// Row 2 has no entries. Free, the system is singular (and inconsistent: b2 = 1): every method
// ends and answers INVALID. Fixed at 7, the rest is 4·x1 + x3 = 5 − 2·7, x1 + 4·x3 = 5.
TEST(ServerLimits, EmptyRowUnderEverySolverEndsSanely)
{
  // Types 2, 3 and 5 are listed once, with preconditioner 0; types 1 and 4 are listed with each
  // preconditioner tried here.
  struct Method
  {
    const char* type;
    const char* preconditioner;
  } methods[] = {{"1", "0"}, {"1", "1"}, {"1", "2"}, {"1", "3"}, {"1", "5"}, {"2", "0"},
                 {"3", "0"}, {"4", "0"}, {"4", "1"}, {"4", "4"}, {"4", "5"}, {"5", "0"}};
  for (const Method& m : methods)
    for (bool fixed : {false, true})
    {
      std::string what = std::string("type ") + m.type + ", preconditioner " + m.preconditioner +
                         (fixed ? ", fixed" : ", free");
      // The step limit keeps an iterative method from running long on the singular system, which
      // it cannot solve.
      Server server({{"SOLVER_TYPE", m.type}, {"PRECONDITIONER_TYPE", m.preconditioner},
                     {"SOLVER_THREADS", "2"}, {"SOLVER_MAX_STEPS", "200"}});
      CommandStream stream;
      stream.SetSize(3).SetRow(1, {1, 2, 3}, {4, 2, 1}).SetRow(2, {}, {});
      // The 7 is the value of equation 2 when it is fixed; when it is free, 7 is merely where x2
      // starts.
      stream.SetRow(3, {1, 3}, {1, 4}).SetSolution({0, 7, 0}).SetRightHandSide({5, 1, 5});
      stream.SetFixedEquations({false, fixed, false});
      std::vector<double> x = SolveOnce(server, stream, 3);
      // Status 0 in both variants: a singular system is answered as INVALID and is not a fatal
      // end, so the three values must come as well.
      EXPECT_EQ(server.Run().Wait(30), 0) << what << "\n" << server.Run().Stdout();
      ASSERT_EQ(x.size(), 3u) << what;
      const std::string log = server.Run().Stdout();
      if (fixed)
      {
        EXPECT_TRUE(Contains(log, "] Solution: valid\n")) << what << "\n" << log;
        // With x2 = 7 the two equations left are 4·x1 + x3 = -9 and x1 + 4·x3 = 5, which give x1 =
        // -41/15 and x3 = 29/15.
        EXPECT_NEAR(x[0], -41.0 / 15, 1e-6) << what;
        // Compared exactly: a fixed value must come back unchanged, not merely solved for closely.
        EXPECT_EQ(x[1], 7.0) << what;
        EXPECT_NEAR(x[2], 29.0 / 15, 1e-6) << what;
      }
      else // singular: the run goes on to its answer, which no method may call valid
        EXPECT_TRUE(Contains(log, "] Solution: INVALID\n")) << what << "\n" << log;
      // Free, row 1 couples to column 2 and row 2 does not couple back: Cholesky and LDLT
      // refuse the unsymmetric matrix with their one error line.
      const bool refused = !fixed && (m.type == std::string("2") || m.type == std::string("3"));
      // Checks both directions: the refusing methods must log an error, and the others must not.
      EXPECT_EQ(Contains(log, "[Error]"), refused) << what << "\n" << log;
      ExpectCleanEnd(server, what);
    }
}

// A Matrix Market file with an empty row reaches the server as a row of no entries.
TEST(ServerLimits, MatrixClientSendsAFileWithAnEmptyRow)
{
  Server server(Environment{{"SOLVER_TYPE", "5"}});
  std::string matrix = server.PipeDirectory() + "/empty-row.mtx";
  // The size line announces 3 rows, 3 columns and 4 entries, and none of the four lies in row 2.
  WriteFile(matrix, "%%MatrixMarket matrix coordinate real general\n3 3 4\n"
                    "1 1 4\n1 3 1\n3 1 1\n3 3 4\n");
  std::string fixedPath = server.PipeDirectory() + "/fixed.txt";
  // Equation 2 is fixed at 7. Without this the empty row would leave the system singular and the
  // solution could not be valid.
  WriteFile(fixedPath, "2 7\n");
  std::string solution = server.PipeDirectory() + "/x.mtx";
  // The client is started only once the pipes exist, so its result does not depend on how fast the
  // server starts.
  ASSERT_TRUE(server.WaitForPipes());
  Process client(Program("matrix_client"), {matrix, "-f", fixedPath, "-o", solution},
                 server.ClientEnvironment(), server.PipeDirectory());
  EXPECT_EQ(client.Wait(60), 0) << client.Stderr();
  EXPECT_EQ(server.Run().Wait(30), 0) << server.Run().Stdout();
  EXPECT_TRUE(Contains(server.Run().Stdout(), "] Solution: valid\n")) << server.Run().Stdout();
  EXPECT_TRUE(Contains(ReadFile(solution), "7")) << ReadFile(solution);
  ExpectCleanEnd(server, "matrix_client");
}

// An empty system takes empty vectors and answers with nothing.
TEST(ServerLimits, EmptySystemTakesEmptyVectors)
{
  Server server;
  WireClient client(server.DataPipe(), server.ResultPipe());
  CommandStream stream;
  // The vectors are sent although they have no elements, so the server must accept a command that
  // has nothing after it to read.
  stream.SetSize(0).SetSolution({}).SetRightHandSide({}).SetFixedEquations({}).BuildSolver();
  stream.Solve().Stop();
  client.Raw(stream.Bytes().data(), stream.Bytes().size());
  client.Flush();
  char byte;
  // The read returns 0 bytes when the server closes the pipe without having written anything,
  // which is the right answer for no equations.
  EXPECT_EQ(client.ReadResult(&byte, 1), 0u);
  EXPECT_EQ(server.Run().Wait(30), 0);
  EXPECT_TRUE(Contains(server.Run().Stdout(), "] Solution: valid\n")) << server.Run().Stdout();
  ExpectCleanEnd(server, "empty system");
}

// Every fatal end writes one "[Error]" line naming its cause, releases what the run holds (no
// leak line, also after a solver was built) and removes the FIFOs and locks.
TEST(ServerLimits, EveryFatalEndNamesItsCauseInOneErrorLine)
{
  CommandStream built = SmallSystem();
  built.BuildSolver();
  // When the client closes its result pipe: not at all, before it sends anything (the server
  // stops its work at the first look), or once the build is done (a Status answered), so that
  // only the answer of the solve meets the closed pipe.
  enum Closing
  {
    Never,
    First,
    AfterBuild
  };
  struct Case
  {
    const char* what;
    std::string bytes;
    Closing closing;
    const char* error;
  } cases[] = {
    {"end without Stop", built.Bytes(), Never, "[Error] The data stream ended without Stop"},
    {"truncated SetSize", CommandStream().Command(1).Bytes() + std::string("\x02\x00", 2), Never,
     "[Error] SetSize: the data stream ended before the command was complete"},
    {"truncated SetRow",
     CommandStream().SetSize(2).Command(2).Integer(1).Integer(2).Integer(1).Bytes(), Never,
     "[Error] SetRow: the data stream ended before the command was complete"},
    {"truncated vector", SmallSystem().Command(3).Real(1).Bytes(), Never,
     "[Error] SetSolution: the data stream ended before the command was complete"},
    {"truncated flags", SmallSystem().Command(5).Bytes() + std::string(1, '\0'), Never,
     "[Error] SetFixedEquations: the data stream ended before the command was complete"},
    {"row outside the matrix", CommandStream().SetSize(2).SetRow(3, {1}, {1}).Bytes(), Never,
     "[Error] SetRow: the row index 3 is outside 1..2"},
    {"pointer tables of 4 GiB", CommandStream().SetSize(1 << 29).Bytes(), Never,
     "[Error] SetSize: out of memory"},
    {"client gone before the build", CommandStream(built).Solve().Bytes(), First,
     "[Error] BuildSolver: the client has gone (nobody reads the result pipe); the work stopped"},
    {"client gone before the answer", CommandStream().Solve().Bytes(), AfterBuild,
     "[Error] Solve: the result pipe cannot be written; the client has closed it"},
  };
  for (const Case& c : cases)
  {
    Server server(Environment{{"SOLVER_TYPE", "2"}});
    {
      WireClient client(server.DataPipe(), server.ResultPipe());
      if (c.closing == First)
        client.CloseResult();
      if (c.closing == AfterBuild)
      {
        client.Raw(built.Bytes().data(), built.Bytes().size());
        Wire::Status status;
        EXPECT_TRUE(client.AskStatus(status)) << c.what;
        client.CloseResult();
      }
      client.Raw(c.bytes.data(), c.bytes.size());
      client.Flush();
      if (c.closing == Never)
        client.CloseData();
      EXPECT_EQ(server.Run().Wait(30), 2) << c.what << "\n" << server.Run().Stdout();
    }
    ExpectFatalEnd(server, c.error, c.what);
    EXPECT_TRUE(Contains(server.Trace(), "Catch fatal exception")) << c.what;
  }
}

TEST(ServerLimits, UnreadableParametersFileIsNamedInOneErrorLine)
{
  TemporaryDirectory files;
  std::string missing = files / "missing.txt";
  std::string shortFile = files / "short.txt";
  // The {Substructuring} part has two numbers where the files accepted above have three, so
  // reading stops at the flag that comes last.
  WriteFile(shortFile, "{Solver} 1 1 1e-5 10 1 1 0 {Substructuring} 0 0\n");
  struct Case
  {
    std::string path;
    // The second case passes a directory: it can be opened for reading but not read, so the error
    // names the header and not the opening.
    std::string error;
  } cases[] = {
    {missing, "[Error] Parameters file " + missing + " cannot be opened: No such file or directory"},
    {files.Path(), "[Error] Parameters file " + files.Path() + ": the {Solver} header cannot be read"},
    {shortFile, "[Error] Parameters file " + shortFile + " ends before the substructuring flag"},
  };
  for (const Case& c : cases)
  {
    // The path is the server's only argument, and no client is needed because the run ends while
    // reading its parameters.
    Server server({}, {c.path});
    ExpectFatalEnd(server, c.error, c.path);
  }
}
