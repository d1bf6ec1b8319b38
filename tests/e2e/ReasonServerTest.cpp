// The server's words reach the client over the FIFOs: Reason answers the notes of the last build
// and solve (why a matrix was refused, why a run stopped, why an answer is stale), and after
// Messages every answer is framed, so that an error ending the session is told the client before
// the pipes close.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TextChecks.h"
#include "Wire/Protocol.h"

using namespace kestrolin;

namespace
{
using Environment = std::map<std::string, std::string>;

struct ReasonCase
{
  const char* name;
  Environment env;
  std::vector<std::vector<double>> matrix;
  bool changeAfterBuild; // SetRow after BuildSolver: the solve is stale
  const char* note;      // a line the reason holds; "" for none at all
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class ReasonText : public ::testing::TestWithParam<ReasonCase>
{
};
}

TEST_P(ReasonText, TellsWhyTheOutcomeIsWhatItIs)
{
  const ReasonCase& c = GetParam();
  Server server(c.env);
  ASSERT_TRUE(server.WaitForPipes());
  std::string reason;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    const SparseSystem system = FromDense(c.matrix);
    system.Send(client);
    const int n = system.n;
    client.SetSolution(std::vector<double>(n, 0.0));
    client.SetRightHandSide(system.Multiply(std::vector<double>(n, 1.0)));
    client.SetFixedEquations(std::vector<bool>(n, false));
    client.BuildSolver();
    if (c.changeAfterBuild)
      client.SetRow(1, {1}, {9});
    client.Solve(n);
    reason = client.AskReason();
    client.Stop();
  }
  EXPECT_EQ(server.Run().Wait(30), 0);
  if (c.note[0] == '\0')
    EXPECT_EQ(reason, "");
  else
    EXPECT_TRUE(Contains(reason, c.note)) << reason;
  // Every note is a line of the log, without its time.
  for (size_t at = 0, end; (end = reason.find('\n', at)) != std::string::npos; at = end + 1)
    EXPECT_TRUE(Contains(server.Run().Stdout(), "] " + reason.substr(at, end - at + 1)) ||
                Contains(server.Run().Stdout(), "] -" + reason.substr(at, end - at + 1)))
      << reason.substr(at, end - at);
}

INSTANTIATE_TEST_SUITE_P(
  Cases, ReasonText,
  ::testing::Values(
    ReasonCase{"Valid", {{"SOLVER_TYPE", "2"}}, {{4, 1}, {1, 3}}, false, ""},
    ReasonCase{"RefusedByCholesky",
               {{"SOLVER_TYPE", "2"}},
               {{4, 1}, {0, 3}},
               false,
               "[Error] Cholesky: the matrix is not symmetric after elimination of the "
               "fixed equations"},
    ReasonCase{"Stale", {{"SOLVER_TYPE", "5"}}, {{4, 1}, {1, 3}}, true,
               "[Warning] Solve: the matrix or the fixed equations changed after BuildSolver"},
    ReasonCase{"SingularDirect",
               {{"SOLVER_TYPE", "5"}},
               {{1, 1}, {1, 1}},
               false,
               "Warning]"}),
  [](const ::testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

// After Messages, answers come framed; a bad field ends the session and its "[Error]" line is
// the last thing on the result pipe.
TEST(Messages, FrameTheAnswersAndTellTheErrorThatEndsTheSession)
{
  Server server;
  ASSERT_TRUE(server.WaitForPipes());
  int32_t acknowledged = -1, solutionFrame = -1, statusFrame = -1, endFrame = -1;
  std::vector<double> x;
  std::string told;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    client.Command(Wire::Command::Messages);
    client.Flush();
    acknowledged = client.ReadInt32();
    FromDense({{4, 1}, {1, 3}}).Send(client);
    client.SetSolution({0, 0});
    client.SetRightHandSide({5, 4});
    client.SetFixedEquations({false, false});
    client.BuildSolver();
    client.Command(Wire::Command::Solve);
    client.Flush();
    solutionFrame = client.ReadInt32();
    x.resize(2);
    client.ReadResult(x.data(), 2 * sizeof(double));
    client.Command(Wire::Command::Status);
    client.Flush();
    statusFrame = client.ReadInt32();
    unsigned char record[Wire::statusRecordBytes];
    client.ReadResult(record, sizeof record);
    client.SetRow(1, {3}, {1.0}); // column 3 of a 2-equation system
    client.Flush();
    endFrame = client.ReadInt32();
    const int32_t length = client.ReadInt32();
    if (length > 0)
    {
      told.assign(static_cast<size_t>(length), '\0');
      client.ReadResult(&told[0], told.size());
    }
    char more;
    EXPECT_EQ(client.ReadResult(&more, 1), 0u); // then the pipe closes
  }
  EXPECT_EQ(server.Run().Wait(30), 2);
  EXPECT_EQ(acknowledged, Wire::answerFollows);
  EXPECT_EQ(solutionFrame, Wire::answerFollows);
  EXPECT_EQ(statusFrame, Wire::answerFollows);
  EXPECT_NEAR(x[0], 1.0, 1e-6);
  EXPECT_EQ(endFrame, Wire::sessionEnded);
  EXPECT_EQ(told, "[Error] SetRow: row 1 has the column index 3, outside 1..2");
}
