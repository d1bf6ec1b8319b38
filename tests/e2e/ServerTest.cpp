// The server over real FIFOs in a private pipe directory: start-up, parameters, the pipe layer,
// the command loop and every way the run can end.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "CommandStream.h"
#include "LongSolve.h"
#include "ServerProcess.h"
#include "Wire/CommandLine.h"
#include "TextChecks.h"

namespace
{
// Gives the permission bits of the path itself, since lstat does not follow a link. A path that
// cannot be examined gives 0xFFFF, which no real mode equals because the mask 07777 leaves at most
// 0xFFF; a comparison with 0600 or 0700 then fails instead of passing by chance.
unsigned Mode(const std::string& path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFF;
}

// Waits until both default FIFOs exist in directory.
bool WaitForFifos(const std::string& directory)
{
  double deadline = Now() + 10;
  while (!(IsFifo(directory + "/KestrolinData") && IsFifo(directory + "/KestrolinResult")))
  {
    if (Now() > deadline)
      return false;
    // The wait polls every 2 ms, so a server that ends early costs the caller the full 10 seconds
    // before false comes back.
    usleep(2000);
  }
  return true;
}

// Tells one file from another that took its place (inode numbers are reused).
std::string Identity(const std::string& path)
{
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
    return "";
  // The change time to the nanosecond joins the inode number, so a new FIFO that received the old
  // one's inode still reads as different. A path that has vanished reads as different too, so a
  // caller waiting for a replacement must also test that a FIFO is there.
  return std::to_string(info.st_ino) + "/" + std::to_string(info.st_ctim.tv_sec) + "." +
         std::to_string(info.st_ctim.tv_nsec);
}

// The 2-equation system 3·x1 + x2 = 5, x1 + 2·x2 = 5 with answer (1, 2).
CommandStream SmallSystem()
{
  // Row and column indices count from 1. The stream stops before BuildSolver so that each caller
  // can append what it needs, such as a solve, a bad command or nothing. Check of the answer: 3·1
  // + 2 = 5 and 1 + 2·2 = 5.
  CommandStream stream;
  stream.SetSize(2).SetRow(1, {1, 2}, {3, 1}).SetRow(2, {1, 2}, {1, 2});
  stream.SetSolution({0, 0}).SetRightHandSide({5, 5}).SetFixedEquations({false, false});
  return stream;
}

// Connects to the pipes, sends the bytes and Stop, and expects the normal end.
void StopNormally(Server& server, const std::string& data, const std::string& result,
                  const std::string& bytes = "")
{
  WireClient client(data, result);
  client.Raw(bytes.data(), bytes.size());
  client.Stop();
  // This read blocks until the server sends something or closes its end, so a count of 0 shows
  // both that no answer came and that the pipe was closed. It has to follow Stop, which is what
  // makes the server close.
  char byte;
  EXPECT_EQ(client.ReadResult(&byte, 1), 0u); // nothing on the result pipe, then its end
  EXPECT_EQ(server.Run().Wait(20), 0) << server.Run().Stdout() << server.Run().Stderr();
}

// Returns the digits of the byte count rather than a yes or no, so that a failed comparison prints
// how much was leaked. Text without such a line gives an empty result, which is what the callers
// expect.
std::string LeakLine(const std::string& text)
{
  std::smatch match;
  if (std::regex_search(text, match, std::regex("\\[Error\\] Memory leak: ([0-9]+) bytes\n")))
    return match[1];
  return "";
}

// The trace file's lines that start with `text`, in order.
std::vector<std::string> TraceTexts(const std::string& trace)
{
  std::vector<std::string> texts;
  size_t start = 0;
  while (start < trace.size())
  {
    size_t end = trace.find('\n', start);
    // On a last line without a newline, end is npos and the length becomes huge; substr cuts it to
    // what is left.
    std::string line = trace.substr(start, end - start);
    // Each line is kept only up to ", source: ", so the expected lists need not follow source
    // positions. For example "Throw: File::exception_eof, source: ..." becomes "Throw:
    // File::exception_eof". A line without that mark is kept whole, because find then gives npos.
    texts.push_back(line.substr(0, line.find(", source: ")));
    if (end == std::string::npos)
      break;
    // After a final newline start equals the size and the loop ends, so no empty entry is added at
    // the end.
    start = end + 1;
  }
  return texts;
}
}

TEST(ServerRun, StopEndsNormallyWithThePeakLineAndRemovesTheFifos)
{
  Server server;
  ASSERT_TRUE(server.WaitForPipes());
  // 0600 lets only the owner read and write; any bit for group or others fails the comparison.
  EXPECT_EQ(Mode(server.DataPipe()), 0600u);
  EXPECT_EQ(Mode(server.ResultPipe()), 0600u);
  StopNormally(server, server.DataPipe(), server.ResultPipe(), SmallSystem().Bytes());
  std::string log = server.Run().Stdout();
  // The first digit must be 1 to 9, so a reported peak of 0 bytes does not pass.
  EXPECT_TRUE(std::regex_search(log, std::regex("\\] Peak allocated memory: [1-9][0-9]* bytes\n")))
    << log;
  EXPECT_TRUE(Contains(log, "] ------------------------------ Kestrolin -----------------------------\n"));
  EXPECT_TRUE(Contains(log, std::string("] Version:   ") + Wire::projectVersion + "\n"));
  EXPECT_TRUE(Contains(log, "] Data pipe: " + server.DataPipe() + "\n"));
  EXPECT_TRUE(Contains(log, "] Result pipe: " + server.ResultPipe() + "\n"));
  EXPECT_EQ(server.Run().Stderr(), "");
  EXPECT_EQ(server.Trace(), "");
  // Each FIFO has a lock file beside it, named by adding ".lock", and a normal end must remove all
  // four entries.
  for (const std::string& path : {server.DataPipe(), server.ResultPipe()})
  {
    EXPECT_FALSE(Exists(path)) << path;
    EXPECT_FALSE(Exists(path + ".lock")) << path;
  }
}

