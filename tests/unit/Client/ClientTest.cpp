// The client library against a fake server: the bytes it writes, the answers, status records and
// reasons it reads, and its failures (no server, a server that ends, stays silent or lets its
// answer trickle in); the waits and the compressed rows it refuses.

#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "Client/Client.h"
#include "Client/kestrolin.h"
#include "CommandStream.h"
#include "FakeServer.h"
#include "FifoEnd.h"
#include "Process.h"
#include "TextChecks.h"
#include "Wire/Status.h"

namespace
{
// The 3×3 system of every stream test, with its fixed equation.
//   [ 4 -1  0 ]
//   [-1  4 -1 ]      equation 3 fixed at 2
//   [ 0 -1  4 ]
const std::vector<std::vector<int>> rowColumns = {{1, 2}, {1, 2, 3}, {2, 3}};
const std::vector<std::vector<double>> rowValues = {{4, -1}, {-1, 4, -1}, {-1, 4}};

// The bytes that the calls SetSystem, SetFixed and Build must produce together. Rows and columns
// count from 1 on the wire whatever base the caller used, and a row's columns ascend. The fixed
// equations come before the solution vector, which carries the fixed value 2 at equation 3 and 0
// for the free equations.
std::string ExpectedStream()
{
  CommandStream stream;
  stream.SetSize(3);
  for (int i = 0; i < 3; ++i)
    stream.SetRow(i + 1, rowColumns[i], rowValues[i]);
  stream.SetFixedEquations({false, false, true}).SetSolution({0, 0, 2}).BuildSolver();
  return stream.Bytes();
}

// The first command of every session: framed answers.
std::string Messages()
{
  return CommandStream().Command(Wire::Command::Messages).Bytes();
}

// One way to hand the client the matrix above. The cases must all describe that same matrix, since
// they are compared with one expected stream. Other tests use sendCases[0] as their standard
// system, so the first case must stay a valid one of three equations.
struct SendCase
{
  const char* name;
  std::function<void(Client&)> send;
};

const SendCase sendCases[] = {
  {"CSR 0-based",
   [](Client& client) {
     // Row i has the entries starts[i] up to but not including starts[i + 1]: the middle row has
     // entries 2 to 4, with columns 0, 1, 2 and values -1, 4, -1.
     const int starts[] = {0, 2, 5, 7}, columns[] = {0, 1, 0, 1, 2, 1, 2};
     const double values[] = {4, -1, -1, 4, -1, -1, 4};
     client.SetSystem(3, starts, columns, values, 0);
   }},
  {"CSR 1-based, unsorted rows, a duplicate split in two",
   [](Client& client) {
     // With base 1 the starts count from 1 too. Row 2 runs from start 3 to before 7, array
     // positions 2 to 5: (3, -1), (2, 3), (1, -1), (2, 1). Sorted by column, with 3 + 1 added up
     // in column 2, it becomes -1, 4, -1.
     const int starts[] = {1, 3, 7, 9}, columns[] = {2, 1, 3, 2, 1, 2, 3, 2};
     const double values[] = {-1, 4, -1, 3, -1, 1, 4, -1};
     client.SetSystem(3, starts, columns, values, 1);
   }},
  {"triplets 1-based in any order, duplicates summed",
   [](Client& client) {
     // Entry (2, 2) comes twice, as 1 and as 3, and must reach the server as a single 4.
     client.SetSystem(3,
                      {{3, 3, 4}, {2, 2, 1}, {1, 1, 4}, {2, 3, -1}, {2, 1, -1}, {1, 2, -1},
                       {3, 2, -1}, {2, 2, 3}},
                      1);
   }},
  {"triplets 0-based",
   [](Client& client) {
     client.SetSystem(3,
                      {{0, 0, 4}, {0, 1, -1}, {1, 0, -1}, {1, 1, 4}, {1, 2, -1}, {2, 1, -1},
                       {2, 2, 4}},
                      0);
   }},
};
}

