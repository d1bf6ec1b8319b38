// The client library against a real server over its socket and its FIFOs: a real matrix with fixed
// equations from C++ and from C, several solves per build, a new system in the same session,
// invalid answers and their reasons, the method chosen per system, refused settings, an error
// that ends the session, a server that ends, a session another client has, and the
// heat-equation example.

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <thread>

#include "Client/Client.h"
#include "Client/kestrolin.h"
#include "DirectoryEntries.h"
#include "RunProgram.h"
#include "ServerProcess.h"
#include "TextChecks.h"

namespace
{
using Environment = std::map<std::string, std::string>;

// The options tests start from: the server's own pipe directory, a wait of 10 s for the session,
// which leaves a loaded machine time to start the server, and a longer timeout for the work after
// it. Tests that need a short wait change their copy.
ConnectOptions OptionsFor(const ::Server& server)
{
  ConnectOptions options;
  options.pipeDirectory = server.PipeDirectory();
  options.wait = 10;
  options.timeout = 120;
  return options;
}

// A system in compressed rows, 0-based, with the row form's 1-based columns shifted.
struct Csr
{
  // Row i occupies the entries from starts[i] up to but not including starts[i + 1]. The leading 0
  // is the start of the first row, so the list ends up one longer than the number of rows.
  std::vector<int> starts{0}, columns;
  std::vector<double> values;
  explicit Csr(const SparseSystem& system)
  {
    for (int i = 0; i < system.n; ++i)
    {
      for (size_t k = 0; k < system.columns[i].size(); ++k)
      {
        // The row form counts columns from 1, so column 1 becomes 0 here; the matching SetSystem
        // call must therefore pass 0 as its index base.
        columns.push_back(system.columns[i][k] - 1);
        values.push_back(system.values[i][k]);
      }
      // Pushed once per row, even for a row without entries, which then has equal start and end.
      // Rows of 2 and 3 entries give starts 0, 2, 5.
      starts.push_back(static_cast<int>(columns.size()));
    }
  }
};

// The answer with equations `fixed` held at `values`: a dense solve of the system whose fixed
// rows are replaced by identity rows.
std::vector<double> Reference(const SparseSystem& system, const std::vector<double>& b,
                              const std::vector<unsigned char>& fixed,
                              const std::vector<double>& values)
{
  // Dense storage grows with the square of the size, which is fine for the 494 equations here
  // (about 2 MB) but not for a much larger matrix.
  std::vector<std::vector<double>> dense(system.n, std::vector<double>(system.n, 0.0));
  std::vector<double> rhs = b;
  for (int i = 0; i < system.n; ++i)
  {
    if (fixed[i])
    {
      // Only the row is replaced. The entries other rows have in this column stay, so the held
      // value still acts on the free equations, as it must in the library's answer.
      dense[i][i] = 1;
      rhs[i] = values[i];
      continue;
    }
    // Entries are assigned, not added, so the row form must hold each position at most once.
    for (size_t k = 0; k < system.columns[i].size(); ++k)
      dense[i][system.columns[i][k] - 1] = system.values[i][k];
  }
  return DenseSolve(dense, rhs);
}

// The largest absolute difference over the largest absolute entry of y, so y is the reference and
// must not be all zeros. For x = (1, 2.1) and y = (1, 2) the result is 0.1 / 2 = 0.05. It is one
// measure for the whole vector: small entries are not held to their own relative accuracy.
double RelativeDifference(const std::vector<double>& x, const std::vector<double>& y)
{
  double difference = 0, size = 0;
  for (size_t i = 0; i < x.size(); ++i)
  {
    difference = std::max(difference, std::fabs(x[i] - y[i]));
    size = std::max(size, std::fabs(y[i]));
  }
  return difference / size;
}

// The 494-equation matrix with three equations held at given values. The member order matters to
// nobody but the constructor body, which needs the matrix read and the vectors sized before it
// fills them.
struct BusProblem
{
  SparseSystem system = ReadMatrixMarket(SharedMatrix("494_bus.mtx"));
  std::vector<unsigned char> fixed = std::vector<unsigned char>(494, 0);
  std::vector<double> values = std::vector<double>(494, 0.0);
  std::vector<double> b;
  BusProblem()
  {
    // Positions are 0-based. The three values are exact in binary, so tests can compare them with
    // EXPECT_EQ.
    fixed[2] = fixed[9] = fixed[300] = 1;
    values[2] = 2.5;
    values[9] = -1;
    values[300] = 0.125;
    // Every row sum as right side: without fixed equations the answer would be all ones. The held
    // values 2.5, -1 and 0.125 all differ from 1, so a solve that ignored them would show at once.
    b = system.Multiply(std::vector<double>(494, 1.0));
  }
};

// Takes its vector by value and changes that copy, so the caller's right side stays usable for
// later solves.
std::vector<double> Scaled(std::vector<double> v, double factor)
{
  for (double& value : v)
    value *= factor;
  return v;
}

// [[3, 1], [1, 2]]·x = (5, 5): x = (1, 2).
void SolveTwoByTwo(Client& client)
{
  // Triplets of row, column and value; the last argument is the index base. The matrix is
  // symmetric and positive definite (determinant 3·2 - 1·1 = 5), so a Cholesky session can solve
  // it too. Check: 3·1 + 1·2 = 5 and 1·1 + 2·2 = 5.
  client.SetSystem(2, {{0, 0, 3}, {0, 1, 1}, {1, 0, 1}, {1, 1, 2}}, 0);
  client.Build();
  const std::vector<double> x = client.Solve({5, 5});
  EXPECT_NEAR(x[0], 1, 1e-12);
  EXPECT_NEAR(x[1], 2, 1e-12);
}

// Waits until the server has taken a connection: its socket and its FIFOs are gone.
bool Withdrawn(const ::Server& server)
{
  // Each name is waited for in turn, since the server removes them on its own time and a single
  // look could come too early. The client lock is not among them: it stays for the session.
  return WaitForAbsence(server.Socket()) && WaitForAbsence(server.DataPipe()) &&
         WaitForAbsence(server.ResultPipe());
}

// The ending every socket session expects: the status, no warning, none of the server's files
// left in the directory.
void ExpectEnd(::Server& server, int status, const std::string& what)
{
  // The wait comes first: only after the process has ended are its output and the directory final,
  // and the checks below read both. The client must have stopped or been destroyed before this
  // call.
  EXPECT_EQ(server.Run().Wait(30), status) << what << "\n" << server.Run().Stdout();
  EXPECT_FALSE(Contains(server.Run().Stdout(), "[Warning]")) << what << "\n"
                                                              << server.Run().Stdout();
  // rfind with position 0 matches only at the start of the name, so this rejects names beginning
  // with Kestrolin and lets other files in the directory pass.
  for (const std::string& name : Entries(server.PipeDirectory()))
    EXPECT_NE(name.rfind("Kestrolin", 0), 0u) << what << ": " << name << " is left";
}
}