TEST(ServerRun, SingleEquationExampleAnswersTwo)
{
  Server server;
  WireClient client(server.DataPipe(), server.ResultPipe());
  CommandStream stream;
  stream.SetSize(1).SetRow(1, {1}, {2.0}).SetSolution({0.0}).SetRightHandSide({4.0});
  stream.SetFixedEquations({false}).BuildSolver();
  client.Raw(stream.Bytes().data(), stream.Bytes().size());
  std::vector<double> first = client.Solve(1);
  std::vector<double> second = client.Solve(1); // every Solve answers a block
  // The comparison is exact, without a tolerance: 2·x = 4 has the answer 2, which a double holds
  // without rounding.
  EXPECT_EQ(first, std::vector<double>{2.0});
  EXPECT_EQ(second, std::vector<double>{2.0});
  client.Stop();
  char byte;
  EXPECT_EQ(client.ReadResult(&byte, 1), 0u);
  EXPECT_EQ(server.Run().Wait(20), 0);
  std::string log = server.Run().Stdout();
  EXPECT_TRUE(Contains(log, "] Solution: valid\n")) << log;
  EXPECT_EQ(server.Run().Stderr(), "");
}

TEST(ServerRun, RowSentAgainReplacesTheFirstAndUnsortedRowsAreAccepted)
{
  Server server;
  WireClient client(server.DataPipe(), server.ResultPipe());
  CommandStream stream;
  stream.SetSize(3).SetRow(1, {1}, {1}).SetRow(2, {2, 3}, {2, 1});
  // The two versions of row 3 give different answers. Kept, the first would mean 5·1 + 5·x3 = 8,
  // so x3 = 0.6; merged with the second, its entry 5 in column 1 would remain. Only a full
  // replacement gives (1, 2, 3). The second version also lists column 3 before column 2, and each
  // value must stay with its column.
  stream.SetRow(3, {1, 3}, {5, 5}).SetRow(3, {3, 2}, {2, 1}); // replaces the first row 3
  stream.SetSolution({0, 0, 0}).SetRightHandSide({1, 7, 8}).SetFixedEquations({0, 0, 0});
  stream.BuildSolver();
  client.Raw(stream.Bytes().data(), stream.Bytes().size());
  std::vector<double> x = client.Solve(3);
  ASSERT_EQ(x.size(), 3u);
  EXPECT_NEAR(x[0], 1, 1e-4);
  EXPECT_NEAR(x[1], 2, 1e-4);
  EXPECT_NEAR(x[2], 3, 1e-4); // 2·2 + 3 = 7, 2 + 2·3 = 8
  client.Stop();
  EXPECT_EQ(server.Run().Wait(20), 0);
}

// Direct methods work on reordered copies: the answer comes back in the client's order, and every
// Solve takes the current right-hand side and the current prescribed values (x at the fixed
// equations), as the iterative methods do; the flags are taken at BuildSolver.
TEST(ServerRun, ReorderedSystemOfTheDirectSolvers)
{
  // Arrow matrix: equation 1 couples to all others; equation 4 is fixed at 4, then at 100.
  CommandStream stream;
  // The right-hand side of the fixed equation is 0 although its row gives 3·1 + 7·4 = 31, so an
  // answer that used that row instead of the prescribed value would be wrong. Equation 1 checks as
  // 10 + 2 + 6 + 12 = 30. In the second solve the prescribed 100 moves 3·100 to the right: 10·x1 +
  // x2 + 2·x3 = 20 - 300 = -280.
  stream.SetSize(4)
    .SetRow(1, {1, 2, 3, 4}, {10, 1, 2, 3})
    .SetRow(2, {1, 2}, {1, 5})
    .SetRow(3, {1, 3}, {2, 6})
    .SetRow(4, {1, 4}, {3, 7})
    .SetSolution({0, 0, 0, 4})
    .SetRightHandSide({30, 11, 20, 0}) // x = (1, 2, 3, 4)
    .SetFixedEquations({false, false, false, true})
    .BuildSolver()
    .Solve()
    .SetSolution({0, 0, 0, 100})
    .SetRightHandSide({20, 10, 18, 0}) // x = (-4320, 1138, 1851, 13700) / 137
    .Solve();
  for (const char* type : {"2", "3", "5", "6", "7", "1"})
  {
    // The tight tolerance is for the iterative type in the list: its answer is held to the same
    // 1e-9 as those of the direct ones.
    Server server(std::map<std::string, std::string>{
      {"SOLVER_TYPE", type}, {"SOLVER_THREADS", "2"}, {"SOLVER_TOLERANCE", "1e-13"}});
    WireClient client(server.DataPipe(), server.ResultPipe());
    client.Raw(stream.Bytes().data(), stream.Bytes().size());
    client.Flush();
    double x[8] = {0};
    // Both solves were sent in one go, and their answers arrive as two blocks of four doubles with
    // nothing between them, so one read of 64 bytes takes both. The first block in x[0..3] must
    // not be affected by the second set of values.
    ASSERT_EQ(client.ReadResult(x, sizeof x), sizeof x) << server.Run().Stdout();
    client.Stop();
    EXPECT_EQ(server.Run().Wait(20), 0) << type;
    std::vector<double> expected = {1, 2, 3, 4, -4320.0 / 137, 1138.0 / 137, 1851.0 / 137, 100};
    for (int k = 0; k < 8; ++k)
      EXPECT_NEAR(x[k], expected[k], 1e-9) << "type " << type << ", value " << k;
    // Each type is a single digit, so finding it in "235" is a test of membership: types 2, 3 and
    // 5 must list the reordering, while 6, 7 and 1 must not.
    const bool reordered = std::string("235").find(type) != std::string::npos;
    EXPECT_EQ(Contains(server.Run().Stdout(), "] -Reorder equations: yes\n"), reordered) << type;
    EXPECT_EQ(server.Run().Stderr(), "");
  }
}

