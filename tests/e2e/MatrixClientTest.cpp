/*
 * Runs the matrix_client program as a separate process, mostly against a live server, and judges
 * it by its exit status, its stderr text and the solution file it writes. A test starts a Server,
 * puts its input files in that server's pipe directory, and calls RunClient, which waits for the
 * pipes, runs the client to its end and hands back stderr. The server's own exit is awaited after
 * the client's, because a completed client run stops the server. The last test starts the client
 * with no server at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "ServerProcess.h"
#include "TextChecks.h"

namespace
{
// Reads the one-column array file the client writes with -o. The length of the result comes from
// the size line, not from counting values, so a size check on it tests the header.
std::vector<double> ReadArray(const std::string& path)
{
  std::istringstream in(ReadFile(path));
  std::string line;
  // The banner line has to go first; otherwise the integer reads below would fail on its text.
  std::getline(in, line);
  int rows, columns;
  in >> rows >> columns;
  std::vector<double> x(rows);
  for (double& value : x)
    in >> value;
  return x;
}

// Runs matrix_client against `server` with the given arguments; returns its exit status.
int RunClient(Server& server, const std::vector<std::string>& arguments, std::string* errors)
{
  // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a function
  // returning int. The client is therefore started even when this wait fails.
  EXPECT_TRUE(server.WaitForPipes());
  Process client(Program("matrix_client"), arguments, server.ClientEnvironment(),
                 server.PipeDirectory());
  // Waiting comes before reading stderr, so the text handed back is that of a finished run.
  int status = client.Wait(120);
  if (errors != nullptr)
    *errors = client.Stderr();
  return status;
}
}

TEST(MatrixClient, SolvesASharedMatrixWithFixedEquations)
{
  // Each solver type gets its own server, because the client's run ends the server it talked to.
  // An ASSERT that fails for type 1 leaves the test before type 2 is tried.
  for (const char* type : {"1", "2"})
  {
    Server server(std::map<std::string, std::string>{{"SOLVER_TYPE", type},
                                                     {"SOLVER_TOLERANCE", "1e-9"}});
    std::string fixedPath = server.PipeDirectory() + "/fixed.txt";
    // The comment line and the blank line are part of the test: the client must skip both.
    // Equation numbers count from 1, so 3 and 10 are x[2] and x[9] in the checks at the end.
    WriteFile(fixedPath, "% prescribed\n3 2.5\n\n10 -1\n");
    std::string solutionPath = server.PipeDirectory() + "/x.mtx";
    std::string errors;
    ASSERT_EQ(RunClient(server,
                        {SharedMatrix("494_bus.mtx"), "-f", fixedPath, "-o", solutionPath, "-s",
                         "2"},
                        &errors),
              0)
      << errors;
    EXPECT_EQ(server.Run().Wait(30), 0);
    EXPECT_NE(errors.find("sent 494 equations"), std::string::npos) << errors;
    EXPECT_NE(errors.find("solve 2 answered"), std::string::npos) << errors;
    // ||b|| must start with a nonzero digit, which rules out a zero right-hand side and keeps the
    // division further down meaningful.
    for (const char* solve : {"1", "2"})
      EXPECT_TRUE(std::regex_search(
        errors, std::regex(std::string("matrix_client: solve ") + solve +
                           " status: valid, [0-9]+ steps, \\|\\|b-A\\*x\\|\\| = [0-9.e+-]+, "
                           "\\|\\|b\\|\\| = [1-9][0-9.e+-]+, backward error [0-9.e+-]+, "
                           "build [0-9.]+ s, solve [0-9.]+ s, peak memory [1-9][0-9]* bytes\n")))
        << errors;
    // One relative residual, the server's: its status line's ||b-A*x|| / ||b||; beside it the
    // client's own check, labelled as such.
    std::smatch status, answer;
    // The matches point into `errors`, so that string must stay unchanged while they are in use.
    // [^\n]* keeps the match within the status line of solve 2.
    ASSERT_TRUE(std::regex_search(
      errors, status,
      std::regex(R"(solve 2 status: [^\n]*\|\|b-A\*x\|\| = ([0-9.e+-]+), )"
                 R"(\|\|b\|\| = ([0-9.e+-]+))")))
      << errors;
    ASSERT_TRUE(std::regex_search(
      errors, answer,
      std::regex(R"(matrix_client: solve 2 answered in [0-9.]+ s, relative residual ([0-9.e+-]+) )"
                 R"(\(the server's \|\|b-A\*x\|\| / \|\|b\|\| of its status\)\n)")))
      << errors;
    const double reported = std::stod(status[1].str()) / std::stod(status[2].str());
    // The quotient is rebuilt from rounded printed numbers, so it is compared to one part in a
    // thousand; the tiny addend keeps the tolerance above zero if the reported residual is 0.
    EXPECT_NEAR(std::stod(answer[1].str()), reported, 1e-3 * reported + 1e-300) << errors;
    EXPECT_LT(std::stod(answer[1].str()), 1e-8) << errors;
    // Two solves give two mentions, so the line with the client's own check must not use these
    // words.
    EXPECT_EQ(Count(errors, "relative residual"), 2) << "one a solve: " << errors;
    EXPECT_TRUE(std::regex_search(
      errors, std::regex(R"(matrix_client: solve 2, check against the file's system: )"
                         R"(\|\|b - A x\|\| / \|\|b\|\| = [0-9.e+-]+ over the free equations )"
                         R"(\(b as given, the fixed equations at their values\)\n)")))
      << errors;
    std::vector<double> x = ReadArray(solutionPath);
    ASSERT_EQ(x.size(), 494u);
    // Exact comparison: 2.5 and -1 have exact binary forms, and a fixed equation must come back
    // unaltered through the server and the text file.
    EXPECT_EQ(x[2], 2.5);
    EXPECT_EQ(x[9], -1.0);
  }
}

// b = 0: the server's ||b|| is 0, so there is no relative residual to print; the line and the
// check say b = 0.
TEST(MatrixClient, ZeroRightHandSideHasNoRelativeResidual)
{
  Server server(std::map<std::string, std::string>{{"SOLVER_TYPE", "2"}});
  // The length must equal the 14 equations of LFAT5.mtx, or the client would refuse the file
  // before solving.
  std::string zeros = "%%MatrixMarket matrix array real general\n14 1\n";
  for (int i = 0; i < 14; ++i)
    zeros += "0\n";
  WriteFile(server.PipeDirectory() + "/b.mtx", zeros);
  std::string errors;
  ASSERT_EQ(RunClient(server,
                      {SharedMatrix("LFAT5.mtx"), "-b", server.PipeDirectory() + "/b.mtx", "-o",
                       server.PipeDirectory() + "/x.mtx"},
                      &errors),
            0)
    << errors;
  EXPECT_EQ(server.Run().Wait(30), 0);
  EXPECT_TRUE(std::regex_search(
    errors, std::regex(R"(matrix_client: solve 1 answered in [0-9.]+ s, b = 0 in the server's )"
                       R"(status \(\|\|b-A\*x\|\| = 0\.000e\+00\)\n)")))
    << errors;
  EXPECT_TRUE(Contains(errors, "matrix_client: solve 1, check against the file's system: ||b - A "
                               "x|| = 0.000e+00 over the free equations, where b = 0\n"))
    << errors;
  EXPECT_FALSE(Contains(errors, "relative residual")) << errors;
}

TEST(MatrixClient, RefusesBadInputWithAMessage)
{
  // One server serves the whole table: a refused run must leave it waiting, or the good run at the
  // end could not succeed.
  Server server;
  std::string directory = server.PipeDirectory();
  WriteFile(directory + "/fixed.txt", "30 1.0\n");
  WriteFile(directory + "/rect.mtx", "%%MatrixMarket matrix coordinate real general\n2 3 1\n1 1 1\n");
  // Declares 3 entries but holds 1, hence "ends after 1 of 3".
  WriteFile(directory + "/short.mtx", "%%MatrixMarket matrix coordinate real general\n2 2 3\n1 1 1\n");
  WriteFile(directory + "/b.mtx", "%%MatrixMarket matrix array real general\n3 1\n1\n2\n3\n");
  // 2000000000 still fits a 32-bit int, so the refusal must come from the memory check and not
  // from a number that fails to parse.
  WriteFile(directory + "/huge.mtx",
            "%%MatrixMarket matrix coordinate real general\n2000000000 2000000000 1\n1 1 1\n");
  struct Case
  {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
    {{SharedMatrix("can___24.mtx")}, "pattern matrix"},
    {{directory + "/missing.mtx"}, "cannot be read"},
    {{directory + "/rect.mtx"}, "not square"},
    {{directory + "/short.mtx"}, "ends after 1 of 3"},
    {{SharedMatrix("LFAT5.mtx"), "-f", directory + "/fixed.txt"}, "outside 1..14"},
    {{SharedMatrix("LFAT5.mtx"), "-b", directory + "/b.mtx"}, "needs 14 x 1"},
    {{directory + "/huge.mtx"}, "declares 2000000000 equations, more than the memory"},
    // Endless input without a line break.
    {{"/dev/zero"}, "/dev/zero: has a line longer than 65535 bytes"},
    {{SharedMatrix("LFAT5.mtx"), "-b", "/dev/zero"}, "/dev/zero: has a line longer than"},
    {{SharedMatrix("LFAT5.mtx"), "-f", "/dev/zero"}, "/dev/zero: has a line longer than"},
  };
  // The checks are EXPECTs, so one failing case does not hide the ones after it.
  for (auto& c : cases)
  {
    std::string errors;
    EXPECT_EQ(RunClient(server, c.arguments, &errors), 1) << c.message;
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
  }
  // The server saw no connection from the refused runs; a well-formed run still works.
  std::string errors;
  // The same pattern matrix that heads the table of refusals is accepted once --laplacian is
  // given.
  EXPECT_EQ(RunClient(server,
                      {SharedMatrix("can___24.mtx"), "--laplacian", "-o", directory + "/x.mtx"},
                      &errors),
            0)
    << errors;
  EXPECT_EQ(server.Run().Wait(30), 0);
}

// A solver that breaks down answers NaN: Jacobi on a matrix with a zero diagonal.
TEST(MatrixClient, AnswerThatIsNotFiniteIsAFailure)
{
  // Conjugate gradient on the swap matrix from b = e_1: p·A·p = 0 at the first step.
  Server server(std::map<std::string, std::string>{{"SOLVER_TYPE", "1"},
                                                   {"PRECONDITIONER_TYPE", "0"}});
  std::string directory = server.PipeDirectory();
  // With p = (1, 0) the product A·p is (0, 1), so p·A·p = 0 and the step length has a zero
  // divisor.
  WriteFile(directory + "/swap.mtx",
            "%%MatrixMarket matrix coordinate real general\n2 2 2\n1 2 1\n2 1 1\n");
  WriteFile(directory + "/b.mtx", "%%MatrixMarket matrix array real general\n2 1\n1\n0\n");
  std::string errors;
  EXPECT_EQ(RunClient(server,
                      {directory + "/swap.mtx", "-b", directory + "/b.mtx", "-o",
                       directory + "/x.mtx"},
                      &errors),
            1);
  // The solve counts as answered although its values are unusable: the failure is found in the
  // answer, not in the exchange with the server.
  EXPECT_NE(errors.find("solve 1 answered in"), std::string::npos) << errors;
  EXPECT_NE(errors.find("with 2 values that are not finite (NaN or infinite): the solver failed "
                        "on this system (see the server's log); no solution written"),
            std::string::npos)
    << errors;
  EXPECT_EQ(errors.find("relative residual"), std::string::npos) << errors;
  EXPECT_NE(errors.find("matrix_client: solve 1 status: breakdown, "), std::string::npos) << errors;
  // No file may appear, so that a caller cannot take NaN values for a result.
  EXPECT_FALSE(Exists(directory + "/x.mtx"));
  EXPECT_EQ(server.Run().Wait(30), 0) << "the client stops the server";
  EXPECT_NE(server.Run().Stdout().find("Solution: INVALID"), std::string::npos);
}

// A finite answer the server reports as not valid (conjugate gradient stopped at its step
// limit): the status line tells why, the solution is written, and the exit status is 1.
TEST(MatrixClient, FiniteAnswerReportedNotValidIsAFailure)
{
  // Five steps are too few for the 494 equations without a preconditioner, yet they leave finite
  // values, unlike the breakdown above.
  Server server(std::map<std::string, std::string>{
    {"SOLVER_TYPE", "1"}, {"PRECONDITIONER_TYPE", "0"}, {"SOLVER_MAX_STEPS", "5"}});
  std::string solutionPath = server.PipeDirectory() + "/x.mtx";
  std::string errors;
  EXPECT_EQ(RunClient(server, {SharedMatrix("494_bus.mtx"), "-o", solutionPath}, &errors), 1)
    << errors;
  EXPECT_EQ(server.Run().Wait(30), 0);
  EXPECT_NE(errors.find("matrix_client: solve 1 status: not converged, 5 steps, ||b-A*x|| = "),
            std::string::npos)
    << errors;
  EXPECT_NE(errors.find("relative residual"), std::string::npos) << errors;
  EXPECT_NE(errors.find("matrix_client: the server reports 1 of 1 solves as not valid (see the "
                        "status lines and its log); the solution of the last one is written to " +
                        solutionPath + "\n"),
            std::string::npos)
    << errors;
  // The solution must be there in full despite exit status 1, so the status alone does not tell
  // whether a file was written.
  EXPECT_EQ(ReadArray(solutionPath).size(), 494u);
}

TEST(MatrixClient, ReportsAMissingServer)
{
  TemporaryDirectory directory;
  // Started directly, because RunClient needs a Server whose pipes it can wait for. The variable
  // points the client at an empty directory.
  Process client(Program("matrix_client"), {SharedMatrix("LFAT5.mtx")},
                 {{"KESTROLIN_PIPE_DIR", directory.Path()}}, directory.Path());
  EXPECT_EQ(client.Wait(30), 1);
  EXPECT_NE(client.Stderr().find("is Kestrolin running?"), std::string::npos);
  // The failed run must not create this entry itself while looking for the server.
  EXPECT_FALSE(Exists(directory / "KestrolinData"));
}