TEST(Client, WritesTheCommandStreamOfTheSystem)
{
  for (const SendCase& sendCase : sendCases)
  {
    SCOPED_TRACE(sendCase.name);
    // A new server and client for each case, so that the bytes received are those of one session
    // from its first command on.
    FakeServer server;
    Client client(server.Options());
    sendCase.send(client);
    client.SetFixed(std::vector<bool>{false, false, true}, std::vector<double>{0, 0, 2});
    client.Build();
    EXPECT_EQ(server.Received(), Messages() + ExpectedStream());
  }
}

// The stream of a whole session is the one in tests/data/streams, which the Python client's test
// reads too: both clients write the same bytes for the same calls, this one after the Messages
// command it starts every session with.
TEST(Client, ASessionWritesTheSharedStreamFixture)
{
  std::ifstream file(std::string(KESTROLIN_TEST_DATA_DIR) +
                     "/streams/three-equations-one-fixed.hex");
  std::string hex;
  std::getline(file, hex);
  std::string fixture;
  // Two hex digits make one byte, so "ff" becomes 255. The bound at + 1 < size leaves out a single
  // digit at the end, which substr would otherwise turn into a byte of its own.
  for (size_t at = 0; at + 1 < hex.size(); at += 2)
    fixture.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
  // The fixture is checked against CommandStream first, so a wrong fixture file shows here and a
  // wrong client in the comparison at the end.
  EXPECT_EQ(fixture, ExpectedStream() + CommandStream()
                                          .SetRightHandSide({3, 0, 11})
                                          .Solve()
                                          .Command(Wire::Command::Status)
                                          .Stop()
                                          .Bytes());
  FakeServer server;
  Client client(server.Options());
  sendCases[0].send(client);
  client.SetFixed(std::vector<bool>{false, false, true}, std::vector<double>{0, 0, 2});
  client.Build();
  server.OpenResult();
  Wire::Status valid;
  valid.outcome = Wire::Outcome::Valid;
  // The answers are handed over before Solve is called, so one thread can play both sides. Their
  // order must be the order in which the client reads: the solution, then the status record.
  server.Answer({1, 1, 2});
  server.AnswerStatus(valid);
  client.Solve({3, 0, 11});
  client.Stop();
  EXPECT_EQ(server.Received(), Messages() + fixture);
}

TEST(Client, SolveSendsTheRightHandSideAsksForTheStatusAndReadsBoth)
{
  FakeServer server;
  Client client(server.Options());
  sendCases[0].send(client);
  client.Build();
  // Received returns the bytes that came since its last call. Calling it here discards the system
  // and the build, so the comparison below sees the commands of Solve alone.
  server.Received();
  server.OpenResult();
  Wire::Status answered;
  answered.outcome = Wire::Outcome::Valid;
  answered.residualNorm = 1e-14;
  answered.buildSeconds = 0.25;
  // This number does not fit in 32 bits, so a field read or stored too narrow would show.
  answered.peakMemory = 123456789012ull;
  server.Answer({1, 2, 3});
  server.AnswerStatus(answered);
  std::vector<double> x = client.Solve({3, 0, 11});
  EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(client.LastStatus().outcome, Wire::Outcome::Valid);
  EXPECT_EQ(client.LastStatus().buildSeconds, 0.25);
  EXPECT_EQ(client.LastStatus().peakMemory, 123456789012ull);
  CommandStream expected;
  expected.SetRightHandSide({3, 0, 11}).Solve().Command(Wire::Command::Status);
  EXPECT_EQ(server.Received(), expected.Bytes());
  client.Stop();
  EXPECT_EQ(server.Received(), CommandStream().Stop().Bytes());
}