TEST(ServerRun, ResultPipeMayBeOpenedFirst)
{
  Server server;
  ASSERT_TRUE(server.WaitForPipes());
  // Opening a FIFO for reading blocks until someone has it open for writing. This returns only if
  // the server opens its end of the result pipe without first needing the client on the data pipe;
  // a server that took the pipes strictly in the other order would hang here.
  FILE* result = fopen(server.ResultPipe().c_str(), "rb");
  FILE* data = fopen(server.DataPipe().c_str(), "wb");
  ASSERT_NE(result, nullptr);
  ASSERT_NE(data, nullptr);
  CommandStream stream = SmallSystem();
  stream.BuildSolver().Solve();
  fwrite(stream.Bytes().data(), 1, stream.Bytes().size(), data);
  // Without the flush the commands could stay in the stdio buffer, and the fread below would wait
  // for an answer to a request that was not sent.
  fflush(data);
  double x[2] = {0, 0};
  EXPECT_EQ(fread(x, sizeof(double), 2, result), 2u);
  EXPECT_NEAR(x[0], 1, 1e-4);
  EXPECT_NEAR(x[1], 2, 1e-4);
  // This byte gives the run its normal end with exit code 0. If the data pipe were just closed,
  // the server would take the fatal path and exit with 2.
  fputc(0, data);
  fclose(data);
  fclose(result);
  EXPECT_EQ(server.Run().Wait(20), 0);
}

// The parameter is the command byte as an int; the test narrows it to a signed char, the form in
// which it is both sent and logged.
class InvalidCommand : public ::testing::TestWithParam<int>
{
};

TEST_P(InvalidCommand, ClosesBothPipesWithoutAnAnswer)
{
  Server server;
  WireClient client(server.DataPipe(), server.ResultPipe());
  CommandStream stream = SmallSystem();
  // The system is complete and a Solve follows the bad byte, so an answer would be possible if the
  // server skipped the byte and went on. The read below must find the end of the pipe instead.
  stream.BuildSolver().Command(static_cast<signed char>(GetParam())).Solve();
  client.Raw(stream.Bytes().data(), stream.Bytes().size());
  client.Flush();
  char byte;
  EXPECT_EQ(client.ReadResult(&byte, 1), 0u);
  // An invalid command ends the run with 0 and the peak memory line, unlike a data stream that
  // breaks off, which ends with 2.
  EXPECT_EQ(server.Run().Wait(20), 0);
  std::string log = server.Run().Stdout();
  int value = static_cast<signed char>(GetParam());
  EXPECT_TRUE(Contains(log, "] Invalid command " + std::to_string(value) + "\n")) << log;
  EXPECT_TRUE(Contains(log, "] Peak allocated memory: ")) << log;
  EXPECT_EQ(server.Run().Stderr(), "");
  EXPECT_FALSE(Exists(server.DataPipe()));
}

// 0xFF covers the negative side: as a signed char it is -1, so the log must say "Invalid command
// -1" and not 255.
INSTANTIATE_TEST_SUITE_P(Codes, InvalidCommand, ::testing::Values(13, 0xFF));

