// The capture of a connection's command stream (KESTROLIN_CAPTURE_DIR) and matrix_client's
// --replay and --export of a capture, over real FIFOs: the file holds exactly the bytes sent,
// a replay gives the original answer and outcome, an export the same system; a client killed
// mid-stream leaves a partial file; a directory or limit that cannot be used leaves capture off.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <regex>
#include <sstream>

#include "DirectoryEntries.h"
#include "RunProgram.h"
#include "ServerProcess.h"

namespace
{
unsigned Mode(const std::string& path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

std::vector<double> ReadArray(const std::string& path)
{
  std::istringstream in(ReadFile(path));
  std::string line;
  std::getline(in, line);
  int rows = 0, columns = 0;
  in >> rows >> columns;
  std::vector<double> x(rows);
  for (double& value : x)
    in >> value;
  return x;
}

// The outcome lines of a server log ("Solution: valid", "Status: …" up to its times), in order.
std::vector<std::string> OutcomeLines(const std::string& log)
{
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line))
  {
    size_t at = line.find("Solution: ");
    if (at != std::string::npos)
      lines.push_back(line.substr(at));
    at = line.find("Status: ");
    if (at != std::string::npos)
      lines.push_back(line.substr(at, line.find(", build") - at));
  }
  return lines;
}

// The figures of the "relative residual …" lines of matrix_client's report, in order.
std::vector<std::string> RelativeResiduals(const std::string& errors)
{
  std::vector<std::string> figures;
  const std::regex figure("relative residual ([0-9.e+-]+)");
  for (auto at = std::sregex_iterator(errors.begin(), errors.end(), figure);
       at != std::sregex_iterator(); ++at)
    figures.push_back((*at)[1].str());
  return figures;
}

// The one capture file of a directory ("" when there is not exactly one).
std::string OnlyCapture(const std::string& directory)
{
  std::vector<std::string> names = Entries(directory);
  return names.size() == 1 ? directory + "/" + names[0] : "";
}

struct Session
{
  int client = -1, server = -1;
  std::string clientErrors, log;
};

// Starts a server with `env`, runs matrix_client with `arguments` against it, waits for both.
Session ClientAgainstServer(const std::map<std::string, std::string>& env,
                        const std::vector<std::string>& arguments)
{
  Server server(env);
  EXPECT_TRUE(server.WaitForPipes());
  Process client(Program("matrix_client"), arguments, server.ClientEnvironment(),
                 server.PipeDirectory());
  Session run;
  run.client = client.Wait(120);
  run.clientErrors = client.Stderr();
  run.server = server.Run().Wait(60);
  run.log = server.Run().Stdout();
  return run;
}

struct Solver
{
  const char* name;
  std::map<std::string, std::string> env;
  int clientStatus; // of the original run and of the replay
  int solves;       // a solve that does not converge starts the next from its answer
};

std::ostream& operator<<(std::ostream& out, const Solver& s)
{
  return out << s.name;
}

class CaptureReplay : public ::testing::TestWithParam<Solver>
{
};
}