// One session per solver type, each with two solves on one build and then a smaller system. The
// answers are compared with dense solves that do not use the server.
TEST(ClientLibrary, SolvesARealMatrixWithFixedEquationsSeveralTimesPerBuild)
{
  const BusProblem problem;
  const std::vector<double> reference =
    Reference(problem.system, problem.b, problem.fixed, problem.values);
  // Only the right side is scaled, the held values are not, so this answer is not -3 times the
  // first. A second solve that merely scaled or repeated the first answer would fail.
  const std::vector<double> reference2 =
    Reference(problem.system, Scaled(problem.b, -3), problem.fixed, problem.values);
  for (const char* type : {"1", "2", "5"})
  {
    // Names the solver type in any failure message inside the loop, which the shared assertions
    // would otherwise leave open.
    SCOPED_TRACE(std::string("SOLVER_TYPE ") + type);
    ::Server server(Environment{{"SOLVER_TYPE", type}, {"SOLVER_TOLERANCE", "1e-9"},
                               {"SOLVER_MAX_STEPS", "100000"}});
    {
      // The client lives in an inner block so that its destructor ends the session before the wait
      // for the server below; in the same scope the server would still be serving it.
      Client client(OptionsFor(server));
      const Csr csr(problem.system);
      client.SetSystem(problem.system.n, csr.starts.data(), csr.columns.data(),
                       csr.values.data(), 0);
      client.SetFixed(problem.fixed.data(), problem.values.data());
      client.Build();
      std::vector<double> x(494);
      client.Solve(problem.b.data(), x.data());
      EXPECT_LT(RelativeDifference(x, reference), 1e-8);
      // Held equations must come back exactly, not just within the solver's tolerance, hence
      // EXPECT_EQ.
      EXPECT_EQ(x[2], 2.5);
      EXPECT_EQ(x[9], -1);
      // No Build in between: the second right side goes through the solver already built.
      const std::vector<double> x2 = client.Solve(Scaled(problem.b, -3));
      EXPECT_LT(RelativeDifference(x2, reference2), 1e-8);
      EXPECT_EQ(client.LastStatus().outcome, Wire::Outcome::Valid);

      // A new system in the same session: the fixed equations of the last one are gone.
      client.SetSystem(2, {{1, 1, 2.0}, {2, 2, 4.0}, {1, 2, 1.0}, {2, 1, 1.0}}, 1);
      client.Build();
      // The triplets above are 1-based and in no row order: the matrix is [[2, 1], [1, 4]], and
      // (1, 1) gives 2 + 1 = 3 and 1 + 4 = 5.
      const std::vector<double> small = client.Solve({3, 5});
      EXPECT_NEAR(small[0], 1, 1e-12);
      EXPECT_NEAR(small[1], 1, 1e-12);
    } // the destructor stops the session
    EXPECT_EQ(server.Run().Wait(30), 0) << server.Run().Stdout();
    EXPECT_NE(server.Run().Stdout().find("Solution: valid"), std::string::npos);
    EXPECT_EQ(server.Run().Stdout().find("INVALID"), std::string::npos) << server.Run().Stdout();
  }
}