TEST(ServerRun, ClientClosingWithoutStopEndsThroughTheFatalPath)
{
  Server server;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    std::string bytes = SmallSystem().Bytes();
    client.Raw(bytes.data(), bytes.size());
  }
  EXPECT_EQ(server.Run().Wait(20), 2);
  std::vector<std::string> texts = TraceTexts(server.Trace());
  // The exception goes straight from the read to main. A handler added between them that rethrows
  // with a trace entry would lengthen this list and fail the comparison.
  std::vector<std::string> expected = {"Throw: File::exception_eof", "Catch fatal exception"};
  EXPECT_EQ(texts, expected) << server.Trace();
  EXPECT_TRUE(Contains(server.Trace(), ", function: File::Read\n"));
  EXPECT_TRUE(Contains(server.Trace(), "Catch fatal exception, source: \"Server/main.cpp\""));
  EXPECT_TRUE(Contains(server.Trace(), ", function: main\n"));
  // Everything is released on this path too: no leak line.
  EXPECT_EQ(LeakLine(server.Run().Stderr()), "") << server.Run().Stderr();
  EXPECT_TRUE(Contains(server.Run().Stdout(), "] [Error] The data stream ended without Stop\n"));
  // The peak line belongs to the normal end; on the fatal path it must be missing.
  EXPECT_FALSE(Contains(server.Run().Stdout(), "Peak allocated memory"));
  EXPECT_FALSE(Exists(server.DataPipe()));
  EXPECT_FALSE(Exists(server.ResultPipe()));
}

// The client closes its result pipe once the build is done: the answer of the solve (a direct
// one, which does not look for the client between its steps) meets the closed pipe.
TEST(ServerRun, WriteToAClosedResultPipeFailsWithoutKillingTheServer)
{
  Server server(std::map<std::string, std::string>{{"SOLVER_TYPE", "5"}});
  WireClient client(server.DataPipe(), server.ResultPipe());
  CommandStream stream = SmallSystem();
  stream.BuildSolver();
  client.Raw(stream.Bytes().data(), stream.Bytes().size());
  Wire::Status status;
  // The status answer doubles as a synchronisation point: commands are handled in order, so once
  // it has arrived the build is over. Closing the result pipe earlier could make some other step
  // fail instead of the write of the answer.
  EXPECT_TRUE(client.AskStatus(status));
  client.CloseResult();
  client.Command(Wire::Command::Solve);
  client.Flush();
  // Writing to a FIFO that nobody reads raises SIGPIPE, which by default kills the process and
  // would show here as 128 + SIGPIPE. Exit code 2 shows that the write came back as an error and
  // took the fatal path.
  EXPECT_EQ(server.Run().Wait(20), 2);
  EXPECT_TRUE(Contains(server.Trace(), "Throw: File::exception_write")) << server.Trace();
  EXPECT_FALSE(Exists(server.DataPipe()));
}

// The client gives up during an iterative solve that would take long: the server stops at its
// next look and ends the session.
TEST(ServerRun, ClientThatGoesAwayStopsTheSolve)
{
  Server server(EndlessSolverEnvironment());
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    SendLongSolve(client);
  } // both ends closed
  // The clock starts only after the client is destroyed, so the time for sending the long system
  // is not counted against the limit of 5 seconds.
  const double start = Now();
  EXPECT_EQ(server.Run().Wait(30), 2);
  EXPECT_LT(Now() - start, 5.0);
  EXPECT_TRUE(Contains(server.Run().Stdout(), "] [Error] Solve: the client has gone (nobody reads "
                                              "the result pipe); the work stopped\n"))
    << server.Run().Stdout();
  EXPECT_FALSE(Exists(server.DataPipe()));
}

// The counts include the program's own name, so the cases pass none to three arguments. One
// argument is a parameters file, two are the pipe names, and three are the file followed by the
// names.
TEST(ServerArguments, CountsOneToFour)
{
  TemporaryDirectory files;
  std::string parameters = files / "parameters.txt";
  WriteFile(parameters, "{Solver} 1 1 1e-5 321 0 1 0 {Substructuring} 0 0 0\n");
  struct Case
  {
    std::vector<std::string> arguments;
    std::string data, result;
    bool fromFile;
  } cases[] = {
    {{}, "KestrolinData", "KestrolinResult", false},
    {{parameters}, "KestrolinData", "KestrolinResult", true},
    {{"D", "R"}, "D", "R", false},
    {{parameters, "D2", "R2"}, "D2", "R2", true},
  };
  for (const Case& c : cases)
  {
    // The environment asks for 77 steps in every case while the file says 321. The logged value
    // therefore tells which source was used, and a file given on the command line must win over
    // the environment.
    Server server({{"SOLVER_MAX_STEPS", "77"}}, c.arguments);
    std::string data = server.PipeDirectory() + "/" + c.data;
    std::string result = server.PipeDirectory() + "/" + c.result;
    StopNormally(server, data, result);
    std::string log = server.Run().Stdout();
    EXPECT_TRUE(Contains(log, "] Data pipe: " + data + "\n")) << log;
    EXPECT_TRUE(Contains(log, "] Result pipe: " + result + "\n")) << log;
    EXPECT_TRUE(Contains(log, c.fromFile ? "] -Maximum steps:     321\n"
                                         : "] -Maximum steps:     77\n"))
      << log;
  }
}

TEST(ServerArguments, PipeNameWithASlashIsThePathItself)
{
  TemporaryDirectory elsewhere;
  // A name without a slash is placed in the pipe directory; these contain one and must be used as
  // they are, so both FIFOs appear in the other directory.
  Server server({}, {elsewhere / "in", elsewhere / "out"});
  StopNormally(server, elsewhere / "in", elsewhere / "out");
  EXPECT_FALSE(Exists(elsewhere / "in"));
}