// A matrix_client session is captured; its replay against a fresh server gives the same answer
// bytes, the same outcome lines and the same exit status; its export, sent by matrix_client's
// normal mode, the same answer.
TEST_P(CaptureReplay, ReplayAndExportReproduceTheSession)
{
  const Solver& solver = GetParam();
  TemporaryDirectory work;
  const std::string captures = work / "captures"; // created by the server
  WriteFile(work / "fixed.txt", "3 2.5\n10 -1\n");
  std::map<std::string, std::string> env = solver.env;
  env["KESTROLIN_CAPTURE_DIR"] = captures;
  const std::string solves = std::to_string(solver.solves);
  Session original = ClientAgainstServer(env, {SharedMatrix("494_bus.mtx"), "-f", work / "fixed.txt",
                                               "-s", solves, "-o", work / "x.mtx"});
  ASSERT_EQ(original.client, solver.clientStatus) << original.clientErrors << original.log;
  ASSERT_EQ(original.server, 0) << original.log;
  const std::string capture = OnlyCapture(captures);
  ASSERT_NE(capture, "");
  EXPECT_TRUE(std::regex_search(capture, std::regex("/capture-[0-9]{8}-[0-9]{6}-[0-9]+-1\\.kcap$")))
    << capture;
  EXPECT_EQ(Mode(captures), 0700u);
  EXPECT_EQ(Mode(capture), 0600u);
  EXPECT_NE(original.log.find("Capture: the data stream goes to " + capture), std::string::npos)
    << original.log;
  const std::vector<std::string> outcomes = OutcomeLines(original.log);
  ASSERT_EQ(outcomes.size(), 2u * solver.solves) << original.log;

  std::map<std::string, std::string> plain = solver.env;
  Session replay = ClientAgainstServer(plain, {"--replay", capture, "-o", work / "replayed.mtx"});
  EXPECT_EQ(replay.client, solver.clientStatus) << replay.clientErrors;
  EXPECT_EQ(replay.server, 0) << replay.log;
  EXPECT_EQ(ReadFile(work / "replayed.mtx"), ReadFile(work / "x.mtx"));
  EXPECT_EQ(OutcomeLines(replay.log), outcomes) << replay.log;
  EXPECT_NE(replay.clientErrors.find("solve " + solves + " answered"), std::string::npos)
    << replay.clientErrors;
  // The replay's lines are a normal run's: the server's relative residual, and its own check
  // against the capture's system.
  for (int solve = 1; solve <= solver.solves; ++solve)
  {
    const std::string at = "matrix_client: solve " + std::to_string(solve);
    EXPECT_LT(replay.clientErrors.find(at + " status: "),
              replay.clientErrors.find(at + " answered in "))
      << replay.clientErrors;
    EXPECT_NE(replay.clientErrors.find(at + ", check against the capture's system: ||b - A x|| / "
                                            "||b|| = "),
              std::string::npos)
      << replay.clientErrors;
  }
  EXPECT_EQ(RelativeResiduals(replay.clientErrors), RelativeResiduals(original.clientErrors));
  EXPECT_EQ(RelativeResiduals(replay.clientErrors).size(), static_cast<size_t>(solver.solves));
  EXPECT_EQ(replay.log.find("Capture"), std::string::npos) << "no capture without the variable";

  ProgramOutput exported = RunProgram(Program("matrix_client"),
                                      {"--export", capture, work / "system"}, {}, work.Path());
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_NE(exported.err.find("exported the system of solve " + solves + " of " + solves +
                              ": 494 equations, 1666 entries, 2 fixed"),
            std::string::npos)
    << exported.err;
  Session again = ClientAgainstServer(plain, {work / "system_A.mtx", "-b", work / "system_b.mtx", "-x",
                                          work / "system_x0.mtx", "-f", work / "system_fixed.mtx",
                                          "-o", work / "again.mtx"});
  EXPECT_EQ(again.client, solver.clientStatus) << again.clientErrors;
  std::vector<double> x = ReadArray(work / "x.mtx"), y = ReadArray(work / "again.mtx");
  ASSERT_EQ(y.size(), x.size());
  for (size_t i = 0; i < x.size(); ++i)
    EXPECT_NEAR(y[i], x[i], 1e-12 * (1 + std::fabs(x[i]))) << "equation " << i + 1;
  EXPECT_EQ(y[2], 2.5);
  EXPECT_EQ(y[9], -1.0);
}

INSTANTIATE_TEST_SUITE_P(
  Solvers, CaptureReplay,
  ::testing::Values(
    Solver{"ConjugateGradient", {{"SOLVER_TYPE", "1"}, {"SOLVER_TOLERANCE", "1e-10"}}, 0, 2},
    Solver{"Cholesky", {{"SOLVER_TYPE", "2"}}, 0, 2},
    Solver{"StepLimitReached",
           {{"SOLVER_TYPE", "1"}, {"SOLVER_TOLERANCE", "1e-14"}, {"SOLVER_MAX_STEPS", "3"}},
           1, 1}),
  [](const ::testing::TestParamInfo<Solver>& info) { return std::string(info.param.name); });