TEST(Client, WithoutTheStatusRequestSolveSendsOnlyTheSolve)
{
  FakeServer server;
  // With false the session asks for no status after a solve. No record is queued here, so a client
  // that waited for one would run into its time-out, and LastStatus keeps the outcome NoSolve.
  Client client(server.Options(false));
  sendCases[0].send(client);
  client.Build();
  server.Received();
  server.OpenResult();
  server.Answer({1, 2, 3});
  EXPECT_EQ(client.Solve({3, 0, 11}), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(client.LastStatus().outcome, Wire::Outcome::NoSolve);
  EXPECT_EQ(server.Received(), CommandStream().SetRightHandSide({3, 0, 11}).Solve().Bytes());
}

// An outcome other than Valid raises InvalidSolution from a plain Solve, while Solve with true as
// its third argument returns the status instead. Both ask the server for its reason right after
// the status, write the solution and leave the session usable.
TEST(Client, AnInvalidOutcomeRaisesInvalidSolutionUnlessAccepted)
{
  for (Wire::Outcome outcome : {Wire::Outcome::NotConverged, Wire::Outcome::Breakdown,
                                Wire::Outcome::Inaccurate, Wire::Outcome::Refused})
  {
    SCOPED_TRACE(Wire::OutcomeName(outcome));
    FakeServer server;
    Client client(server.Options());
    sendCases[0].send(client);
    client.Build();
    server.OpenResult();
    Wire::Status answered;
    answered.outcome = outcome;
    answered.steps = 7;
    const std::string notes = std::string("[Warning] notes of the ") +
                              Wire::OutcomeName(outcome) + " solve\n[Error] and a second line\n";
    // Answers for two solves are queued, each as solution, status and reason. The first reason has
    // the notes and the second is empty, which shows that LastReason is replaced by each solve and
    // does not keep the old text.
    for (int solve = 0; solve < 2; ++solve)
    {
      server.Answer({1, 2, 3});
      server.AnswerStatus(answered);
      server.AnswerText(solve == 0 ? notes : "");
    }
    server.Received();
    double b[3] = {1, 1, 1}, x[3] = {0, 0, 0};
    try
    {
      client.Solve(b, x);
      ADD_FAILURE() << "no InvalidSolution";
    }
    catch (const InvalidSolution& error)
    {
      EXPECT_EQ(error.status.outcome, outcome);
      EXPECT_EQ(error.status.steps, 7);
      EXPECT_EQ(error.reason, notes);
      const std::string message = error.what();
      EXPECT_TRUE(Contains(message, Wire::OutcomeName(outcome))) << message;
      // The message leaves out the last newline of the notes, while error.reason and LastReason
      // keep the text exactly as it was sent.
      EXPECT_TRUE(Contains(message, "; the server notes:\n" + notes.substr(0, notes.size() - 1)))
        << message;
    }
    EXPECT_EQ(client.LastReason(), notes);
    EXPECT_EQ(x[2], 3); // the solution is written all the same
    EXPECT_EQ(client.Solve(b, x, true).outcome, outcome);
    EXPECT_EQ(client.LastReason(), "");
    // An invalid solution is a complete answer, so the session stays in step and goes on, unlike
    // after a time-out.
    EXPECT_TRUE(client.Connected());
    const std::string solve =
      CommandStream().SetRightHandSide({1, 1, 1}).Solve().Command(Wire::Command::Status)
        .Command(Wire::Command::Reason).Bytes();
    EXPECT_EQ(server.Received(), solve + solve) << "the reason asked after each invalid solve";
  }
}

// A valid solve asks for no reason; Reason() asks whatever the outcome.
TEST(Client, AValidSolveAsksNoReasonAndReasonAsksAlways)
{
  FakeServer server;
  Client client(server.Options());
  sendCases[0].send(client);
  client.Build();
  server.OpenResult();
  Wire::Status valid;
  valid.outcome = Wire::Outcome::Valid;
  server.Answer({1, 2, 3});
  server.AnswerStatus(valid);
  // The text waits in the result pipe while the valid solve runs. Had Solve asked for a reason, it
  // would have taken this text and LastReason would not be empty; it stays there until Reason()
  // reads it.
  server.AnswerText("[Warning] perturbed pivots\n");
  server.Received();
  client.Solve({1, 1, 1});
  EXPECT_EQ(client.LastReason(), "");
  EXPECT_EQ(server.Received(),
            CommandStream().SetRightHandSide({1, 1, 1}).Solve().Command(Wire::Command::Status).Bytes());
  EXPECT_EQ(client.Reason(), "[Warning] perturbed pivots\n");
  EXPECT_EQ(server.Received(), CommandStream().Command(Wire::Command::Reason).Bytes());
}

TEST(Client, AStatusRecordOfAnotherVersionIsAnError)
{
  FakeServer server;
  Client client(server.Options());
  sendCases[0].send(client);
  client.Build();
  server.OpenResult();
  server.Answer({1, 2, 3});
  // The first byte is 2 and the others are 0, which the client must report as version 2. The
  // record has its full length and a proper frame in front, so the version is the only thing to
  // object to.
  unsigned char record[Wire::statusRecordBytes] = {2};
  server.Frame(Wire::answerFollows);
  ASSERT_TRUE(server.result.Write(record, sizeof record));
  try
  {
    client.Solve({1, 1, 1});
    ADD_FAILURE() << "no error";
  }
  catch (const ClientError& error)
  {
    EXPECT_NE(std::string(error.what()).find("a status record of version 2"), std::string::npos)
      << error.what();
  }
}

TEST(Client, RefusesEntriesOutsideTheSystemBeforeSendingAnything)
{
  FakeServer server;
  Client client(server.Options());
  // Column 2 with base 0 is the third column of a system of two. The later calls try a decreasing
  // row start, row and column 0 with base 1, column 3 of 2, an index base of 2 and a negative
  // size.
  const int starts[] = {0, 1, 2}, columns[] = {0, 2};
  const double values[] = {1, 1};
  EXPECT_THROW(client.SetSystem(2, starts, columns, values, 0), ClientError);
  const int decreasing[] = {0, 2, 1};
  EXPECT_THROW(client.SetSystem(2, decreasing, columns, values, 0), ClientError);
  EXPECT_THROW(client.SetSystem(2, {{0, 0, 1.0}}, 1), ClientError);
  EXPECT_THROW(client.SetSystem(2, {{1, 3, 1.0}}, 1), ClientError);
  EXPECT_THROW(client.SetSystem(2, {{1, 1, 1.0}}, 2), ClientError);
  EXPECT_THROW(client.SetSystem(-1, {}, 1), ClientError);
  // Not even the Messages command has arrived, although the client is connected: it reaches the
  // server together with the first commands that are sent.
  EXPECT_EQ(server.Received(), "");
}

// Row starts that would overflow or index outside the caller's arrays, and indices at the ends of
// the int range: each refused with its reason before anything is sent or computed from it.
TEST(Client, RefusesBadRowStartsAndIndicesBeforeAnyArithmetic)
{
  const int min = INT_MIN, max = INT_MAX;
  // The starts must be checked one by one before any is subtracted. For {INT_MIN, INT_MAX} the
  // entry count INT_MAX - INT_MIN does not fit in an int. For {0, INT_MAX, 0} the total, 0 - 0,
  // looks harmless, but the first row would run far past the four entries given. Rows in the
  // messages count from 0.
  struct Case
  {
    const char* name;
    int n;
    std::vector<int> starts;
    int base;
    const char* message;
  } cases[] = {
    {"INT_MIN, INT_MAX, 0", 2, {min, max, 0}, 0, "the row starts begin at -2147483648, below"},
    {"INT_MIN, INT_MAX", 1, {min, max}, 1, "the row starts begin at -2147483648, below"},
    {"a negative first start", 2, {-1, 0, 1}, 0, "begin at -1, below the index base 0"},
    {"0 with base 1", 1, {0, 1}, 1, "begin at 0, below the index base 1"},
    {"a decrease", 2, {0, 2, 1}, 0, "the row starts decrease at row 1 (2, then 1)"},
    {"INT_MAX, then 0", 2, {0, max, 0}, 0, "decrease at row 1 (2147483647, then 0)"},
  };
  FakeServer server;
  Client client(server.Options());
  const int columns[] = {0, 1, 0, 1};
  const double values[] = {1, 1, 1, 1};
  for (const Case& c : cases)
  {
    try
    {
      client.SetSystem(c.n, c.starts.data(), columns, values, c.base);
      ADD_FAILURE() << c.name << ": accepted";
    }
    catch (const ClientError& error)
    {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
        << c.name << ": " << error.what();
    }
  }
  // Indices at the ends of the int range, which index - base would overflow.
  const int starts[] = {1, 2}, lowest[] = {min}, highest[] = {max};
  EXPECT_THROW(client.SetSystem(1, starts, lowest, values, 1), ClientError);
  EXPECT_THROW(client.SetSystem(1, starts, highest, values, 1), ClientError);
  EXPECT_THROW(client.SetSystem(1, {{min, 1, 1.0}}, 1), ClientError);
  EXPECT_THROW(client.SetSystem(1, {{1, min, 1.0}}, 1), ClientError);
  EXPECT_THROW(client.SetSystem(1, {{max, 1, 1.0}}, 1), ClientError);
  // No equations: the start is not read as an entry count.
  const int empty[] = {min};
  // With n = 0 the start INT_MIN and the null arrays are accepted. The build that follows also
  // shows that the refusals above left the client usable and nothing of their systems behind.
  client.SetSystem(0, empty, nullptr, nullptr, 0);
  client.Build();
  EXPECT_EQ(server.Received(), Messages() + CommandStream().SetSize(0).BuildSolver().Bytes())
    << "nothing of the refused systems";
}

// Waits and time-outs that are not finite, negative or beyond 10⁶ seconds are refused where they
// are set, so no wait turns into an endless or undefined one.
TEST(Client, RefusesWaitsThatAreNotFiniteOrBeyondTheLongest)
{
  const double infinity = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The limits are not alike: a wait of 0 is accepted but a time-out of 0 is not, and 1e6 itself
  // is allowed for both. NaN needs care, since it compares false with every number: a test such as
  // wait < 0 || wait > 1e6 would let it pass.
  struct Case
  {
    double wait, timeout;
    bool accepted;
  } cases[] = {
    {2, infinity, false}, {infinity, 60, false}, {nan, 60, false},   {2, nan, false},
    {-1, 60, false},      {2, 0, false},         {2, -infinity, false}, {1e6 + 1, 60, false},
    {2, 1e300, false},    {0, 1e6, true},        {1e6, 1e-3, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::to_string(c.wait) + " and " + std::to_string(c.timeout));
    // The same values go through the C functions first and then through ConnectOptions, as both
    // ways in must refuse them with the same words.
    kestrolin_client* handle = kestrolin_create();
    const int code = kestrolin_set_waits(handle, c.wait, c.timeout);
    EXPECT_EQ(code, c.accepted ? KESTROLIN_OK : KESTROLIN_ERROR);
    if (!c.accepted)
    {
      EXPECT_NE(std::string(kestrolin_last_error(handle))
                  .find("the wait must be 0 to 1e+06 seconds and the time-out above 0 and at "
                        "most 1e+06 seconds"),
                std::string::npos)
        << kestrolin_last_error(handle);
    }
    kestrolin_destroy(handle);
    TemporaryDirectory directory;
    ConnectOptions options;
    options.pipeDirectory = directory.Path();
    options.wait = c.wait;
    options.timeout = c.timeout;
    // Accepted values are not tried here: there is no server in the directory, so a wait of 1e6
    // seconds would really be waited out.
    if (!c.accepted)
    {
      try
      {
        Client client(options);
        ADD_FAILURE() << "connected";
      }
      catch (const ServerNotRunning&)
      {
        // This exception would mean that the client went looking for a server with the refused
        // wait, instead of refusing it first.
        ADD_FAILURE() << "the wait was used";
      }
      catch (const ClientError& error)
      {
        EXPECT_NE(std::string(error.what()).find("the wait must be"), std::string::npos);
      }
    }
  }
}

namespace
{
// Writes one byte of the answer every `pause` seconds until the client has gone or `stop` is set.
struct Trickle
{
  // SIGPIPE is ignored because the client closes its end while the thread is still writing; the
  // write then fails and ends the loop, where the signal would end the whole test program. The
  // setting stays for the rest of the process.
  Trickle(FakeServer& server, double pause)
  {
    signal(SIGPIPE, SIG_IGN);
    server.OpenResult();
    writer = std::thread([&server, pause, this] {
      const char byte = 0;
      while (!stop && server.result.Write(&byte, 1))
        usleep(static_cast<useconds_t>(pause * 1e6));
    });
  }
  ~Trickle()
  {
    // The flag is set before the join, or the thread could go on writing for as long as the client
    // keeps the pipe open. The thread uses the server by reference, so a Trickle must be destroyed
    // before its server.
    stop = true;
    writer.join();
  }
  std::atomic<bool> stop{false};
  std::thread writer;
};
}

// The time-out is a deadline for the whole answer: a server that sends a byte every 0.8 s does not
// keep a client of 2 s waiting for more than about 2 s (it used to restart on every byte).
TEST(Client, AnAnswerThatTricklesInEndsAtTheDeadline)
{
  FakeServer server;
  ConnectOptions options = server.Options();
  options.timeout = 2;
  Client client(options);
  sendCases[0].send(client);
  client.Build();
  // Declared after the server and the client, so it is destroyed first and its thread ends while
  // both still exist.
  Trickle trickle(server, 0.8);
  const double start = Now();
  EXPECT_THROW(client.Solve({1, 1, 1}), Timeout);
  const double waited = Now() - start;
  // The lower bound shows that the client used its whole 2 s. The upper one leaves room for one
  // more pause of 0.8 s and a slow machine, but not for a time-out that starts again with each
  // byte.
  EXPECT_GE(waited, 2.0);
  EXPECT_LT(waited, 3.5);
  // The session is given up after a time-out: the rest of a late answer would otherwise be read as
  // the start of the next one.
  EXPECT_FALSE(client.Connected());
}

TEST(ClientC, AnAnswerThatTricklesInEndsAtTheDeadline)
{
  FakeServer server;
  kestrolin_client* client = kestrolin_create();
  ASSERT_EQ(kestrolin_set_pipes(client, server.directory.Path().c_str(), "", ""), KESTROLIN_OK);
  // The first number is the wait for a server, the second the time-out of an answer, which the
  // error message below repeats as "within 2 s".
  ASSERT_EQ(kestrolin_set_waits(client, 5, 2), KESTROLIN_OK);
  ASSERT_EQ(kestrolin_connect(client), KESTROLIN_OK) << kestrolin_last_error(client);
  const int starts[] = {0, 1}, columns[] = {0};
  const double values[] = {2}, b[] = {1};
  double x[1];
  ASSERT_EQ(kestrolin_set_system(client, 1, starts, columns, values, 0), KESTROLIN_OK);
  ASSERT_EQ(kestrolin_build(client), KESTROLIN_OK);
  Trickle trickle(server, 0.8);
  const double start = Now();
  EXPECT_EQ(kestrolin_solve(client, b, x), KESTROLIN_TIMEOUT);
  const double waited = Now() - start;
  EXPECT_GE(waited, 2.0);
  EXPECT_LT(waited, 3.5);
  EXPECT_NE(std::string(kestrolin_last_error(client)).find("no solution from the server within 2 s"),
            std::string::npos)
    << kestrolin_last_error(client);
  kestrolin_destroy(client);
}

TEST(Client, NoServerIsServerNotRunningWithinTheWaitAndCreatesNothing)
{
  TemporaryDirectory directory;
  ConnectOptions options;
  options.pipeDirectory = directory.Path();
  options.wait = 0.3;
  const double start = Now();
  try
  {
    Client client(options);
    ADD_FAILURE() << "connected to nothing";
  }
  catch (const ServerNotRunning& error)
  {
    // The wait is 0.3 s; the bound of 5 s is generous so that a loaded machine doesn't fail the
    // test, yet still catches a wait without end.
    EXPECT_LT(Now() - start, 5.0);
    const std::string message = error.what();
    EXPECT_NE(message.find("no server pipe at " + directory.Path() + "/KestrolinData within 0.3 s"),
              std::string::npos)
      << message;
    EXPECT_NE(message.find("is Kestrolin running"), std::string::npos) << message;
  }
  EXPECT_FALSE(Exists(directory / "KestrolinData"));
  EXPECT_FALSE(Exists(directory / "KestrolinResult"));

  // A FIFO left behind that nobody reads.
  ASSERT_EQ(mkfifo((directory / "KestrolinData").c_str(), 0600), 0);
  // The path now exists, so the client gets past the first check. A plain blocking open for
  // writing would wait here until a reader came, so the wait must bound this step as well, and the
  // message differs from that of a missing pipe.
  try
  {
    Client client(options);
    ADD_FAILURE() << "connected to a FIFO nobody reads";
  }
  catch (const ServerNotRunning& error)
  {
    EXPECT_NE(std::string(error.what()).find("nobody reads the data pipe"), std::string::npos)
      << error.what();
  }
}

TEST(Client, AServerThatEndsIsServerGoneAndOneThatStaysSilentATimeout)
{
  {
    FakeServer server;
    Client client(server.Options());
    server.data.Close(); // the server has gone: the next write meets a closed pipe
    // Handing over the system raises nothing even though the reading end is closed; the failure
    // must come out of Build. After it the session counts as not connected, so a second Build is
    // refused with a ClientError.
    sendCases[0].send(client);
    EXPECT_THROW(client.Build(), ServerGone);
    EXPECT_FALSE(client.Connected());
    EXPECT_THROW(client.Build(), ClientError);
  }
  {
    FakeServer server;
    ConnectOptions options = server.Options();
    options.timeout = 0.3;
    Client client(options);
    sendCases[0].send(client);
    client.Build();
    server.OpenResult();
    // One value of the three expected: a part of an answer must not be taken for a solution, and
    // its arrival must not keep the client from timing out.
    server.Answer({1}); // a part of the answer, then silence
    EXPECT_THROW(client.Solve({1, 1, 1}), Timeout);
    EXPECT_FALSE(client.Connected());
  }
}

TEST(Client, TheDestructorStopsAConnectedSession)
{
  FakeServer server;
  {
    // The inner scope ends the client before the bytes are read, so that the Stop seen below can
    // only come from the destructor. The pipe must then be at its end, which shows that the client
    // closed it too.
    Client client(server.Options());
  }
  EXPECT_EQ(server.Received(), Messages() + CommandStream().Stop().Bytes());
  EXPECT_TRUE(server.data.AtEnd(5));
}

TEST(ClientC, CodesAndMessages)
{
  TemporaryDirectory directory;
  kestrolin_client* client = kestrolin_create();
  ASSERT_NE(client, nullptr);
  // A call made too early returns an error code with a text that says what to call first; nothing
  // is thrown through the C interface.
  EXPECT_EQ(kestrolin_build(client), KESTROLIN_ERROR);
  EXPECT_STREQ(kestrolin_last_error(client), "not connected: call kestrolin_connect first");
  EXPECT_EQ(kestrolin_set_waits(client, -1, 1), KESTROLIN_ERROR);
  EXPECT_EQ(kestrolin_set_pipes(client, directory.Path().c_str(), nullptr, nullptr), KESTROLIN_OK);
  EXPECT_EQ(kestrolin_set_waits(client, 0.2, 1), KESTROLIN_OK);
  // A call that succeeds clears the message of an earlier failure, here that of the refused wait
  // of -1.
  EXPECT_STREQ(kestrolin_last_error(client), "");
  EXPECT_EQ(kestrolin_connect(client), KESTROLIN_SERVER_NOT_RUNNING);
  EXPECT_NE(std::string(kestrolin_last_error(client)).find("is Kestrolin running"),
            std::string::npos);
  kestrolin_destroy(client);
  // Destroying a null handle must do nothing, as free does.
  kestrolin_destroy(nullptr);
}

TEST(ClientC, WritesTheSameStreamAsTheCppClient)
{
  FakeServer server;
  kestrolin_client* client = kestrolin_create();
  ASSERT_EQ(kestrolin_set_pipes(client, server.directory.Path().c_str(), "", ""), KESTROLIN_OK);
  ASSERT_EQ(kestrolin_connect(client), KESTROLIN_OK) << kestrolin_last_error(client);
  const int starts[] = {0, 2, 5, 7}, columns[] = {0, 1, 0, 1, 2, 1, 2};
  const double values[] = {4, -1, -1, 4, -1, -1, 4}, fixedValues[] = {0, 0, 2};
  // One byte for each equation, where 1 marks a fixed one; the values of the equations that are
  // not fixed are 0 here, as in the expected stream.
  const unsigned char fixed[] = {0, 0, 1};
  EXPECT_EQ(kestrolin_set_system(client, 3, starts, columns, values, 0), KESTROLIN_OK);
  EXPECT_EQ(kestrolin_set_fixed(client, fixed, fixedValues), KESTROLIN_OK);
  EXPECT_EQ(kestrolin_build(client), KESTROLIN_OK);
  EXPECT_EQ(server.Received(), Messages() + ExpectedStream());

  server.OpenResult();
  Wire::Status answered;
  answered.outcome = Wire::Outcome::Inaccurate;
  answered.backwardError = 0.5;
  server.Answer({1, 2, 3});
  server.AnswerStatus(answered);
  server.AnswerText("[Warning] a pivot\n");
  const double b[] = {1, 1, 1};
  double x[3] = {0, 0, 0};
  // Before the first solve the reason is an empty string and not a null pointer, so a C caller can
  // print it without a check.
  EXPECT_STREQ(kestrolin_last_reason(client), "");
  // The code reports the invalid outcome, yet x has been filled and the status and the reason can
  // be read afterwards, so a C caller may still decide to use the solution.
  EXPECT_EQ(kestrolin_solve(client, b, x), KESTROLIN_INVALID_SOLUTION);
  EXPECT_NE(std::string(kestrolin_last_error(client)).find("inaccurate"), std::string::npos);
  EXPECT_STREQ(kestrolin_last_reason(client), "[Warning] a pivot\n");
  EXPECT_EQ(x[1], 2);
  kestrolin_status status;
  EXPECT_EQ(kestrolin_status_of_last_solve(client, &status), KESTROLIN_OK);
  EXPECT_EQ(status.outcome, KESTROLIN_INACCURATE);
  EXPECT_EQ(status.backward_error, 0.5);
  EXPECT_EQ(kestrolin_stop(client), KESTROLIN_OK);
  kestrolin_destroy(client);
  // Read after the destroy, so the single Stop at the end shows that kestrolin_destroy sends no
  // second one once kestrolin_stop was called. The Reason request comes from kestrolin_solve
  // itself; kestrolin_last_reason returns the kept text and sends nothing.
  EXPECT_EQ(server.Received(), CommandStream()
                                 .SetRightHandSide({1, 1, 1})
                                 .Solve()
                                 .Command(Wire::Command::Status)
                                 .Command(Wire::Command::Reason)
                                 .Stop()
                                 .Bytes());
}