TEST(ServerArguments, FiveOrMoreGiveOnlyTheUsage)
{
  for (int count : {5, 6})
  {
    // One is taken off for the program's own name: a count of 5 means four arguments.
    std::vector<std::string> arguments(count - 1, "x");
    Server server({}, arguments);
    EXPECT_EQ(server.Run().Wait(20), 1);
    EXPECT_EQ(server.Run().Stdout(), "");
    std::string usage = "Invalid number of arguments. Use:\n  " + Program("Kestrolin") +
                        " [parameters_file] [<data_pipe_name> <results_pipe_name>]\n";
    // Only the start of the error output is compared, so text after the usage does not fail the
    // test.
    EXPECT_EQ(server.Run().Stderr().substr(0, usage.size()), usage);
    EXPECT_FALSE(Exists(server.DataPipe()));
  }
}

TEST(ServerParameters, ListingFromTheEnvironment)
{
  struct Case
  {
    std::map<std::string, std::string> env;
    // An entry of present must be the whole message, from the bracket after the time to the end of
    // the line. An entry of absent may not occur anywhere in the log, so it is kept as short as
    // the label.
    std::vector<std::string> present, absent;
  } cases[] = {
    {{},
     {"-Type:              Conjugate gradient (cg)", "-Threads:           1",
      "-Reorder equations: no", "-Tolerance:         1e-05", "-Maximum steps:     10000",
      "-Preconditioner:    Jacobi (jacobi)", "-Level:             1"},
     {"-Threshold"}},
    {{{"SOLVER_TYPE", "2"}},
     {"-Type:              Cholesky decomposition (cholesky)", "-Reorder equations: yes"},
     {"-Tolerance", "-Maximum steps", "-Preconditioner", "-Level"}},
    {{{"PRECONDITIONER_TYPE", "5"}, {"PRECONDITIONER_THRESHOLD", "0.001234567"}},
     {"-Preconditioner:    Sparse approximate inverse (sai)", "-Threshold:         0.0012346"},
     {}},
    {{{"SOLVER_MAX_STEPS", "010"}, {"SOLVER_TOLERANCE", "2.5e-3"}},
     {"-Maximum steps:     10", "-Tolerance:         0.0025"},
     {}},
    {{{"SOLVER_THREADS", "0"}},
     {"-Threads:           1 (0 requested; a count below 1 is used as 1)"},
     {}},
  };
  for (const Case& c : cases)
  {
    Server server(c.env);
    StopNormally(server, server.DataPipe(), server.ResultPipe());
    std::string log = server.Run().Stdout();
    for (const std::string& line : c.present)
      EXPECT_TRUE(Contains(log, "] " + line + "\n")) << line << "\n" << log;
    for (const std::string& part : c.absent)
      EXPECT_FALSE(Contains(log, part)) << part << "\n" << log;
  }
}

TEST(ServerParameters, FileWithCommentsAndOctalValues)
{
  TemporaryDirectory files;
  std::string parameters = files / "parameters.txt";
  // The file mixes comment lines, a comment after a value and empty lines, all of which must be
  // skipped. The step count 010 is read as octal here and gives 8, whereas the same text in
  // SOLVER_MAX_STEPS is decimal and gives 10.
  WriteFile(parameters, "; Kestrolin parameters\n\n{Solver}\n;type\n1\n2 ; threads\n"
                        "1e-7\n010\n5\n2\n0.5\n{Substructuring}\n0\n0.0\n1\n");
  Server server({{"SOLVER_MAX_STEPS", "5"}}, {parameters});
  StopNormally(server, server.DataPipe(), server.ResultPipe());
  std::string log = server.Run().Stdout();
  for (const char* line : {"-Threads:           2", "-Tolerance:         1e-07",
                           "-Maximum steps:     8", "-Level:             2",
                           "-Threshold:         0.5"})
    EXPECT_TRUE(Contains(log, std::string("] ") + line + "\n")) << line << "\n" << log;
}

TEST(ServerParameters, BadFilesEndTheRunWithTheirTrace)
{
  TemporaryDirectory files;
  // The cases are a wrong section mark, a file that ends inside its second section, a word where
  // the thread count belongs, and a path with no file. Each must name the path in its message.
  struct Case
  {
    const char* text; // nullptr: no file at all
    const char* thrown;
    const char* error; // the error line's start, the path following it
  } cases[] = {
    {"[Solver] 1 1 1e-5 10 1 1 0 {Substructuring} 0 0 0", "Throw: File::exception_format",
     "[Error] Parameters file "},
    {"{Solver} 1 1 1e-5 10 1 1 0 {Substructuring}\n", "Throw: File::exception_eof",
     "[Error] Parameters file "},
    {"{Solver} 1 x", "Throw: File::exception_format",
     "[Error] Parameters: the thread count in "},
    {nullptr, "Throw: File::exception_open", "[Error] Parameters file "},
  };
  int serial = 0;
  for (const Case& c : cases)
  {
    // Each case has a path of its own, so the case without a file cannot find one written by an
    // earlier case.
    std::string path = files / ("parameters" + std::to_string(++serial));
    if (c.text != nullptr)
      WriteFile(path, c.text);
    Server server({}, {path});
    EXPECT_EQ(server.Run().Wait(20), 2);
    // The parameters constructor catches the exception and throws it on, which adds the middle
    // entry; main then records the catch.
    std::vector<std::string> expected = {c.thrown, "Re-throw", "Catch fatal exception"};
    EXPECT_EQ(TraceTexts(server.Trace()), expected) << server.Trace();
    EXPECT_TRUE(Contains(server.Trace(),
                         "Re-throw, source: \"Solver/SolverParameters.cpp\", line: "));
    EXPECT_TRUE(Contains(server.Trace(), ", function: SolverParameters<double>::SolverParameters\n"));
    EXPECT_EQ(LeakLine(server.Run().Stderr()), "");
    EXPECT_TRUE(Contains(server.Run().Stdout(), std::string("] ") + c.error + path))
      << server.Run().Stdout();
    // The exception passes two handlers, but its message may be logged only once.
    EXPECT_EQ(Count(server.Run().Stdout(), "[Error]"), 1) << server.Run().Stdout();
    EXPECT_FALSE(Exists(server.DataPipe()));
  }
}