namespace
{
// A small system's commands in wire bytes: SetSize, the rows of [[4, 1, 0], [1, 3, 0], [0, 0, 2]]
// (row 2 unsorted), x0, fixed equation 3, BuildSolver, b, Solve, Status.
std::string SmallSession()
{
  std::string bytes;
  auto encoder = Wire::BufferEncoder(bytes);
  encoder.SetSize(3);
  const int32_t columns1[] = {1, 2}, columns2[] = {2, 1}, columns3[] = {3};
  const double values1[] = {4, 1}, values2[] = {3, 1}, values3[] = {2};
  encoder.SetRow(1, columns1, values1, 2);
  encoder.SetRow(2, columns2, values2, 2);
  encoder.SetRow(3, columns3, values3, 1);
  const double x0[] = {0, 0, 7};
  encoder.SetSolution(x0, 3);
  const unsigned char fixed[] = {0, 0, 1};
  encoder.SetFixedEquations(fixed, 3);
  encoder.BuildSolver();
  const double b[] = {1, 2, 0};
  encoder.SetRightHandSide(b, 3);
  encoder.Solve();
  encoder.Status();
  return bytes;
}

// Sends `bytes` to the server's pipes from a child process, which then dies by SIGKILL.
void SendAndDie(const Server& server, const std::string& bytes)
{
  pid_t child = fork();
  if (child == 0)
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    client.Raw(bytes.data(), bytes.size());
    client.Flush();
    kill(getpid(), SIGKILL);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}
}

// The file holds exactly the bytes the client wrote, Stop included.
TEST(Capture, HoldsTheExactBytesSent)
{
  TemporaryDirectory work;
  Server server(std::map<std::string, std::string>{{"SOLVER_TYPE", "5"},
                                                   {"KESTROLIN_CAPTURE_DIR", work / "captures"}});
  std::string sent = SmallSession();
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    client.Raw(sent.data(), sent.size());
    client.Flush();
    double answer[3];
    ASSERT_EQ(client.ReadResult(answer, sizeof answer), sizeof answer);
    EXPECT_DOUBLE_EQ(answer[2], 7.0);
    unsigned char record[Wire::statusRecordBytes];
    ASSERT_EQ(client.ReadResult(record, sizeof record), sizeof record);
    client.Stop();
    sent.push_back(static_cast<char>(Wire::Command::Stop));
  }
  ASSERT_EQ(server.Run().Wait(30), 0) << server.Run().Stdout();
  const std::string capture = OnlyCapture(work / "captures");
  ASSERT_NE(capture, "");
  EXPECT_EQ(ReadFile(capture), sent);
}

// A client killed inside a SetRow: the server fails as before, the capture keeps every byte that
// arrived, the export writes the rows before the cut and says where the file ends, and a replay
// ends the new session the same way.
TEST(Capture, KeepsTheStreamOfAClientKilledMidway)
{
  TemporaryDirectory work;
  const std::string whole = SmallSession();
  const size_t thirdRow = Wire::SetSizeBytes() + 2 * Wire::SetRowBytes(2);
  const std::string partial = whole.substr(0, thirdRow + 9 + 2); // inside row 3's column
  std::string log;
  {
    Server server(std::map<std::string, std::string>{{"SOLVER_TYPE", "5"},
                                                   {"KESTROLIN_CAPTURE_DIR", work / "captures"}});
    SendAndDie(server, partial);
    EXPECT_EQ(server.Run().Wait(30), 2);
    log = server.Run().Stdout();
  }
  const std::string failure =
    "[Error] SetRow: the data stream ended before the command was complete";
  EXPECT_NE(log.find(failure), std::string::npos) << log;
  const std::string capture = OnlyCapture(work / "captures");
  ASSERT_NE(capture, "");
  EXPECT_EQ(ReadFile(capture), partial);

  ProgramOutput exported = RunProgram(Program("matrix_client"),
                                      {"--export", capture, work / "cut"}, {}, work.Path());
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_NE(exported.err.find(capture + " is cut short: it ends inside SetRow (the command starts "
                                        "at byte " +
                              std::to_string(thirdRow) + ", the file has " +
                              std::to_string(partial.size()) + " bytes)"),
            std::string::npos)
    << exported.err;
  EXPECT_NE(exported.err.find("as the stream leaves it (it holds no Solve): 3 equations, 4 "
                              "entries, 0 fixed"),
            std::string::npos)
    << exported.err;
  EXPECT_EQ(ReadFile(work / "cut_A.mtx"), "%%MatrixMarket matrix coordinate real general\n"
                                          "3 3 4\n1 1 4\n1 2 1\n2 1 1\n2 2 3\n");
  EXPECT_EQ(ReadFile(work / "cut_b.mtx"), "%%MatrixMarket matrix array real general\n3 1\n0\n0\n0\n");

  Session replay = ClientAgainstServer({{"SOLVER_TYPE", "5"}}, {"--replay", capture});
  EXPECT_EQ(replay.client, 1);
  EXPECT_NE(replay.clientErrors.find("is cut short"), std::string::npos) << replay.clientErrors;
  EXPECT_EQ(replay.server, 2);
  EXPECT_NE(replay.log.find(failure), std::string::npos) << replay.log;
}

