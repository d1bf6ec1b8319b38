// The framed answers of a session against a fake server: the error that ends a session, told in
// front of any answer or after a write that finds the server gone; a server that never confirms
// the frames; frames and lengths the client does not read; the settings of Configure, their
// refusal by the server and by the client; the progress reports of a solve.

#include <gtest/gtest.h>

#include <signal.h>

#include <stdexcept>
#include <utility>

#include "Client/Client.h"
#include "Client/kestrolin.h"
#include "CommandStream.h"
#include "FakeServer.h"
#include "TextChecks.h"

namespace
{
void SendOneEquation(Client& client)
{
  client.SetSystem(1, {{0, 0, 2.0}}, 0);
  client.Build();
}

std::string Messages()
{
  return CommandStream().Command(Wire::Command::Messages).Bytes();
}

const char* const errorLine = "[Error] Solve: there is no solver; send BuildSolver first";

Wire::Status Valid()
{
  Wire::Status status;
  status.outcome = Wire::Outcome::Valid;
  return status;
}
}

// The error frame in front of each answer a solve reads: the exception is a ProtocolError (so a
// ServerGone) whose message is the server's line, and the session is over.
TEST(ClientFrames, AnErrorInFrontOfAnyAnswerIsAProtocolErrorWithTheServersLine)
{
  struct Case
  {
    const char* name;
    std::function<void(FakeServer&)> answer;
  } cases[] = {
    {"in place of the confirmation of Messages",
     [](FakeServer& server) { server.OpenResult(false); }},
    {"in front of the solution", [](FakeServer& server) { server.OpenResult(); }},
    {"in front of the status record",
     [](FakeServer& server) {
       server.OpenResult();
       server.Answer({0.5});
     }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    FakeServer server;
    Client client(server.Options());
    SendOneEquation(client);
    c.answer(server);
    server.AnswerText(std::string(errorLine) + "\n", Wire::sessionEnded);
    try
    {
      client.Solve({1});
      ADD_FAILURE() << "no error";
    }
    catch (const ProtocolError& error)
    {
      EXPECT_STREQ(error.what(), errorLine);
      EXPECT_NE(dynamic_cast<const ServerGone*>(&error), nullptr);
    }
    EXPECT_FALSE(client.Connected());
    server.Received();
    EXPECT_TRUE(server.data.AtEnd(5)) << "the client closed its end";
  }

  FakeServer server;
  kestrolin_client* c = kestrolin_create();
  ASSERT_EQ(kestrolin_set_pipes(c, server.directory.Path().c_str(), "", ""), KESTROLIN_OK);
  ASSERT_EQ(kestrolin_connect(c), KESTROLIN_OK) << kestrolin_last_error(c);
  const int starts[] = {0, 1}, columns[] = {0};
  const double values[] = {2}, b[] = {1};
  double x[1];
  ASSERT_EQ(kestrolin_set_system(c, 1, starts, columns, values, 0), KESTROLIN_OK);
  ASSERT_EQ(kestrolin_build(c), KESTROLIN_OK);
  server.OpenResult();
  server.AnswerText(errorLine, Wire::sessionEnded);
  EXPECT_EQ(kestrolin_solve(c, b, x), KESTROLIN_SERVER_GONE);
  EXPECT_STREQ(kestrolin_last_error(c), errorLine);
  kestrolin_destroy(c);
}

// A server that ended the session with an error closes its data pipe, so the client's next write
// fails: the client still reads the server's words from the result pipe.
TEST(ClientFrames, AnErrorToldBeforeTheServerClosedItsPipesReachesAWriteThatFails)
{
  signal(SIGPIPE, SIG_IGN);
  FakeServer server;
  Client client(server.Options());
  server.OpenResult();
  server.AnswerText(errorLine, Wire::sessionEnded);
  server.data.Close();
  server.result.Close();
  client.SetSystem(1, {{0, 0, 2.0}}, 0);
  try
  {
    client.Build();
    ADD_FAILURE() << "no error";
  }
  catch (const ProtocolError& error)
  {
    EXPECT_STREQ(error.what(), errorLine);
  }
  EXPECT_FALSE(client.Connected());
}

// A server that ends without confirming Messages (as one older than the command does) is a
// ServerGone that says so, whether the client meets it reading or writing.
TEST(ClientFrames, AServerThatNeverConfirmsTheFramesIsToldAsPossiblyOlder)
{
  signal(SIGPIPE, SIG_IGN);
  for (bool dataClosed : {false, true})
  {
    SCOPED_TRACE(dataClosed ? "writing" : "reading");
    FakeServer server;
    Client client(server.Options());
    SendOneEquation(client);
    server.OpenResult(false);
    server.result.Close();
    if (dataClosed)
      server.data.Close();
    try
    {
      client.Solve({1});
      ADD_FAILURE() << "no error";
    }
    catch (const ServerGone& error)
    {
      EXPECT_EQ(dynamic_cast<const ProtocolError*>(&error), nullptr);
      EXPECT_TRUE(Contains(error.what(), "older than Kestrolin 1.1 ends the session there with "
                                         "\"Invalid command 11\""))
        << error.what();
    }
    EXPECT_FALSE(client.Connected());
  }
}

// Frames and lengths outside the protocol end the session with a ClientError instead of being
// read as something else.
TEST(ClientFrames, AFrameOrALengthOutsideTheProtocolIsRefused)
{
  struct Case
  {
    const char* name;
    std::function<void(FakeServer&)> answer;
    const char* message;
  } cases[] = {
    {"a frame of type 7", [](FakeServer& server) { server.Frame(7); },
     "a frame of type 7 in front of the reason"},
    {"a reason longer than its limit",
     [](FakeServer& server) {
       server.Frame(Wire::answerFollows);
       std::string length;
       Wire::BufferEncoder(length).Int32(Wire::reasonTextLimit + 1);
       ASSERT_TRUE(server.result.Write(length.data(), length.size()));
     },
     "announced 16385 bytes of reason, outside 0..16384"},
    {"a negative length",
     [](FakeServer& server) {
       server.Frame(Wire::answerFollows);
       std::string length;
       Wire::BufferEncoder(length).Int32(-1);
       ASSERT_TRUE(server.result.Write(length.data(), length.size()));
     },
     "announced -1 bytes of reason"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    FakeServer server;
    Client client(server.Options());
    server.OpenResult();
    c.answer(server);
    try
    {
      client.Reason();
      ADD_FAILURE() << "no error";
    }
    catch (const ClientError& error)
    {
      EXPECT_TRUE(Contains(error.what(), c.message)) << error.what();
    }
    EXPECT_FALSE(client.Connected());
  }
}

TEST(ClientConfigure, SendsTheSettingsAsLinesAndTakesTheAnswer)
{
  FakeServer server;
  Client client(server.Options());
  server.OpenResult();
  server.AnswerConfigure(true, "");
  client.Configure({{"SOLVER_TYPE", "lu"}, {"PRECONDITIONER_TYPE", "none"}});
  const std::string lines = "PRECONDITIONER_TYPE=none\nSOLVER_TYPE=lu\n";
  std::string expected = Messages();
  Wire::BufferEncoder(expected).Configure(lines.data(), lines.size());
  EXPECT_EQ(server.Received(), expected);

  const std::string reason =
    "SOLVER_TOLERANCE is \"1e-8x\", which is not a number; give a decimal number such as 1e-8";
  server.AnswerConfigure(false, reason);
  const std::string text = "# from a file\nSOLVER_TOLERANCE = 1e-8x\n";
  try
  {
    client.ConfigureText(text);
    ADD_FAILURE() << "no refusal";
  }
  catch (const ConfigurationRefused& error)
  {
    EXPECT_EQ(error.reason, reason);
    EXPECT_EQ(std::string(error.what()), "the server refused the settings: " + reason);
  }
  expected.clear();
  Wire::BufferEncoder(expected).Configure(text.data(), text.size());
  EXPECT_EQ(server.Received(), expected) << "the text as it was given";
  EXPECT_TRUE(client.Connected()) << "a refusal leaves the session as it was";
  SendOneEquation(client);
  EXPECT_EQ(server.Received(), CommandStream().SetSize(1).SetRow(1, {1}, {2}).BuildSolver().Bytes());
}

// Settings that would turn into other lines than the ones given, or that the server cannot take,
// are refused before anything is sent.
TEST(ClientConfigure, RefusesSettingsThatAreNoLinesBeforeSendingAnything)
{
  FakeServer server;
  Client client(server.Options());
  const Settings refused[] = {
    {{"SOLVER_TYPE=cg\nSOLVER_THREADS", "4"}},
    {{"SOLVER_TYPE", "lu\nSOLVER_THREADS=64"}},
    {{"", "lu"}},
    {{"  ", "lu"}},
    {{std::string("SOLVER\0TYPE", 11), "lu"}},
  };
  for (const Settings& settings : refused)
    EXPECT_THROW(client.Configure(settings), ClientError) << settings.begin()->first;
  EXPECT_THROW(client.ConfigureText(std::string(Wire::configureTextLimit + 1, '#')), ClientError);
  client.Stop();
  EXPECT_EQ(server.Received(), Messages() + CommandStream().Stop().Bytes());
}

TEST(ClientConfigure, TheCInterfaceGivesTheRefusalItsCode)
{
  FakeServer server;
  kestrolin_client* c = kestrolin_create();
  EXPECT_EQ(kestrolin_configure(c, "SOLVER_TYPE=lu\n"), KESTROLIN_ERROR) << "not connected";
  ASSERT_EQ(kestrolin_set_pipes(c, server.directory.Path().c_str(), "", ""), KESTROLIN_OK);
  ASSERT_EQ(kestrolin_connect(c), KESTROLIN_OK) << kestrolin_last_error(c);
  EXPECT_EQ(kestrolin_configure(c, nullptr), KESTROLIN_ERROR);
  server.OpenResult();
  server.AnswerConfigure(true, "");
  server.AnswerConfigure(false, "SOLVER_TYPE is \"lux\", which is no solver type");
  EXPECT_EQ(kestrolin_configure(c, "SOLVER_TYPE=lu\n"), KESTROLIN_OK);
  EXPECT_EQ(kestrolin_configure(c, "SOLVER_TYPE=lux\n"), KESTROLIN_CONFIGURATION_REFUSED);
  EXPECT_TRUE(Contains(kestrolin_last_error(c), "SOLVER_TYPE is \"lux\", which is no solver type"))
    << kestrolin_last_error(c);
  kestrolin_destroy(c);
}

// The progress frames in front of the solution reach the callback in order; the Progress command
// goes out with the next commands, and its confirmation is read with the next answer.
TEST(ClientProgress, ReportsTheProgressFramesOfASolveInOrder)
{
  FakeServer server;
  Client client(server.Options());
  std::vector<std::pair<int, double>> reports;
  client.OnProgress(5, [&](int step, double residual) { reports.emplace_back(step, residual); });
  SendOneEquation(client);
  std::string expected = Messages();
  Wire::BufferEncoder(expected).Progress(5);
  EXPECT_EQ(server.Received(),
            expected + CommandStream().SetSize(1).SetRow(1, {1}, {2}).BuildSolver().Bytes());
  server.OpenResult();
  server.Frame(Wire::answerFollows); // the confirmation of Progress
  server.Progress(0, 1.5);
  server.Progress(5, 0.25);
  server.Progress(10, 1e-300);
  server.Answer({0.5});
  server.AnswerStatus(Valid());
  EXPECT_EQ(client.Solve({1}), std::vector<double>{0.5});
  const std::vector<std::pair<int, double>> sent = {{0, 1.5}, {5, 0.25}, {10, 1e-300}};
  EXPECT_EQ(reports, sent);

  // Off again: a report the server still sends is read and dropped.
  client.OnProgress(0, ProgressCallback());
  server.Frame(Wire::answerFollows);
  server.Progress(15, 2.0);
  server.Answer({0.25});
  server.AnswerStatus(Valid());
  EXPECT_EQ(client.Solve({0.5}), std::vector<double>{0.25});
  EXPECT_EQ(reports.size(), 3u);
  EXPECT_THROW(client.OnProgress(-1, [](int, double) {}), ClientError);
}

// A callback that throws cancels: the exception leaves Solve and the client closes its ends, which
// is what makes the server stop the solve.
TEST(ClientProgress, ACallbackThatThrowsEndsTheSession)
{
  FakeServer server;
  Client client(server.Options());
  client.OnProgress(1, [](int step, double) {
    if (step == 2)
      throw std::runtime_error("enough");
  });
  SendOneEquation(client);
  server.OpenResult();
  server.Frame(Wire::answerFollows);
  for (int step = 0; step < 4; ++step)
    server.Progress(step, 1.0 / (step + 1));
  try
  {
    client.Solve({1});
    ADD_FAILURE() << "the callback's exception was lost";
  }
  catch (const std::runtime_error& error)
  {
    EXPECT_STREQ(error.what(), "enough");
  }
  EXPECT_FALSE(client.Connected());
  server.Received();
  EXPECT_TRUE(server.data.AtEnd(5));
}

TEST(ClientProgress, TheCInterfacePassesTheUserData)
{
  FakeServer server;
  kestrolin_client* c = kestrolin_create();
  ASSERT_EQ(kestrolin_set_pipes(c, server.directory.Path().c_str(), "", ""), KESTROLIN_OK);
  ASSERT_EQ(kestrolin_connect(c), KESTROLIN_OK) << kestrolin_last_error(c);
  std::vector<std::pair<int, double>> reports;
  auto collect = [](int step, double residual, void* user) {
    static_cast<std::vector<std::pair<int, double>>*>(user)->emplace_back(step, residual);
  };
  ASSERT_EQ(kestrolin_set_progress(c, 3, collect, &reports), KESTROLIN_OK);
  const int starts[] = {0, 1}, columns[] = {0};
  const double values[] = {2}, b[] = {1};
  double x[1];
  ASSERT_EQ(kestrolin_set_system(c, 1, starts, columns, values, 0), KESTROLIN_OK);
  ASSERT_EQ(kestrolin_build(c), KESTROLIN_OK);
  server.OpenResult();
  server.Frame(Wire::answerFollows);
  server.Progress(3, 0.125);
  server.Answer({0.5});
  server.AnswerStatus(Valid());
  ASSERT_EQ(kestrolin_solve(c, b, x), KESTROLIN_OK) << kestrolin_last_error(c);
  EXPECT_EQ(reports, (std::vector<std::pair<int, double>>{{3, 0.125}}));
  kestrolin_destroy(c);
}