TEST(ServerLog, LevelsZeroOneAndTwo)
{
  CommandStream stream = SmallSystem();
  stream.BuildSolver().Solve();
  std::string outputs[3];
  for (int level = 0; level <= 2; ++level)
  {
    Server server({{"LOG_LEVEL", std::to_string(level)}});
    WireClient client(server.DataPipe(), server.ResultPipe());
    client.Raw(stream.Bytes().data(), stream.Bytes().size());
    client.Flush();
    std::vector<double> x(2);
    EXPECT_EQ(client.ReadResult(x.data(), 16), 16u);
    client.CloseData(); // no Stop: the fatal path, which releases everything at any level
    EXPECT_EQ(server.Run().Wait(20), 2);
    outputs[level] = server.Run().Stdout();
    EXPECT_EQ(LeakLine(server.Run().Stderr()), "") << level;
  }
  // At level 0 even the error line of the fatal path is suppressed, so standard output stays
  // completely empty.
  EXPECT_EQ(outputs[0], "");
  EXPECT_TRUE(Contains(outputs[1], "] Solution: valid\n"));
  // Two blanks after the closing bracket mark a level-2 line, while a level-1 line has one.
  EXPECT_FALSE(Contains(outputs[1], "]  ")); // no level-2 line
  EXPECT_TRUE(Contains(outputs[2], "] Solution: valid\n"));
  // Matches a line such as "[       0.012]  text": seven blanks, a time below ten seconds with
  // three decimals, then exactly two blanks before the text.
  EXPECT_TRUE(std::regex_search(outputs[2], std::regex("\\[ {7}[0-9]\\.[0-9]{3}\\]  [^ ]")))
    << outputs[2];
}

TEST(ServerPipes, SecondServerFailsWhileTheFirstWaitsAndServes)
{
  Server first;
  ASSERT_TRUE(first.WaitForPipes());
  Server second({{"KESTROLIN_PIPE_DIR", first.PipeDirectory()}});
  EXPECT_EQ(second.Run().Wait(20), 2);
  EXPECT_TRUE(Contains(second.Trace(), "Throw: File::exception_create, source: \"File/NamedPipe.cpp\""))
    << second.Trace();
  EXPECT_TRUE(Contains(second.Trace(), ", function: ConnectPipes\n"));
  EXPECT_TRUE(Contains(second.Trace(), "Catch fatal exception"));
  // Either pipe may be the one reported, because the order in which the second server reaches the
  // two is not fixed.
  EXPECT_TRUE(Contains(second.Run().Stdout(), "] [Error] Pipe " + first.DataPipe() +
                                                " cannot be created: another server holds it\n") ||
              Contains(second.Run().Stdout(), "] [Error] Pipe " + first.ResultPipe() +
                                                " cannot be created: another server holds it\n"))
    << second.Run().Stdout();
  // The failing server must not take the first one's FIFOs away while cleaning up, and the solve
  // that follows shows that the first still works.
  EXPECT_TRUE(IsFifo(first.DataPipe()));
  EXPECT_TRUE(IsFifo(first.ResultPipe()));
  WireClient client(first.DataPipe(), first.ResultPipe());
  CommandStream stream = SmallSystem();
  stream.BuildSolver();
  client.Raw(stream.Bytes().data(), stream.Bytes().size());
  std::vector<double> x = client.Solve(2);
  ASSERT_EQ(x.size(), 2u);
  EXPECT_NEAR(x[1], 2, 1e-4);
  client.Stop();
  EXPECT_EQ(first.Run().Wait(20), 0);
}

TEST(ServerPipes, KilledServerDoesNotBlockANewOne)
{
  TemporaryDirectory shared;
  {
    Server killed({{"KESTROLIN_PIPE_DIR", shared.Path()}});
    ASSERT_TRUE(WaitForFifos(shared.Path()));
    killed.Run().Signal(SIGKILL);
    // SIGKILL cannot be caught, so the server has no chance to remove anything; this is how the
    // stale FIFOs arise.
    EXPECT_EQ(killed.Run().Wait(20), 128 + SIGKILL);
  }
  EXPECT_TRUE(IsFifo(shared / "KestrolinData")); // left behind
  // A client must not open a stale FIFO, which no server serves any more: wait for both new ones.
  std::string staleData = Identity(shared / "KestrolinData");
  std::string staleResult = Identity(shared / "KestrolinResult");
  Server server({{"KESTROLIN_PIPE_DIR", shared.Path()}});
  double deadline = Now() + 10;
  // Both tests are needed. Between removal and creation a path is missing, and its identity
  // already differs from the stale one; only the FIFO test keeps the loop going until the new pipe
  // exists. The deadline stops a wait for a server that failed to start.
  while ((Identity(shared / "KestrolinData") == staleData ||
          Identity(shared / "KestrolinResult") == staleResult ||
          !IsFifo(shared / "KestrolinData") || !IsFifo(shared / "KestrolinResult")) &&
         Now() < deadline)
    usleep(2000);
  StopNormally(server, shared / "KestrolinData", shared / "KestrolinResult", SmallSystem().Bytes());
  EXPECT_FALSE(Exists(shared / "KestrolinData"));
}