// At the limit the file keeps its first bytes and one line says so; the session goes on.
TEST(Capture, StopsAtTheLimit)
{
  TemporaryDirectory work;
  Session run = ClientAgainstServer({{"SOLVER_TYPE", "2"},
                                 {"KESTROLIN_CAPTURE_DIR", work / "captures"},
                                 {"KESTROLIN_CAPTURE_LIMIT", "1K"}},
                                {SharedMatrix("494_bus.mtx"), "-o", work / "x.mtx"});
  EXPECT_EQ(run.client, 0) << run.clientErrors;
  EXPECT_EQ(run.server, 0) << run.log;
  const std::string capture = OnlyCapture(work / "captures");
  ASSERT_NE(capture, "");
  EXPECT_EQ(ReadFile(capture).size(), 1024u);
  EXPECT_NE(run.log.find("Capture stopped at the limit of 1024 bytes (KESTROLIN_CAPTURE_LIMIT): " +
                         capture + " keeps the first 1024 bytes"),
            std::string::npos)
    << run.log;
  EXPECT_NE(run.log.find("Solution: valid"), std::string::npos);
  ProgramOutput exported = RunProgram(Program("matrix_client"),
                                      {"--export", capture, work / "cut"}, {}, work.Path());
  EXPECT_EQ(exported.status, 0);
  EXPECT_NE(exported.err.find("is cut short"), std::string::npos) << exported.err;
}

namespace
{
struct Refusal
{
  const char* name;
  // Makes the capture directory (or the limit) unusable; returns the server's extra environment.
  std::map<std::string, std::string> (*prepare)(const std::string& work);
  const char* warning;
};

std::ostream& operator<<(std::ostream& out, const Refusal& r)
{
  return out << r.name;
}

class CaptureRefusal : public ::testing::TestWithParam<Refusal>
{
};
}