// The same problem through the C functions, where connecting is a step of its own: directory and
// waits are set on the handle first, and each call reports by its return code instead of an
// exception.
TEST(ClientLibrary, TheCInterfaceSolvesARealMatrixWithFixedEquations)
{
  const BusProblem problem;
  const std::vector<double> reference =
    Reference(problem.system, problem.b, problem.fixed, problem.values);
  ::Server server(Environment{{"SOLVER_TYPE", "3"}});
  kestrolin_client* client = kestrolin_create();
  // ASSERT rather than EXPECT, because the rest of the test works on this handle.
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(kestrolin_set_pipes(client, server.PipeDirectory().c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(kestrolin_set_waits(client, 10, 120), 0);
  ASSERT_EQ(kestrolin_connect(client), KESTROLIN_OK) << kestrolin_last_error(client);
  // 1-based compressed rows, as the row form holds them.
  std::vector<int> starts{1}, columns;
  std::vector<double> values;
  for (int i = 0; i < problem.system.n; ++i)
  {
    columns.insert(columns.end(), problem.system.columns[i].begin(),
                   problem.system.columns[i].end());
    values.insert(values.end(), problem.system.values[i].begin(), problem.system.values[i].end());
    // One past the entries so far, in 1-based counting: a first row of 2 entries gives starts 1,
    // 3. The columns are copied unshifted, and the base 1 passed below covers both arrays.
    starts.push_back(static_cast<int>(columns.size()) + 1);
  }
  EXPECT_EQ(kestrolin_set_system(client, 494, starts.data(), columns.data(), values.data(), 1),
            KESTROLIN_OK);
  EXPECT_EQ(kestrolin_set_fixed(client, problem.fixed.data(), problem.values.data()),
            KESTROLIN_OK);
  EXPECT_EQ(kestrolin_build(client), KESTROLIN_OK);
  std::vector<double> x(494);
  EXPECT_EQ(kestrolin_solve(client, problem.b.data(), x.data()), KESTROLIN_OK)
    << kestrolin_last_error(client);
  EXPECT_LT(RelativeDifference(x, reference), 1e-8);
  EXPECT_EQ(x[300], 0.125);
  kestrolin_status status;
  EXPECT_EQ(kestrolin_status_of_last_solve(client, &status), KESTROLIN_OK);
  EXPECT_EQ(status.outcome, KESTROLIN_VALID);
  // This solver type reports no iteration steps, so the count must be 0 rather than left unset.
  EXPECT_EQ(status.steps, 0);
  EXPECT_GT(status.peak_memory, 0u);
  EXPECT_EQ(kestrolin_stop(client), KESTROLIN_OK);
  // Stopping ends the session but not the handle: a later call is answered with an error code, and
  // the handle must still be destroyed.
  EXPECT_EQ(kestrolin_build(client), KESTROLIN_ERROR);
  kestrolin_destroy(client);
  EXPECT_EQ(server.Run().Wait(30), 0);
}

// A zero pivot must reach the caller as an invalid solution while the session stays usable and the
// server ends normally, first from C++ and then from C.
TEST(ClientLibrary, AZeroPivotIsAnInvalidSolution)
{
  ::Server server(Environment{{"SOLVER_TYPE", "5"}});
  {
    Client client(OptionsFor(server));
    // The matrix [[0, 1], [1, 0]] is regular, and (2, 1) would solve it for b = (1, 2), but both
    // diagonal entries are zero.
    client.SetSystem(2, {{0, 1, 1.0}, {1, 0, 1.0}}, 0);
    client.Build();
    double b[2] = {1, 2}, x[2];
    try
    {
      client.Solve(b, x);
      ADD_FAILURE() << "no InvalidSolution";
    }
    catch (const InvalidSolution& error)
    {
      EXPECT_EQ(error.status.outcome, Wire::Outcome::Inaccurate);
    }
    // With true as third argument the same outcome is returned as a status instead of thrown. That
    // this call works also shows that the exception did not end the session.
    EXPECT_EQ(client.Solve(b, x, true).outcome, Wire::Outcome::Inaccurate);
  }
  EXPECT_EQ(server.Run().Wait(30), 0);

  ::Server again(Environment{{"SOLVER_TYPE", "5"}});
  kestrolin_client* client = kestrolin_create();
  ASSERT_EQ(kestrolin_set_pipes(client, again.PipeDirectory().c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(kestrolin_set_waits(client, 10, 60), 0);
  ASSERT_EQ(kestrolin_connect(client), KESTROLIN_OK) << kestrolin_last_error(client);
  // Row 0 has its one entry in column 1 and row 1 in column 0, the same matrix as above.
  const int starts[] = {0, 1, 2}, columns[] = {1, 0};
  const double values[] = {1, 1}, b[] = {1, 2};
  double x[2];
  EXPECT_EQ(kestrolin_set_system(client, 2, starts, columns, values, 0), KESTROLIN_OK);
  EXPECT_EQ(kestrolin_build(client), KESTROLIN_OK);
  EXPECT_EQ(kestrolin_solve(client, b, x), KESTROLIN_INVALID_SOLUTION);
  EXPECT_NE(std::string(kestrolin_last_error(client)).find("inaccurate"), std::string::npos)
    << kestrolin_last_error(client);
  // There is no kestrolin_stop before this: destroying the handle must end the session by itself,
  // or the server would not exit with 0.
  kestrolin_destroy(client);
  EXPECT_EQ(again.Run().Wait(30), 0);
}

// An empty directory stands for a server that was never started. The constructor must give up
// after its wait and throw.
TEST(ClientLibrary, NoServerIsServerNotRunningWithinTheWait)
{
  TemporaryDirectory directory;
  ConnectOptions options;
  options.pipeDirectory = directory.Path();
  options.wait = 0.5;
  const double start = Now();
  EXPECT_THROW(Client client(options), ServerNotRunning);
  // Ten times the wait, so a loaded machine does not fail the test while a client that ignores its
  // wait still does.
  EXPECT_LT(Now() - start, 5.0);
  // The client may only look for the server's FIFO; creating it would mislead a later client or
  // server.
  EXPECT_FALSE(Exists(directory / "KestrolinData"));
}

TEST(ClientLibrary, AServerThatEndsIsServerGone)
{
  ::Server server(Environment{{"SOLVER_TYPE", "2"}});
  Client client(OptionsFor(server));
  client.SetSystem(1, {{0, 0, 2.0}}, 0);
  client.Build();
  // SIGKILL cannot be caught, so the server has no chance to send a farewell or an error. The
  // client has to notice the end from the connection alone.
  server.Run().Signal(SIGKILL);
  // Without this wait the solve could start while the process is still being torn down.
  server.Run().Wait(30);
  EXPECT_THROW(client.Solve({1}), ServerGone);
  EXPECT_FALSE(client.Connected());
}

TEST(ClientLibrary, TheHeatEquationExampleReusesTheAnalysis)
{
  ::Server server(Environment{{"SOLVER_TYPE", "2"}});
  // The example runs as a separate process and finds the server through the environment the test
  // hands it.
  Process example(Program("heat_equation"), {"--size", "60", "--steps", "4"},
                  server.ClientEnvironment(),
                  server.PipeDirectory());
  ASSERT_EQ(example.Wait(120), 0) << example.Stderr();
  const std::string output = example.Stdout();
  EXPECT_NE(output.find("heat equation: 60 x 60 grid, 4 implicit Euler steps"), std::string::npos)
    << output;
  EXPECT_NE(output.find("first step: "), std::string::npos) << output;
  EXPECT_NE(output.find("build of the first step: "), std::string::npos) << output;
  EXPECT_EQ(server.Run().Wait(30), 0);
  const std::string log = server.Run().Stdout();
  size_t reuses = 0;
  // Counts the occurrences by searching again one character after each hit. Of 4 time steps the
  // first has nothing to reuse, so 3 are expected.
  for (size_t at = log.find("Reusing the ordering"); at != std::string::npos;
       at = log.find("Reusing the ordering", at + 1))
    ++reuses;
  EXPECT_EQ(reuses, 3u) << log;
  EXPECT_EQ(log.find("INVALID"), std::string::npos) << log;
}

// The C++ library uses the socket the server offers: the socket leaves the directory once the
// client is connected, the FIFOs are withdrawn, and the session is a whole one.
TEST(ClientLibrary, TheCppClientSolvesOverTheSocket)
{
  ::Server server(Environment{{"SOLVER_TYPE", "2"}});
  {
    Client client(OptionsFor(server));
    // Checked before any system is sent, so it is the connection itself that makes the server
    // withdraw its files.
    EXPECT_TRUE(Withdrawn(server));
    EXPECT_TRUE(Exists(server.ClientLock()));
    client.SetSystem(2, {{0, 0, 3}, {0, 1, 1}, {1, 0, 1}, {1, 1, 2}}, 0);
    client.Build();
    const std::vector<double> x = client.Solve({5, 5});
    EXPECT_NEAR(x[0], 1, 1e-12);
    EXPECT_NEAR(x[1], 2, 1e-12);
    EXPECT_EQ(client.LastStatus().outcome, Wire::Outcome::Valid);
    // A doubled right side on the same build: the answer doubles to (2, 4).
    const std::vector<double> y = client.Solve({10, 10});
    EXPECT_NEAR(y[1], 4, 1e-12);
  }
  ExpectEnd(server, 0, "C++");
  const std::string log = server.Run().Stdout();
  EXPECT_TRUE(Contains(log, "] Socket: " + server.Socket() + "\n")) << log;
  EXPECT_TRUE(Contains(log, "] Client connected over the socket\n")) << log;
  EXPECT_EQ(Count(log, "Solution: valid"), 2) << log;
}

// The socket session from C, with 1-based rows: starts 1, 3, 5 give each row two entries. It stops
// explicitly before destroying the handle, so both calls in sequence must leave a normal end.
TEST(ClientLibrary, TheCInterfaceSolvesOverTheSocket)
{
  ::Server server(Environment{{"SOLVER_TYPE", "5"}});
  kestrolin_client* client = kestrolin_create();
  ASSERT_EQ(kestrolin_set_pipes(client, server.PipeDirectory().c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(kestrolin_set_waits(client, 10, 60), 0);
  ASSERT_EQ(kestrolin_connect(client), KESTROLIN_OK) << kestrolin_last_error(client);
  EXPECT_TRUE(Withdrawn(server));
  const int starts[] = {1, 3, 5}, columns[] = {1, 2, 1, 2};
  const double values[] = {3, 1, 1, 2}, b[] = {5, 5};
  double x[2] = {0, 0};
  EXPECT_EQ(kestrolin_set_system(client, 2, starts, columns, values, 1), KESTROLIN_OK);
  EXPECT_EQ(kestrolin_build(client), KESTROLIN_OK);
  EXPECT_EQ(kestrolin_solve(client, b, x), KESTROLIN_OK) << kestrolin_last_error(client);
  EXPECT_NEAR(x[0], 1, 1e-12);
  EXPECT_NEAR(x[1], 2, 1e-12);
  EXPECT_EQ(kestrolin_stop(client), KESTROLIN_OK);
  kestrolin_destroy(client);
  ExpectEnd(server, 0, "C");
  EXPECT_TRUE(Contains(server.Run().Stdout(), "] Client connected over the socket\n"));
}

// A second client while the first has the session: both libraries wait their wait and then say
// that another client has the session, naming the pipe directory; the first session goes on.
TEST(ClientLibrary, ASecondClientIsToldThatAnotherHasTheSession)
{
  ::Server server(Environment{{"SOLVER_TYPE", "2"}});
  Client first(OptionsFor(server));
  ConnectOptions options = OptionsFor(server);
  // Short, because the second client is expected to use up its whole wait.
  options.wait = 0.5;
  const double start = Now();
  try
  {
    Client second(options);
    ADD_FAILURE() << "two clients in one session";
  }
  catch (const ServerBusy& error)
  {
    const std::string message = error.what();
    EXPECT_TRUE(Contains(message, "another client has the session of the Kestrolin server in " +
                                    server.PipeDirectory() + ": its client lock " +
                                    server.ClientLock() + " stayed taken for the whole wait of "
                                                          "0.5 s"))
      << message;
  }
  // The refusal may not come early: the first client could still release the session within the
  // wait.
  EXPECT_GE(Now() - start, 0.5);
  kestrolin_client* c = kestrolin_create();
  ASSERT_EQ(kestrolin_set_pipes(c, server.PipeDirectory().c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(kestrolin_set_waits(c, 0.2, 10), 0);
  EXPECT_EQ(kestrolin_connect(c), KESTROLIN_SERVER_BUSY);
  EXPECT_TRUE(Contains(kestrolin_last_error(c), "another client has the session"))
    << kestrolin_last_error(c);
  // Destroying a handle that never got the session must not disturb the client that has it; the
  // solve below checks this.
  kestrolin_destroy(c);

  first.SetSystem(1, {{0, 0, 4}}, 0);
  first.Build();
  EXPECT_EQ(first.Solve({2})[0], 0.5);
  // An explicit stop is needed here, since first stays in scope until the test ends and ExpectEnd
  // waits for the server.
  first.Stop();
  ExpectEnd(server, 0, "first");
}

// Two clients that wait for a server that starts after them: exactly one gets the session, the
// other is told it is taken once its wait is over.
TEST(ClientLibrary, OfTwoClientsWaitingForAServerOneGetsTheSession)
{
  // Made by the test and not by the server, because the clients must know the directory before the
  // server exists.
  TemporaryDirectory shared;
  struct Outcome
  {
    std::vector<double> x;
    std::string error;
  } outcomes[2];
  // Runs on both threads. Each writes only its own element of outcomes, and the test reads them
  // after both joins, so no lock is needed.
  auto run = [&](int k) {
    ConnectOptions options;
    options.pipeDirectory = shared.Path();
    options.wait = 1.5;
    try
    {
      Client client(options);
      client.SetSystem(1, {{0, 0, 1}}, 0);
      client.Build();
      // The matrix is 1, so the answer is the right side k + 1: client 0 must read 1 and client 1
      // must read 2, which would expose mixed-up sessions.
      outcomes[k].x = client.Solve({static_cast<double>(k + 1)});
      usleep(300000); // a session of some length, which the other client meets whatever the load
    }
    catch (const ClientError& error)
    {
      outcomes[k].error = error.what();
    }
  };
  std::thread first(run, 0), second(run, 1);
  usleep(100000); // both are waiting
  ::Server server(Environment{{"KESTROLIN_PIPE_DIR", shared.Path()}});
  first.join();
  second.join();
  // If both failed, this picks 1 and the assertion below stops the test. If both succeeded, it
  // picks 0 and the check of the other client's error fails, so either way exactly one winner is
  // required.
  const int winner = outcomes[0].error.empty() ? 0 : 1;
  ASSERT_TRUE(outcomes[winner].error.empty()) << outcomes[0].error << "\n" << outcomes[1].error;
  ASSERT_EQ(outcomes[winner].x.size(), 1u);
  EXPECT_EQ(outcomes[winner].x[0], winner + 1) << "the winner's own answer";
  EXPECT_TRUE(Contains(outcomes[1 - winner].error, "another client has the session"))
    << outcomes[1 - winner].error;
  EXPECT_EQ(server.Run().Wait(30), 0) << server.Run().Stdout();
  EXPECT_FALSE(Contains(server.Run().Stdout(), "[Warning]")) << server.Run().Stdout();
}

// The method chosen per system in one session: Cholesky refuses an unsymmetric system and the
// client hears why; after Configure the session's next build is LU's, which solves it.
TEST(ClientLibrary, ChoosesTheMethodPerSystemInOneSession)
{
  ::Server server(Environment{{"SOLVER_TYPE", "cholesky"}});
  {
    Client client(OptionsFor(server));
    client.SetSystem(2, {{0, 0, 4}, {0, 1, 1}, {1, 0, 2}, {1, 1, 3}}, 0);
    // The refusal does not surface here but at the solve, which is why the try block starts after
    // the build.
    client.Build();
    try
    {
      client.Solve({5, 5});
      ADD_FAILURE() << "Cholesky solved an unsymmetric system";
    }
    catch (const InvalidSolution& error)
    {
      EXPECT_EQ(error.status.outcome, Wire::Outcome::Refused);
      EXPECT_TRUE(Contains(error.reason, "[Error] Cholesky: the matrix is not symmetric after "
                                         "elimination of the fixed equations: A(1,2) = 1 but "
                                         "A(2,1) = 2; use LU (SOLVER_TYPE 5)"))
        << error.reason;
      EXPECT_TRUE(Contains(error.what(), error.reason.substr(0, error.reason.find('\n'))))
        << error.what();
    }
    const std::string reason = client.LastReason();
    // The notes are the log's [Warning] and [Error] lines of the build and the solve.
    for (const std::string& line : Lines(reason))
      EXPECT_TRUE(Contains(server.Run().Stdout(), line + "\n")) << line;
    // LastReason was copied first, so this compares a fresh request with what the failed solve had
    // delivered.
    EXPECT_EQ(client.Reason(), reason) << "asked again, the same notes";
    // The setting takes effect with the next build, so Build must follow. The system need not be
    // sent again: 4 + 1 = 5 and 2 + 3 = 5 give (1, 1).
    client.Configure({{"SOLVER_TYPE", "lu"}});
    client.Build();
    const std::vector<double> x = client.Solve({5, 5});
    EXPECT_NEAR(x[0], 1, 1e-12);
    EXPECT_NEAR(x[1], 1, 1e-12);
    // A valid solve replaces the earlier reason with an empty one.
    EXPECT_EQ(client.LastReason(), "");
  }
  EXPECT_EQ(server.Run().Wait(30), 0);
  const std::string log = server.Run().Stdout();
  EXPECT_TRUE(Contains(log, "] Configure: SOLVER_TYPE = lu; from the next BuildSolver\n")) << log;
  EXPECT_EQ(Count(log, "Solution: valid"), 1) << log;
}

// A refused Configure: the server's reason in the exception and from the C interface, and the
// session goes on with the settings it had.
TEST(ClientLibrary, ARefusedConfigureTellsTheServersReasonAndTheSessionGoesOn)
{
  ::Server server(Environment{{"SOLVER_TYPE", "cholesky"}});
  {
    Client client(OptionsFor(server));
    // A malformed number, a bad memory limit, and a pair of settings for which no solver exists.
    // The second case checks only the start of the reason.
    const struct
    {
      Settings settings;
      const char* reason;
    } cases[] = {
      {{{"SOLVER_TOLERANCE", "1e-8x"}},
       "SOLVER_TOLERANCE is \"1e-8x\", which is not a number; give a decimal number such as 1e-8"},
      {{{"KESTROLIN_MEMORY_LIMIT", "1G"}}, "KESTROLIN_MEMORY_LIMIT "},
      {{{"SOLVER_TYPE", "gmres"}, {"PRECONDITIONER_TYPE", "ic"}},
       "there is no solver for type 8 (gmres) with preconditioner 2 (ic)"},
    };
    for (const auto& c : cases)
    {
      try
      {
        client.Configure(c.settings);
        ADD_FAILURE() << "accepted: " << c.reason;
      }
      catch (const ConfigurationRefused& error)
      {
        EXPECT_TRUE(Contains(error.reason, c.reason)) << error.reason;
        EXPECT_TRUE(Contains(server.Run().Stdout(), "[Warning] Configure refused: " + error.reason))
          << server.Run().Stdout();
      }
    }
    // Solves with the method the session began with, so none of the refused settings may have been
    // applied, not even in part.
    SolveTwoByTwo(client);
  }
  EXPECT_EQ(server.Run().Wait(30), 0);
  // An accepted setting is logged with a colon after Configure, a refused one as \"Configure
  // refused\", so this pattern finds accepted ones only.
  EXPECT_FALSE(Contains(server.Run().Stdout(), "] Configure: ")) << server.Run().Stdout();

  ::Server again(Environment{{"SOLVER_TYPE", "cholesky"}});
  kestrolin_client* client = kestrolin_create();
  ASSERT_EQ(kestrolin_set_pipes(client, again.PipeDirectory().c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(kestrolin_connect(client), KESTROLIN_OK) << kestrolin_last_error(client);
  EXPECT_EQ(kestrolin_configure(client, "SOLVER_TYPE=lux\n"), KESTROLIN_CONFIGURATION_REFUSED);
  EXPECT_TRUE(Contains(kestrolin_last_error(client), "SOLVER_TYPE is \"lux\""))
    << kestrolin_last_error(client);
  // The C interface takes the settings as text, one per line; this one also has a comment line and
  // spaces around the equals sign. It follows a refusal on the same handle, which must not have
  // ended the session.
  EXPECT_EQ(kestrolin_configure(client, "# the session's method\nSOLVER_TYPE = ldlt\n"),
            KESTROLIN_OK)
    << kestrolin_last_error(client);
  EXPECT_EQ(kestrolin_stop(client), KESTROLIN_OK);
  kestrolin_destroy(client);
  EXPECT_EQ(again.Run().Wait(30), 0);
  EXPECT_TRUE(Contains(again.Run().Stdout(), "] Configure: SOLVER_TYPE = ldlt; from the next "
                                             "BuildSolver\n"))
    << again.Run().Stdout();
}

// An error that ends the session reaches the caller as the server's own [Error] line: a
// ProtocolError from C++, KESTROLIN_SERVER_GONE with the line from C.
TEST(ClientLibrary, AnErrorThatEndsTheSessionReachesTheCallerInTheServersWords)
{
  const std::string line = "[Error] Solve: there is no solver (none was built, or none exists for "
                           "type 2 with preconditioner 1)";
  ::Server server(Environment{{"SOLVER_TYPE", "cholesky"}});
  {
    Client client(OptionsFor(server));
    client.SetSystem(1, {{0, 0, 2.0}}, 0);
    try
    {
      client.Solve({1}); // no Build
      ADD_FAILURE() << "solved without a build";
    }
    catch (const ProtocolError& error)
    {
      EXPECT_EQ(error.what(), line);
    }
    EXPECT_FALSE(client.Connected());
  }
  // Unlike an invalid solution, which leaves the exit status at 0, this error ends the server with
  // status 2.
  EXPECT_EQ(server.Run().Wait(30), 2);
  EXPECT_TRUE(Contains(server.Run().Stdout(), "] " + line + "\n")) << server.Run().Stdout();

  ::Server again(Environment{{"SOLVER_TYPE", "cholesky"}});
  kestrolin_client* client = kestrolin_create();
  ASSERT_EQ(kestrolin_set_pipes(client, again.PipeDirectory().c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(kestrolin_connect(client), KESTROLIN_OK) << kestrolin_last_error(client);
  const int starts[] = {0, 1}, columns[] = {0};
  const double values[] = {2}, b[] = {1};
  double x[1];
  ASSERT_EQ(kestrolin_set_system(client, 1, starts, columns, values, 0), KESTROLIN_OK);
  EXPECT_EQ(kestrolin_solve(client, b, x), KESTROLIN_SERVER_GONE);
  EXPECT_EQ(kestrolin_last_error(client), line);
  kestrolin_destroy(client);
  EXPECT_EQ(again.Run().Wait(30), 2);
}

// The example of a launched server: the method chosen per system with the server's reason, the
// progress of GMRES, and nothing left in the temporary directory once it has ended.
TEST(ClientLibrary, TheLaunchedServerExampleChoosesItsMethodsAndLeavesNothing)
{
  // The log has its own directory so that it does not count as something left behind in the
  // temporary one.
  TemporaryDirectory temporary, logs;
  const std::string log = logs / "kestrolin.log";
  Process example(Program("launched_server"),
                  {"--server", Program("Kestrolin"), "--log", log, "--size", "100"},
                  {{"TMPDIR", temporary.Path()}}, temporary.Path());
  ASSERT_EQ(example.Wait(60), 0) << example.Stderr();
  const std::string output = example.Stdout();
  EXPECT_TRUE(Contains(output, "cholesky: refused\n[Error] Cholesky: the matrix is not symmetric"))
    << output;
  double lu = 0, gmres = 0;
  int steps = 0;
  ASSERT_EQ(sscanf(output.c_str() + output.find("lu: "), "lu: u(middle) = %lf", &lu), 1)
    << output;
  // Searches for \"gmres: u(\" and not just \"gmres: \", since the progress lines begin with
  // \"gmres: step \".
  ASSERT_EQ(sscanf(output.c_str() + output.find("gmres: u("), "gmres: u(middle) = %lf in %d steps",
                   &gmres, &steps),
            2)
    << output;
  // Relative to the LU value, so the check does not depend on the size of the solution.
  EXPECT_NEAR(gmres, lu, 1e-8 * std::fabs(lu));
  EXPECT_GT(steps, 1);
  EXPECT_EQ(Count(output, "gmres: step "), steps) << output; // one a step, from step 0
  EXPECT_TRUE(Contains(ReadFile(log), "] Configure: SOLVER_TYPE = lu; from the next BuildSolver"))
    << ReadFile(log);
  for (const std::string& name : Entries(temporary.Path()))
    EXPECT_TRUE(name.rfind("process", 0) == 0) << name << " is left"; // the captured output
}