TEST(ServerPipes, TerminationSignalsRemoveTheFifos)
{
  for (int signal : {SIGTERM, SIGINT})
  {
    Server server;
    ASSERT_TRUE(server.WaitForPipes());
    server.Run().Signal(signal);
    // An end by signal is reported as 128 plus its number, for example 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(server.Run().Wait(20), 128 + signal);
    EXPECT_FALSE(Exists(server.DataPipe()));
    EXPECT_FALSE(Exists(server.ResultPipe()));
    EXPECT_FALSE(Exists(server.DataPipe() + ".lock"));
  }
  // Also while a client is connected.
  Server server;
  WireClient client(server.DataPipe(), server.ResultPipe());
  std::string bytes = SmallSystem().Bytes();
  client.Raw(bytes.data(), bytes.size());
  // The flush hands the commands to the pipe before the signal is sent, and no Stop is among them,
  // so only the signal can end this run.
  client.Flush();
  server.Run().Signal(SIGTERM);
  EXPECT_EQ(server.Run().Wait(20), 128 + SIGTERM);
  EXPECT_FALSE(Exists(server.DataPipe()));
}

TEST(ServerPipes, MissingDirectoryIsCreatedPrivate)
{
  TemporaryDirectory base;
  std::string directory = base / "pipes";
  Server server({{"KESTROLIN_PIPE_DIR", directory}});
  ASSERT_TRUE(WaitForFifos(directory));
  EXPECT_EQ(Mode(directory), 0700u);
  EXPECT_EQ(Mode(directory + "/KestrolinData"), 0600u);
  StopNormally(server, directory + "/KestrolinData", directory + "/KestrolinResult");
}

TEST(ServerPipes, UnsafeDirectoryIsRefused)
{
  TemporaryDirectory base;
  std::string open = base / "open";
  mkdir(open.c_str(), 0700);
  // The mode given to mkdir is reduced by the umask, so chmod sets 0755 explicitly; otherwise a
  // strict umask could leave a private directory that the server would accept.
  chmod(open.c_str(), 0755);
  std::string link = base / "link";
  ASSERT_EQ(symlink(base.Path().c_str(), link.c_str()), 0);
  struct Case
  {
    std::string directory;
    const char* reason;
  } cases[] = {{open, "group or others have access"}, {link, "it is a symbolic link"}};
  for (const Case& c : cases)
  {
    Server server({{"KESTROLIN_PIPE_DIR", c.directory}});
    EXPECT_EQ(server.Run().Wait(20), 2);
    std::string log = server.Run().Stdout();
    EXPECT_TRUE(Contains(log, "] [Error] Pipe directory " + c.directory + " is refused: " +
                                c.reason))
      << log;
    EXPECT_TRUE(Contains(server.Trace(), "Throw: File::exception_create"));
    EXPECT_TRUE(Contains(server.Trace(), "Catch fatal exception"));
  }
  EXPECT_FALSE(Exists(open + "/KestrolinData"));
}

// When one pipe cannot be created, the other section stops waiting for its client and the
// exception reaches the fatal-exception handler.
TEST(ServerPipes, FailureOfOnePipeEndsTheWaitForTheOther)
{
  // Each pipe is blocked in turn, because the section left waiting for a client is a different one
  // each time.
  for (int failing : {0, 1})
  {
    TemporaryDirectory base;
    std::string blocked = base / "blocked";
    WriteFile(blocked, "not a FIFO");
    std::vector<std::string> names = {"Data", "Result"};
    // The blocked path contains a slash and is therefore used as it is, while the other name stays
    // in the server's own pipe directory.
    names[failing] = blocked;
    Server server({}, names);
    double start = Now();
    EXPECT_EQ(server.Run().Wait(10), 2);
    EXPECT_LT(Now() - start, 5.0);
    // The file in the way must survive unchanged: the server may not delete or overwrite what it
    // did not create.
    EXPECT_EQ(ReadFile(blocked), "not a FIFO");
    EXPECT_FALSE(Exists(server.PipeDirectory() + "/" + names[1 - failing]));
    std::vector<std::string> expected = {"Throw: File::exception_create", "Catch fatal exception"};
    // A single throw is expected: ending the other section's wait must not leave a second
    // exception in the trace.
    EXPECT_EQ(TraceTexts(server.Trace()), expected) << server.Trace();
    EXPECT_TRUE(Contains(server.Run().Stdout(),
                         "] [Error] Pipe " + blocked +
                           " cannot be created: something that is not a FIFO is in the way\n"))
      << server.Run().Stdout();
  }
}