// A capture that cannot be set up: one warning line, no file, and the session as without capture.
TEST_P(CaptureRefusal, WarnsAndServesWithoutCapture)
{
  TemporaryDirectory work;
  std::map<std::string, std::string> env = GetParam().prepare(work.Path());
  env["SOLVER_TYPE"] = "2";
  Session run = ClientAgainstServer(env, {SharedMatrix("494_bus.mtx"), "-o", work / "x.mtx"});
  EXPECT_EQ(run.client, 0) << run.clientErrors;
  EXPECT_EQ(run.server, 0) << run.log;
  EXPECT_NE(run.log.find(GetParam().warning), std::string::npos) << run.log;
  size_t warnings = 0;
  for (size_t at = run.log.find("[Warning]"); at != std::string::npos;
       at = run.log.find("[Warning]", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << run.log;
  EXPECT_EQ(run.log.find("Capture: "), std::string::npos);
  EXPECT_EQ(Entries(work / "captures"), std::vector<std::string>{"keep"});
}

INSTANTIATE_TEST_SUITE_P(
  Setups, CaptureRefusal,
  ::testing::Values(
    Refusal{"WorldWritable",
            [](const std::string& work) -> std::map<std::string, std::string> {
              mkdir((work + "/captures").c_str(), 0700);
              chmod((work + "/captures").c_str(), 0777);
              WriteFile(work + "/captures/keep", "");
              return {{"KESTROLIN_CAPTURE_DIR", work + "/captures"}};
            },
            "is refused: group or others have access (it must be mode 0700); the server goes on "
            "without capture"},
    Refusal{"SymbolicLink",
            [](const std::string& work) -> std::map<std::string, std::string> {
              mkdir((work + "/captures").c_str(), 0700);
              WriteFile(work + "/captures/keep", "");
              EXPECT_EQ(symlink((work + "/captures").c_str(), (work + "/link").c_str()), 0);
              return {{"KESTROLIN_CAPTURE_DIR", work + "/link"}};
            },
            "is refused: it is a symbolic link; the server goes on without capture"},
    Refusal{"MalformedLimit",
            [](const std::string& work) -> std::map<std::string, std::string> {
              mkdir((work + "/captures").c_str(), 0700);
              WriteFile(work + "/captures/keep", "");
              return {{"KESTROLIN_CAPTURE_DIR", work + "/captures"},
                      {"KESTROLIN_CAPTURE_LIMIT", "12X"}};
            },
            "[Warning] KESTROLIN_CAPTURE_LIMIT \"12X\" is refused"}),
  [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

namespace
{
struct End
{
  const char* name;
  std::string (*stream)(); // what the client sends before it dies
  const char* serverError; // the original server's and the replayed server's
  const char* exportText;  // what --export (and --replay) say about the end
};

std::ostream& operator<<(std::ostream& out, const End& e)
{
  return out << e.name;
}

class CaptureEnd : public ::testing::TestWithParam<End>
{
};
}

// Whether `log` ends with `error`; a client that dies right after its BuildSolver may be seen
// gone by the build before its stream's end is read, which then stands for that end.
bool EndsWith(const std::string& log, const std::string& error)
{
  return log.find(error) != std::string::npos ||
         (error == "[Error] The data stream ended without Stop" &&
          log.find("[Error] BuildSolver: the client has gone (nobody reads the result pipe)") !=
            std::string::npos);
}

// Captures that end otherwise than by Stop: the export and the replay name the end, and the
// replayed server ends with the original's error.
TEST_P(CaptureEnd, ExportAndReplayNameTheEnd)
{
  const End& end = GetParam();
  TemporaryDirectory work;
  const std::string sent = end.stream();
  {
    Server server(std::map<std::string, std::string>{{"SOLVER_TYPE", "5"},
                                                     {"KESTROLIN_CAPTURE_DIR", work / "captures"}});
    SendAndDie(server, sent);
    EXPECT_EQ(server.Run().Wait(30), 2);
    EXPECT_TRUE(EndsWith(server.Run().Stdout(), end.serverError)) << server.Run().Stdout();
  }
  const std::string capture = OnlyCapture(work / "captures");
  ASSERT_NE(capture, "");
  EXPECT_EQ(ReadFile(capture), sent);
  ProgramOutput exported = RunProgram(Program("matrix_client"),
                                      {"--export", capture, work / "system"}, {}, work.Path());
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_NE(exported.err.find(capture + end.exportText), std::string::npos) << exported.err;
  EXPECT_TRUE(Exists(work / "system_A.mtx"));

  Session replay = ClientAgainstServer({{"SOLVER_TYPE", "5"}}, {"--replay", capture});
  EXPECT_EQ(replay.client, 1);
  EXPECT_NE(replay.clientErrors.find(capture + end.exportText), std::string::npos)
    << replay.clientErrors;
  EXPECT_EQ(replay.server, 2);
  EXPECT_TRUE(EndsWith(replay.log, end.serverError)) << replay.log;
}

INSTANTIATE_TEST_SUITE_P(
  Ends, CaptureEnd,
  ::testing::Values(
    End{"BetweenCommands",
        [] {
          const std::string whole = SmallSession();
          return whole.substr(0, whole.size() - 2); // Solve and Status not sent
        },
        "[Error] The data stream ended without Stop",
        " ends after 147 bytes without Stop: the client ended mid-session"},
    End{"RefusedRow",
        [] {
          std::string bytes;
          auto encoder = Wire::BufferEncoder(bytes);
          encoder.SetSize(3);
          const int32_t columns[] = {1};
          const double values[] = {1};
          encoder.SetRow(5, columns, values, 1);
          return bytes;
        },
        "[Error] SetRow: the row index 5 is outside 1..3",
        ": the server refuses SetRow at byte 5 (the row index 5 is outside 1..3) and ends the "
        "session there"}),
  [](const ::testing::TestParamInfo<End>& info) { return std::string(info.param.name); });

namespace
{
struct EarlyEnd
{
  const char* name;
  std::string (*stream)();                // the capture, Stop left out
  std::map<std::string, std::string> env; // the replayed server's settings
  const char* serverError;                // its [Error] line
  const char* replayText;                 // what the replay says
};

std::ostream& operator<<(std::ostream& out, const EarlyEnd& e)
{
  return out << e.name;
}

class ReplayOfAFailingSession : public ::testing::TestWithParam<EarlyEnd>
{
};

// SmallSession's system without its BuildSolver.
std::string WithoutBuild()
{
  std::string bytes = SmallSession();
  bytes.erase(bytes.find(static_cast<char>(Wire::Command::BuildSolver),
                         bytes.size() - Wire::VectorCommandBytes(3) - 3),
              1);
  return bytes;
}
}

// A capture whose replay the server ends with an error: the server's answers stop, or it stops
// reading, before the stream's end. The replay says so and exits with 1, as a normal run would.
TEST_P(ReplayOfAFailingSession, ExitsWithOne)
{
  const EarlyEnd& end = GetParam();
  TemporaryDirectory work;
  std::string bytes = end.stream();
  bytes.push_back(static_cast<char>(Wire::Command::Stop));
  WriteFile(work / "capture.kcap", bytes);
  Session replay = ClientAgainstServer(end.env, {"--replay", work / "capture.kcap", "-o",
                                                 work / "x.mtx"});
  EXPECT_EQ(replay.client, 1) << replay.clientErrors;
  EXPECT_NE(replay.clientErrors.find(end.replayText), std::string::npos) << replay.clientErrors;
  EXPECT_EQ(replay.server, 2);
  EXPECT_NE(replay.log.find(end.serverError), std::string::npos) << replay.log;
}

INSTANTIATE_TEST_SUITE_P(
  Ends, ReplayOfAFailingSession,
  ::testing::Values(
    // The server closes its pipes before the answer the stream asks for.
    EarlyEnd{"NoAnswer", WithoutBuild, {{"SOLVER_TYPE", "5"}}, "[Error] Solve: there is no solver",
             "matrix_client: short answer from the server (solve 1)"},
    // Solve 1 is answered; a new system without a build is not.
    EarlyEnd{"AnswersStopEarly",
             [] {
               std::string bytes = SmallSession();
               auto encoder = Wire::BufferEncoder(bytes);
               encoder.SetSize(1);
               const int32_t column[] = {1};
               const double value[] = {1};
               encoder.SetRow(1, column, value, 1);
               encoder.Solve();
               encoder.Status();
               return bytes;
             },
             {{"SOLVER_TYPE", "5"}}, "[Error] Solve: the solver was built before the last SetSize",
             "matrix_client: short answer from the server (solve 2)"},
    // No answer asked for: the server fails at SetSize (its memory limit) and stops reading a
    // stream larger than the pipe and the replay's buffer hold.
    EarlyEnd{"StopsReading",
             [] {
               const int n = 2000, m = 200;
               std::string bytes;
               auto encoder = Wire::BufferEncoder(bytes);
               encoder.SetSize(n);
               std::vector<int32_t> columns(m);
               std::vector<double> values(m, 1.0);
               for (int k = 0; k < m; ++k)
                 columns[k] = k + 1;
               for (int row = 1; row <= n; ++row)
                 encoder.SetRow(row, columns.data(), values.data(), m);
               encoder.BuildSolver();
               return bytes;
             },
             {{"SOLVER_TYPE", "5"}, {"KESTROLIN_MEMORY_LIMIT", "20K"}},
             "[Error] SetSize: out of memory", "matrix_client: the server closed "}),
  [](const ::testing::TestParamInfo<EarlyEnd>& info) { return std::string(info.param.name); });

// A captured Configure is replayed and its answer read: the replayed session builds with the
// settings the client chose (LU here, on a server of Cholesky), and a refused one is reported.
TEST(Replay, TakesTheCapturedSettings)
{
  TemporaryDirectory work;
  for (const bool refused : {false, true})
  {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    std::string bytes;
    auto encoder = Wire::BufferEncoder(bytes);
    const std::string settings = refused ? "SOLVER_TYPE=lux" : "SOLVER_TYPE=lu";
    encoder.Configure(settings.data(), settings.size());
    bytes += SmallSession();
    bytes.push_back(static_cast<char>(Wire::Command::Stop));
    WriteFile(work / "capture.kcap", bytes);
    Session replay = ClientAgainstServer({{"SOLVER_TYPE", "cholesky"}},
                                         {"--replay", work / "capture.kcap", "-o", work / "x.mtx"});
    EXPECT_EQ(replay.server, 0) << replay.log;
    EXPECT_EQ(replay.client, 0) << replay.clientErrors; // the unsorted row 2 is mirrored: valid
    EXPECT_EQ(replay.log.find("-Type:              LU decomposition (lu)") != std::string::npos,
              !refused)
      << replay.log;
    EXPECT_EQ(replay.clientErrors.find("matrix_client: the server refused the captured settings: "
                                       "SOLVER_TYPE is \"lux\"") != std::string::npos,
              refused)
      << replay.clientErrors;
  }
}