TEST(ServerBadInput, EachCaseEndsWithItsErrorWithinASecond)
{
  // A null message means that only the trace is checked, as for the count 2147483647, the largest
  // a 32-bit integer holds: it is not negative, so it passes the sign check and fails when memory
  // is requested. The two cases that send a bare SetRow header give a row index and a length but
  // no entries.
  struct Case
  {
    CommandStream stream;
    const char* message;
    const char* thrown;
  } cases[] = {
    {CommandStream().SetSize(-5), "[Error] SetSize: the equation count -5 is negative",
     "Throw: File::exception_format"},
    {CommandStream().SetSize(2).SetRow(0, {1}, {1}),
     "[Error] SetRow: the row index 0 is outside 1..2", "Throw: File::exception_format"},
    {CommandStream().SetSize(2).SetRow(3, {1}, {1}),
     "[Error] SetRow: the row index 3 is outside 1..2", "Throw: File::exception_format"},
    {CommandStream().SetSize(2).Command(Wire::Command::SetRow).Integer(1).Integer(-1),
     "[Error] SetRow: row 1 has the length -1, outside 0..2", "Throw: File::exception_format"},
    {CommandStream().SetSize(2).Command(Wire::Command::SetRow).Integer(2).Integer(3),
     "[Error] SetRow: row 2 has the length 3, outside 0..2", "Throw: File::exception_format"},
    {CommandStream().SetSize(2).SetRow(1, {1, 0}, {1, 1}),
     "[Error] SetRow: row 1 has the column index 0, outside 1..2",
     "Throw: File::exception_format"},
    {CommandStream().SetSize(2).SetRow(1, {1, 3}, {1, 1}),
     "[Error] SetRow: row 1 has the column index 3, outside 1..2",
     "Throw: File::exception_format"},
    {CommandStream().SetSize(3).SetRow(1, {3, 1, 3}, {1, 1, 1}),
     "[Error] SetRow: row 1 has the column 3 twice", "Throw: File::exception_format"},
    {CommandStream().SetSize(1).Solve(), "[Error] Solve: there is no solver",
     "Throw: File::exception_format"},
    {SmallSystem().BuildSolver().SetSize(2).Solve(),
     "[Error] Solve: the solver was built before the last SetSize",
     "Throw: File::exception_format"},
    // An empty vector and an empty row are taken; the next command is the one refused.
    {SmallSystem().SetSize(0).SetSolution({}).Solve(), "[Error] Solve: there is no solver",
     "Throw: File::exception_format"},
    {CommandStream().SetSize(2).SetRow(1, {}, {}).Solve(), "[Error] Solve: there is no solver",
     "Throw: File::exception_format"},
    {CommandStream().SetSize(2147483647), nullptr, "Throw: Memory::exception"},
  };
  for (const Case& c : cases)
  {
    Server server;
    // The client stays connected until the server has ended, so the end of the stream cannot be
    // what stops the run. A server that waited for the entries of a row with a bad length would
    // hang here and miss the limit.
    WireClient client(server.DataPipe(), server.ResultPipe());
    client.Raw(c.stream.Bytes().data(), c.stream.Bytes().size());
    client.Flush();
    double sent = Now();
    int status = server.Run().Wait(10);
    double took = Now() - sent;
    std::string log = server.Run().Stdout();
    std::string what = c.message != nullptr ? c.message : c.thrown;
    EXPECT_EQ(status, 2) << what << "\n" << log;
    EXPECT_LT(took, 1.0) << what;
    if (c.message != nullptr)
    {
      EXPECT_TRUE(Contains(log, std::string("] ") + c.message)) << what << "\n" << log;
    }
    std::vector<std::string> texts = TraceTexts(server.Trace());
    ASSERT_FALSE(texts.empty()) << what;
    // Only the first and last entries are compared: the first names the original exception and the
    // last the handler in main, whatever is recorded between them.
    EXPECT_EQ(texts.front(), c.thrown) << what << "\n" << server.Trace();
    EXPECT_EQ(texts.back(), "Catch fatal exception") << what;
    EXPECT_FALSE(Exists(server.DataPipe())) << what;
  }
}

TEST(ServerBadInput, PairWithoutSolverIsRefusedAtStart)
{
  // The solver type is not set, so it takes its default 1 (cg), which has no solver for
  // preconditioner 4.
  Server server(std::map<std::string, std::string>{{"PRECONDITIONER_TYPE", "4"}});
  EXPECT_EQ(server.Run().Wait(10), 2);
  std::string log = server.Run().Stdout();
  EXPECT_TRUE(Contains(log, "] [Error] Parameters: there is no solver for type 1 (cg) with "
                            "preconditioner 4 (ilu); type 1 takes preconditioner 0 (none), 1 "
                            "(jacobi), 2 (ic), 3 (ildlt), 5 (sai) or 6 (amg)\n"))
    << log;
  EXPECT_EQ(Count(log, "[Error]"), 1) << log;
  // The refusal must come before the pipes are made, so that no client can connect to a server
  // unable to solve anything.
  EXPECT_FALSE(Contains(log, "Create pipes")) << log;
  EXPECT_FALSE(Exists(server.DataPipe()));
}
