// fem_bridge over real FIFOs against a fake Kestrolin that records the wire protocol it receives:
// the assembled system, the mapping of the node vectors, bad FEM input, signals.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "FemTestProblem.h"
#include "FifoEnd.h"
#include "RunProgram.h"
#include "ServerProcess.h"

namespace
{
int Code(Wire::Command command)
{
  return static_cast<int>(command);
}

// Plays Kestrolin on two FIFOs: records every wire command and answers Solve with the dense
// solution of the system it received (fixed equations take their prescribed values).
class FakeKestrolin
{
public:
  // Runs to its end before the bridge is started, so the FIFOs exist when the bridge looks for
  // them, and OpenRead must return without waiting for a writer. The result pipe is left to Serve.
  FakeKestrolin(const std::string& dataPath, const std::string& resultPath)
    : resultPath(resultPath)
  {
    EXPECT_EQ(mkfifo(dataPath.c_str(), 0600), 0);
    EXPECT_EQ(mkfifo(resultPath.c_str(), 0600), 0);
    EXPECT_TRUE(data.OpenRead(dataPath));
    server = std::thread([this] { Serve(); });
  }
  // Destroying a std::thread that is still joinable would terminate the whole test program.
  ~FakeKestrolin() { Join(); }
  // Call this before looking at the recorded fields: the server thread fills them without a lock,
  // and joining it is what makes them complete and readable. It returns when Serve has ended, and
  // a second call does nothing.
  void Join()
  {
    if (server.joinable())
      server.join();
  }

  // Command codes in order of arrival, Stop included. A code is recorded before its payload is
  // read, so a command cut short is listed too.
  std::vector<int> commands;
  int n = 0;
  // Row number, 1-based as on the wire, to its columns and values. A row sent twice replaces the
  // first, so duplicates show in commands, not here.
  std::map<int, std::pair<std::vector<int>, std::vector<double>>> rows;
  std::vector<double> solution, rightHandSide;
  std::vector<unsigned char> fixed;
  bool stopped = false;
  // Empty as long as the stream was well formed. A later fault replaces an earlier one.
  std::string error;

private:
  template <class T> bool Read(std::vector<T>& values, size_t count)
  {
    values.resize(count);
    size_t bytes = count * sizeof(T);
    // An empty payload, such as a row without entries, counts as read without touching the pipe;
    // the data pointer of an empty vector may be null.
    return bytes == 0 || data.Read(values.data(), bytes, 20) == bytes;
  }

  bool ReadRow()
  {
    std::vector<int> header, columns;
    std::vector<double> values;
    // The order matters: header[1], the number of entries, may be used only after the header has
    // arrived, and the wire carries all columns before all values.
    if (!Read(header, 2) || !Read(columns, header[1]) || !Read(values, header[1]))
      return false;
    for (size_t k = 1; k < columns.size(); ++k)
      if (columns[k] <= columns[k - 1])
        error = "row " + std::to_string(header[0]) + " is not strictly ascending";
    rows[header[0]] = {columns, values};
    return true;
  }

  // Rebuilds the dense system from the recorded parts on each Solve, so a second Solve picks up
  // whatever was replaced in between. It works on copies, so the tests can still compare the
  // recorded data with what was sent.
  std::vector<double> Answer() const
  {
    std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
    std::vector<double> b = rightHandSide;
    for (auto& [row, entries] : rows)
      for (size_t k = 0; k < entries.first.size(); ++k)
        a[row - 1][entries.first[k] - 1] = entries.second[k];
    for (int i = 0; i < n; ++i)
      if (fixed[i])
      {
        // The equation becomes x[i] = solution[i]. Column i stays in the other rows, so the
        // prescribed value takes part in their equations without being moved to the right-hand
        // side.
        a[i].assign(n, 0.0);
        a[i][i] = 1.0;
        b[i] = solution[i];
      }
    return DenseSolve(a, b);
  }

  // The result end is opened when the first answer is due: the bridge opens its end without
  // waiting for this one, and a bridge that ends early may have closed it again by now.
  void Serve()
  {
    while (true)
    {
      signed char code;
      if (data.Read(&code, 1, 20) != 1)
      {
        error = "the data stream ended without Stop";
        return;
      }
      commands.push_back(code);
      std::vector<int> size;
      bool complete = true;
      switch (static_cast<Wire::Command>(code))
      {
      case Wire::Command::Stop:
        stopped = true;
        return;
      case Wire::Command::SetSize:
        complete = Read(size, 1);
        // The vector commands carry no length of their own; they are read with this n, so SetSize
        // has to come before them. Old rows are dropped because they belong to the previous
        // system.
        n = complete ? size[0] : 0;
        rows.clear();
        break;
      case Wire::Command::SetRow:
        complete = ReadRow();
        break;
      case Wire::Command::SetSolution:
        complete = Read(solution, n);
        break;
      case Wire::Command::SetRightHandSide:
        complete = Read(rightHandSide, n);
        break;
      case Wire::Command::SetFixedEquations:
        complete = Read(fixed, n);
        break;
      case Wire::Command::BuildSolver:
        break;
      case Wire::Command::Solve:
      {
        // Opened for the first Solve and kept, so later answers go through the same open end.
        if (!result.IsOpen() && !result.OpenWrite(resultPath, 20))
        {
          error = "the bridge never opened the result pipe";
          return;
        }
        std::vector<double> x = Answer();
        result.Write(x.data(), x.size() * sizeof(double));
        break;
      }
      default:
        // The payload length of an unknown command is unknown as well, so nothing after it could
        // be read reliably and serving ends here.
        error = "invalid command " + std::to_string(code);
        return;
      }
      if (!complete)
      {
        error = "short payload of command " + std::to_string(code);
        return;
      }
    }
  }

  std::string resultPath;
  FifoEnd data, result;
  std::thread server;
};

// A private pipe directory with a fake Kestrolin on the names given and a fem_bridge started on it.
struct BridgeRig
{
  // The names in the bridge's arguments and the two names of the fake must agree, or the bridge
  // looks for a Kestrolin that isn't there. A test that adds options has to repeat the names, as
  // {"--wait", "1", "OtherData", "OtherResult"} does.
  explicit BridgeRig(const std::vector<std::string>& bridgeArguments = {"OtherData", "OtherResult"},
                     const std::string& dataName = "OtherData",
                     const std::string& resultName = "OtherResult")
  {
    // Without this, writing to a FIFO whose reader has gone would kill the test program; now the
    // write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    kestrolin = new FakeKestrolin(directory / dataName, directory / resultName);
    bridge = new Process(Program("fem_bridge"), bridgeArguments, Environment(), directory.Path());
  }
  ~BridgeRig()
  {
    // The bridge goes first: deleting the fake waits for its thread, which in turn waits for the
    // bridge's data. The directory is a member and is removed after both.
    delete bridge;
    delete kestrolin;
  }
  std::map<std::string, std::string> Environment() const
  {
    return {{"KESTROLIN_PIPE_DIR", directory.Path()}};
  }
  bool BridgeReady() { return WaitForFifo(directory / "FEMData") && WaitForFifo(directory / "FEMResult"); }
  // Covers the two FIFOs and both lock files, so a bridge that ends properly leaves none of the
  // four behind.
  bool PipesGone()
  {
    return WaitForAbsence(directory / "FEMData") && WaitForAbsence(directory / "FEMResult") &&
           WaitForAbsence(directory / "FEMBridge.lock") &&
           WaitForAbsence(directory / "FEMData.client");
  }

  TemporaryDirectory directory;
  FakeKestrolin* kestrolin;
  Process* bridge;
};

// strtod skips blanks and newlines and leaves end at p when it finds no number, which ends the
// loop. "273.0\n1.5\n" gives two values; text that isn't a number cuts the list short, so the
// caller's size check notices it.
std::vector<double> ParseValues(const std::string& text)
{
  std::vector<double> values;
  const char* p = text.c_str();
  char* end;
  for (double v = strtod(p, &end); end != p; v = strtod(p, &end))
  {
    values.push_back(v);
    p = end;
  }
  return values;
}
}

TEST(FemBridge, AssemblesTheMeshAndMapsNodeVectorsToTheWireProtocol)
{
  BridgeRig rig;
  ASSERT_TRUE(rig.BridgeReady()) << rig.bridge->Stderr();
  ProgramOutput client =
    RunProgram(Program("fem_client"), {}, rig.Environment(), rig.directory.Path(), 30);
  EXPECT_EQ(client.status, 0) << client.err;
  EXPECT_EQ(rig.bridge->Wait(10), 0) << rig.bridge->Stderr();
  // The bridge has exited by now, so the stream is finished and the recorded fields can be read
  // after the join.
  rig.kestrolin->Join();
  FakeKestrolin& k = *rig.kestrolin;
  EXPECT_EQ(k.error, "");
  EXPECT_TRUE(k.stopped);

  const int n = FemTestProblem::nodeCount;
  // One SetSize, 17 SetRow and six more commands, 24 in all. The order is part of the check: the
  // fixed equations precede BuildSolver, and the right-hand side comes after it.
  std::vector<int> expectedCommands = {Code(Wire::Command::SetSize)};
  expectedCommands.insert(expectedCommands.end(), n, Code(Wire::Command::SetRow));
  expectedCommands.insert(expectedCommands.end(),
                          {Code(Wire::Command::SetSolution), Code(Wire::Command::SetFixedEquations),
                           Code(Wire::Command::BuildSolver), Code(Wire::Command::SetRightHandSide),
                           Code(Wire::Command::Solve), Code(Wire::Command::Stop)});
  EXPECT_EQ(k.commands, expectedCommands);
  EXPECT_EQ(k.n, n);

  // Rows: exactly the nonzero pattern of the assembly, each value the sum of its contributions.
  std::vector<std::vector<double>> a = FemTestProblem::AssembledMatrix();
  // Taken from the connectivity and not from the values of a, so an entry whose contributions
  // happen to cancel still has to be sent.
  std::vector<std::vector<bool>> coupled(n, std::vector<bool>(n, false));
  for (int e = 1; e <= FemTestProblem::elementCount; ++e)
    for (int i : FemTestProblem::ElementNodes(e))
      for (int j : FemTestProblem::ElementNodes(e))
        coupled[i - 1][j - 1] = true;
  ASSERT_EQ(static_cast<int>(k.rows.size()), n);
  for (auto& [row, entries] : k.rows)
  {
    std::vector<int> columns;
    for (int j = 1; j <= n; ++j)
      if (coupled[row - 1][j - 1])
        columns.push_back(j);
    EXPECT_EQ(entries.first, columns) << "row " << row;
    // Bounded by both sizes because the EXPECT_EQ on the columns doesn't stop the test when they
    // differ.
    for (size_t m = 0; m < entries.first.size() && m < columns.size(); ++m)
      EXPECT_EQ(entries.second[m], a[row - 1][entries.first[m] - 1]) << "row " << row;
  }
  EXPECT_EQ(k.solution, FemTestProblem::Solution());
  EXPECT_EQ(k.rightHandSide, FemTestProblem::RightHandSide());
  EXPECT_EQ(k.fixed, FemTestProblem::FixedNodes());

  std::vector<double> printed = ParseValues(client.out);
  std::vector<double> exact = FemTestProblem::ExactSolution();
  // Has to stop the test on a mismatch, since the loop below indexes printed up to n.
  ASSERT_EQ(printed.size(), exact.size()) << client.out;
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(printed[i], exact[i], 1e-6) << "node " << i + 1;
  EXPECT_TRUE(rig.PipesGone());
}

TEST(FemBridge, SecondSolveAfterNewRightHandSideKeepsTheSolverAndResendsTheLoads)
{
  BridgeRig rig;
  ASSERT_TRUE(rig.BridgeReady());
  FifoEnd data, result;
  // The result end is opened first, so the bridge, which waits for a reader of FEMResult once
  // FEMData is open, finds one there.
  ASSERT_TRUE(result.OpenRead(rig.directory / "FEMResult"));
  ASSERT_TRUE(data.OpenWrite(rig.directory / "FEMData"));
  const int n = FemTestProblem::nodeCount;
  std::vector<double> doubled = FemTestProblem::RightHandSide();
  for (double& value : doubled)
    value *= 2;
  // Client() supplies the first complete problem; the commands added here ask for the second
  // answer and end the session.
  FemStream stream = FemStream::Client();
  stream.Code(Wire::FemCommand::RightHandSide)
    .Doubles(doubled)
    .Code(Wire::FemCommand::Solve)
    .Code(Wire::FemCommand::Stop);
  // Both solves are written in one go, before any answer is read, so the bridge must take the
  // commands one after another and not drop what has already arrived behind the first Solve.
  ASSERT_TRUE(data.Write(stream.Bytes().data(), stream.Bytes().size()));
  std::vector<double> first(n), second(n);
  ASSERT_EQ(result.Read(first.data(), n * sizeof(double)), n * sizeof(double));
  ASSERT_EQ(result.Read(second.data(), n * sizeof(double)), n * sizeof(double));
  EXPECT_EQ(rig.bridge->Wait(10), 0) << rig.bridge->Stderr();
  rig.kestrolin->Join();
  // With no SetRow or BuildSolver among the last five commands, the second solve reused the
  // existing solver.
  std::vector<int> tail(rig.kestrolin->commands.end() - 5, rig.kestrolin->commands.end());
  const int load = Code(Wire::Command::SetRightHandSide), solve = Code(Wire::Command::Solve);
  EXPECT_EQ(tail, (std::vector<int>{load, solve, load, solve, Code(Wire::Command::Stop)}));
  EXPECT_EQ(rig.kestrolin->rightHandSide, doubled);
  std::vector<double> exactFirst = FemTestProblem::ExactSolution();
  // Solved anew and not simply doubled: the prescribed node values stay as they are, so the
  // solution does not scale with the loads.
  std::vector<double> exactSecond = FemTestProblem::ExactSolution(doubled);
  for (int i = 0; i < n; ++i)
  {
    EXPECT_NEAR(first[i], exactFirst[i], 1e-6) << "node " << i + 1;
    EXPECT_NEAR(second[i], exactSecond[i], 1e-6) << "node " << i + 1;
  }
  // Shows that the two answers really differ, so a bridge that returned the first one twice could
  // not pass.
  EXPECT_GT(std::fabs(exactSecond[0] - exactFirst[0]), 1.0);
}

// Bad FEM input: the stream the test writes and a part of the message fem_bridge must print.
struct BadInputCase
{
  // Becomes part of the test's name, so it must be unique in the list and consist of letters,
  // digits and underscores.
  const char* name;
  std::string stream;
  const char* message;
};

// Test listings name the case instead of dumping its bytes.
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

// The problem with an 18th node that belongs to no element, fixed at `value` or free.
FemStream WithNodeInNoElement(bool fixed, double value)
{
  using namespace FemTestProblem;
  std::vector<double> x = Solution(), b = RightHandSide();
  std::vector<unsigned char> flags = FixedNodes();
  x.push_back(value);
  b.push_back(0.0);
  flags.push_back(fixed ? 1 : 0);
  return FemStream()
    .Mesh(nodeCount + 1, elementCount, 2, nodesPerElement, 1, Connectivity())
    .Append(FemStream::ClientElementMatrices())
    .Code(Wire::FemCommand::Solution).Doubles(x)
    .Code(Wire::FemCommand::RightHandSide).Doubles(b)
    .Code(Wire::FemCommand::FixedNodes).Flags(flags)
    .Code(Wire::FemCommand::BuildSolver)
    .Code(Wire::FemCommand::Solve);
}

std::vector<BadInputCase> BadInputCases()
{
  using namespace FemTestProblem;
  const FemStream mesh = FemStream::ClientMesh();
  std::vector<int> node18 = Connectivity();
  // With three nodes per element, indices 3 to 5 belong to element 2, so index 4 puts the bad
  // number there, as the expected message says.
  node18[4] = 18;
  std::string full = FemStream::Client().Bytes();
  // Cut inside the matrix of element 5: the mesh, 4 whole matrices and half of the fifth.
  std::string truncated = full.substr(0, 273 + 4 * 77 + 40);
  // Each entry spoils one thing in otherwise usable input, so its message tells which check caught
  // it. Elements 0 and 22 lie just outside both ends of 1..21. The two header cases put the 3 in
  // the third and in the fifth value, and the message repeats both values.
  return {
    {"ElementNumber0", FemStream(mesh).ElementMatrix(0, ElementMatrix(1)).Bytes(),
     "element number 0 is outside 1..21"},
    {"ElementNumber22", FemStream(mesh).ElementMatrix(22, ElementMatrix(1)).Bytes(),
     "element number 22 is outside 1..21"},
    {"NodeNumber18", FemStream().Mesh(nodeCount, elementCount, 2, 3, 1, node18).Bytes(),
     "node number 18 of element 2 is outside 1..17"},
    {"Code4", FemStream(mesh).Code(4).Doubles(Solution()).Bytes(),
     "unsupported FEM command code 4"},
    {"Code2", FemStream(mesh).Code(2).Bytes(), "unsupported FEM command code 2"},
    {"HeaderValue3", FemStream().Mesh(nodeCount, elementCount, 3, 3, 1, Connectivity()).Bytes(),
     "header values 3 and 1 are not supported"},
    {"FifthHeaderValue3",
     FemStream().Mesh(nodeCount, elementCount, 2, 3, 3, Connectivity()).Bytes(),
     "header values 2 and 3 are not supported"},
    {"TruncatedInsideElementMatrix", truncated, "ended inside FemElementMatrix"},
    {"EndsWithoutFemStop", full.substr(0, full.size() - 2), "ended without FemStop"},
    {"SolveWithoutElementMatrices",
     FemStream(mesh)
       .Append(FemStream::ClientNodeVectors())
       .Code(Wire::FemCommand::Solve)
       .Bytes(),
     "before the element matrix of element 1"},
    {"FreeNodeInNoElement", WithNodeInNoElement(false, 0.0).Bytes(),
     "node 18 belongs to no element and is not fixed"},
  };
}

class FemBridgeBadInput : public testing::TestWithParam<BadInputCase>
{
};

TEST_P(FemBridgeBadInput, EndsWithMessageStopsKestrolinAndRemovesPipes)
{
  const BadInputCase& c = GetParam();
  BridgeRig rig;
  ASSERT_TRUE(rig.BridgeReady()) << rig.bridge->Stderr();
  {
    FifoEnd data, result;
    ASSERT_TRUE(result.OpenRead(rig.directory / "FEMResult"));
    ASSERT_TRUE(data.OpenWrite(rig.directory / "FEMData"));
    // The result is not checked on purpose: the bridge may give up on the input before it has
    // taken all of it, and then this write fails.
    data.Write(c.stream.data(), c.stream.size());
    // Gives the bridge its end of stream. The truncated cases depend on it, since the bridge would
    // otherwise keep waiting for the missing bytes.
    data.Close();
    // The bridge must close the result pipe without having put a single byte in it.
    EXPECT_TRUE(result.AtEnd()) << "no answer on bad input";
  }
  int status = rig.bridge->Wait(10);
  EXPECT_EQ(status, 1) << "exit status (128 + n is a signal)";
  EXPECT_NE(rig.bridge->Stderr().find(c.message), std::string::npos) << rig.bridge->Stderr();
  rig.kestrolin->Join();
  EXPECT_TRUE(rig.kestrolin->stopped) << rig.kestrolin->error;
  // Bad input must be found before anything is passed on: Kestrolin sees no size and no row, just
  // the Stop that lets it end.
  EXPECT_EQ(rig.kestrolin->commands, (std::vector<int>{Code(Wire::Command::Stop)}))
    << "nothing but Stop";
  EXPECT_TRUE(rig.PipesGone());
}

// The generator turns the case name into the suffix of the test name, so a failure names the case
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Cases, FemBridgeBadInput, testing::ValuesIn(BadInputCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FemBridge, FixedNodeInNoElementGetsAnIdentityRow)
{
  BridgeRig rig;
  ASSERT_TRUE(rig.BridgeReady());
  FifoEnd data, result;
  ASSERT_TRUE(result.OpenRead(rig.directory / "FEMResult"));
  ASSERT_TRUE(data.OpenWrite(rig.directory / "FEMData"));
  FemStream stream = WithNodeInNoElement(true, 300.0);
  // The helper's stream stops at Solve; without this code the bridge would report input that ended
  // without FemStop.
  stream.Code(Wire::FemCommand::Stop);
  ASSERT_TRUE(data.Write(stream.Bytes().data(), stream.Bytes().size()));
  std::vector<double> x(18);
  ASSERT_EQ(result.Read(x.data(), x.size() * sizeof(double)), x.size() * sizeof(double));
  EXPECT_EQ(rig.bridge->Wait(10), 0) << rig.bridge->Stderr();
  rig.kestrolin->Join();
  auto& row = rig.kestrolin->rows[18];
  // A lone 1 on the diagonal keeps the matrix regular, where an empty row for node 18 would make
  // it singular.
  EXPECT_EQ(row.first, (std::vector<int>{18}));
  EXPECT_EQ(row.second, (std::vector<double>{1.0}));
  // Exact, because no other row refers to node 18 and its equation is just x = 300.
  EXPECT_EQ(x[17], 300.0);
  std::vector<double> exact = FemTestProblem::ExactSolution();
  // The extra node must not disturb the others, so the first 17 values are those of the original
  // problem.
  for (int i = 0; i < FemTestProblem::nodeCount; ++i)
    EXPECT_NEAR(x[i], exact[i], 1e-6) << "node " << i + 1;
}

TEST(FemBridge, SignalWhileWaitingStopsKestrolinAndRemovesPipes)
{
  for (int signalNumber : {SIGTERM, SIGINT})
  {
    // A new rig for each signal, because the signal ends the bridge.
    BridgeRig rig;
    ASSERT_TRUE(rig.BridgeReady());
    rig.bridge->Signal(signalNumber);
    // 143 for SIGTERM and 130 for SIGINT. A process killed outright is reported with the same
    // number, so it takes the checks on the pipes and on Stop below to show that the bridge
    // cleaned up first.
    EXPECT_EQ(rig.bridge->Wait(10), 128 + signalNumber);
    EXPECT_TRUE(rig.PipesGone());
    rig.kestrolin->Join();
    EXPECT_TRUE(rig.kestrolin->stopped) << rig.kestrolin->error;
  }
}

TEST(FemBridge, SecondBridgeOnTheSameDirectoryIsRefusedAndTheFirstStillServes)
{
  BridgeRig rig;
  ASSERT_TRUE(rig.BridgeReady());
  ProgramOutput second = RunProgram(Program("fem_bridge"), {"OtherData", "OtherResult"},
                                    rig.Environment(), rig.directory.Path(), 20);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("another fem_bridge"), std::string::npos) << second.err;
  // The refused bridge must leave the FIFOs alone, although it uses the same names in the same
  // directory.
  ASSERT_TRUE(IsFifo(rig.directory / "FEMData")) << "the first bridge keeps its pipes";
  // A full session after the refusal shows that the first bridge still works, not just that its
  // files are there.
  ProgramOutput client =
    RunProgram(Program("fem_client"), {}, rig.Environment(), rig.directory.Path(), 30);
  EXPECT_EQ(client.status, 0) << client.err;
  EXPECT_EQ(LineCount(client.out), FemTestProblem::nodeCount);
  EXPECT_EQ(rig.bridge->Wait(10), 0) << rig.bridge->Stderr();
  rig.kestrolin->Join();
  EXPECT_EQ(rig.kestrolin->error, "") << "the second bridge wrote nothing to Kestrolin";
}

// One client per session: once the bridge's ends are open its FIFOs leave the directory (the lock
// files stay), so a second fem_client gives up while the first is served.
TEST(FemBridge, SecondClientCannotJoinALiveSession)
{
  BridgeRig rig;
  ASSERT_TRUE(rig.BridgeReady()) << rig.bridge->Stderr();
  FifoEnd data, result;
  ASSERT_TRUE(data.OpenWrite(rig.directory / "FEMData"));
  ASSERT_TRUE(result.OpenRead(rig.directory / "FEMResult"));
  // The names disappear once the bridge has opened both ends; this process keeps its own open
  // ends, which stay usable without a name.
  EXPECT_TRUE(WaitForAbsence(rig.directory / "FEMData"));
  EXPECT_TRUE(WaitForAbsence(rig.directory / "FEMResult"));
  EXPECT_TRUE(Exists(rig.directory / "FEMBridge.lock"));

  // The first client did not take the client lock: the bridge says so and holds the lock
  // itself, so a second client learns that the session is taken.
  ProgramOutput second = RunProgram(Program("fem_client"), {"--wait", "0.3"}, rig.Environment(),
                                    rig.directory.Path(), 20);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("another client has the session of the FEM server in " +
                            rig.directory.Path() + ": its client lock " +
                            rig.directory / "FEMData.client stayed taken"),
            std::string::npos)
    << second.err;
  // The refused client must not have ended the bridge, which has received no data so far.
  EXPECT_TRUE(rig.bridge->Running()) << rig.bridge->Stderr();
  EXPECT_NE(rig.bridge->Stdout().find("fem_bridge: [Warning] the FEM client did not hold the "
                                      "client lock " + rig.directory / "FEMData.client"),
            std::string::npos)
    << rig.bridge->Stdout();

  // The first client's session is whole.
  const int n = FemTestProblem::nodeCount;
  FemStream stream = FemStream::Client();
  stream.Code(Wire::FemCommand::Stop);
  // Sent through the ends opened at the start, after the second client has come and gone.
  ASSERT_TRUE(data.Write(stream.Bytes().data(), stream.Bytes().size()));
  std::vector<double> values(n);
  ASSERT_EQ(result.Read(values.data(), n * sizeof(double)), n * sizeof(double));
  const std::vector<double> exact = FemTestProblem::ExactSolution();
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(values[i], exact[i], 1e-6) << "node " << i + 1;
  EXPECT_EQ(rig.bridge->Wait(10), 0) << rig.bridge->Stderr();
  rig.kestrolin->Join();
  EXPECT_EQ(rig.kestrolin->error, "");
  EXPECT_TRUE(rig.kestrolin->stopped);
  // The lock files that stayed during the session have to go with its end.
  EXPECT_TRUE(rig.PipesGone());
}

// A FEM client that opens FEMData and then goes, or never opens FEMResult, ends the bridge's wait
// for FEMResult (at once, or after --wait): it stops Kestrolin and removes its pipes.
TEST(FemBridge, ClientThatNeverOpensTheResultPipeEndsTheBridge)
{
  struct Case
  {
    bool closeData;
    const char* message;
  };
  // Both messages end just before a path, and the check below appends that of FEMResult. In the
  // first case the closed pipe ends the wait, in the second the one-second limit given to the
  // bridge does.
  for (const Case& c : {Case{true, "the FEM client closed FEMData before it opened "},
                        Case{false, "the FEM client opened FEMData but not "}})
  {
    SCOPED_TRACE(c.message);
    BridgeRig rig({"--wait", "1", "OtherData", "OtherResult"});
    ASSERT_TRUE(rig.BridgeReady()) << rig.bridge->Stderr();
    FifoEnd data;
    ASSERT_TRUE(data.OpenWrite(rig.directory / "FEMData"));
    // In the other case data stays open until the end of the loop body, so the bridge sees a
    // client that is present but idle.
    if (c.closeData)
      data.Close();
    EXPECT_EQ(rig.bridge->Wait(20), 1) << "exit status (128 + n is a signal, -1 a hang)";
    EXPECT_NE(rig.bridge->Stderr().find(c.message + rig.directory / "FEMResult"),
              std::string::npos)
      << rig.bridge->Stderr();
    rig.kestrolin->Join();
    EXPECT_TRUE(rig.kestrolin->stopped) << rig.kestrolin->error;
    EXPECT_TRUE(rig.PipesGone());
  }
}

TEST(FemBridge, PipesLeftByAKilledBridgeDoNotBlockTheNextOne)
{
  BridgeRig rig;
  ASSERT_TRUE(rig.BridgeReady());
  // SIGKILL can't be caught, so the bridge has no chance to remove its files.
  rig.bridge->Signal(SIGKILL);
  rig.bridge->Wait(10);
  // Makes sure that there really is a leftover, since the test would prove nothing without one.
  ASSERT_TRUE(IsFifo(rig.directory / "FEMData"));
  // Needs names of its own: the first fake's FIFOs still exist in this directory, and mkfifo fails
  // on an existing name.
  FakeKestrolin kestrolin(rig.directory / "NextData", rig.directory / "NextResult");
  Process bridge(Program("fem_bridge"), {"NextData", "NextResult"}, rig.Environment(),
                 rig.directory.Path());
  // No wait for the FIFOs here, as the leftover ones would satisfy it at once. The client itself
  // has to get past them to the new bridge.
  ProgramOutput client =
    RunProgram(Program("fem_client"), {}, rig.Environment(), rig.directory.Path(), 30);
  EXPECT_EQ(client.status, 0) << client.err;
  EXPECT_EQ(LineCount(client.out), FemTestProblem::nodeCount);
  EXPECT_EQ(bridge.Wait(10), 0) << bridge.Stderr();
  // The names from the killed bridge must be gone too, not just replaced.
  EXPECT_TRUE(rig.PipesGone());
}

TEST(FemBridge, WithoutKestrolinReportsAndCreatesNoPipes)
{
  TemporaryDirectory directory;
  // No names are given, so the bridge falls back to KestrolinData, which the message must show
  // with its directory.
  ProgramOutput output = RunProgram(Program("fem_bridge"), {"--wait", "0.2"},
                                    {{"KESTROLIN_PIPE_DIR", directory.Path()}}, directory.Path(),
                                    20);
  EXPECT_EQ(output.status, 1);
  EXPECT_NE(output.err.find("no Kestrolin is serving " + directory / "KestrolinData"),
            std::string::npos)
    << output.err;
  EXPECT_FALSE(Exists(directory / "FEMData"));
  EXPECT_FALSE(Exists(directory / "FEMResult"));
  EXPECT_FALSE(Exists(directory / "FEMBridge.lock"));
}

TEST(FemBridge, CommandLine)
{
  TemporaryDirectory directory;
  ProgramOutput help = RunProgram(Program("fem_bridge"), {"--help"}, {}, directory.Path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage:"), std::string::npos);
  EXPECT_NE(help.out.find("SetFixedEquations"), std::string::npos);
  // None and two are the accepted numbers of pipe names, so one and three are tried here, and then
  // an unknown option.
  for (std::vector<std::string> wrong : {std::vector<std::string>{"OnlyOne"},
                                         std::vector<std::string>{"a", "b", "c"},
                                         std::vector<std::string>{"--bogus"}})
  {
    ProgramOutput output = RunProgram(Program("fem_bridge"), wrong, {}, directory.Path());
    EXPECT_EQ(output.status, 1) << wrong[0];
    EXPECT_NE(output.err.find("Usage:"), std::string::npos) << wrong[0];
  }
}

TEST(FemBridge, RefusesAnUnsafePipeDirectory)
{
  TemporaryDirectory directory;
  std::string open = directory / "open";
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  // mkdir is subject to the umask, so 0777 could come out as 0755 with a umask of 022; chmod sets
  // the mode regardless.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  ProgramOutput output = RunProgram(Program("fem_bridge"), {"--wait", "0.2"},
                                    {{"KESTROLIN_PIPE_DIR", open}}, directory.Path(), 20);
  EXPECT_EQ(output.status, 1);
  EXPECT_NE(output.err.find("grants group or other access"), std::string::npos) << output.err;
}

// The whole chain with the real server: fem_client -> fem_bridge -> Kestrolin.
namespace
{
struct ChainCase
{
  const char* name;
  // Settings handed to the server for this case; an empty map leaves its defaults in force.
  std::map<std::string, std::string> parameters;
  // How far the printed values may lie from the exact solution. The iterative default stops at
  // an absolute residual norm of 1e-5, which for this problem (entries near 1e-4) leaves up to
  // 1.7e-3 in the node values; a direct solver or a tight tolerance gives the printed digits.
  double tolerance;
};

// Test listings name the case instead of dumping its bytes.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class FemChain : public testing::TestWithParam<ChainCase>
{
};

// Takes just lines that end in a newline: "a\nb\n" gives a and b, while "a\nb" gives a alone. An
// output cut off in its last line therefore fails the line count.
std::vector<std::string> Lines(const std::string& text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}
}

TEST_P(FemChain, PrintsTheSolutionOfTheAssembledSystem)
{
  const ChainCase& c = GetParam();
  Server server(c.parameters);
  // The bridge is started only when the server's pipes exist, so this test doesn't depend on how
  // long the bridge would wait for them.
  ASSERT_TRUE(server.WaitForPipes()) << server.Run().Stdout();
  Process bridge(Program("fem_bridge"), {}, server.ClientEnvironment(), server.PipeDirectory());
  ASSERT_TRUE(WaitForFifo(server.PipeDirectory() + "/FEMData")) << bridge.Stderr();
  ProgramOutput client = RunProgram(Program("fem_client"), {}, server.ClientEnvironment(),
                                    server.PipeDirectory(), 60);
  EXPECT_EQ(client.status, 0) << client.err;
  EXPECT_EQ(bridge.Wait(30), 0) << bridge.Stderr();
  EXPECT_EQ(server.Run().Wait(30), 0);

  std::vector<std::string> lines = Lines(client.out);
  // Has to stop the test on a mismatch, because fixed positions are read next.
  ASSERT_EQ(lines.size(), 17u) << client.out;
  // Nodes 14 and 16, counted from 1. Their text must match to the last digit under each parameter
  // set, even where the iterative solver leaves the other nodes some freedom.
  EXPECT_EQ(lines[13], "273.000000");
  EXPECT_EQ(lines[15], "273.000000");
  std::vector<double> exact = FemTestProblem::ExactSolution();
  for (int i = 0; i < 17; ++i)
    EXPECT_NEAR(strtod(lines[i].c_str(), nullptr), exact[i], c.tolerance) << "node " << i + 1;

  std::string log = server.Run().Stdout();
  EXPECT_NE(log.find("Solution: valid"), std::string::npos) << log;
  EXPECT_EQ(server.Trace().find("Catch fatal exception"), std::string::npos) << server.Trace();
  // Both programs have ended by now, so all four FIFOs of the chain must have been removed.
  EXPECT_FALSE(Exists(server.DataPipe()));
  EXPECT_FALSE(Exists(server.ResultPipe()));
  EXPECT_FALSE(Exists(server.PipeDirectory() + "/FEMData"));
  EXPECT_FALSE(Exists(server.PipeDirectory() + "/FEMResult"));
}

INSTANTIATE_TEST_SUITE_P(
  Parameters, FemChain,
  testing::Values(ChainCase{"Defaults", {}, 5e-3},
                  ChainCase{"ConjugateGradientTightTolerance", {{"SOLVER_TOLERANCE", "1e-12"}}, 1e-6},
                  ChainCase{"Cholesky", {{"SOLVER_TYPE", "2"}}, 1e-6}),
  [](const auto& info) { return std::string(info.param.name); });

// Runs the same bad inputs as FemBridgeBadInput, this time with the real server behind the bridge.
// It needs a class of its own because the class name is the name of the test suite.
class FemChainBadInput : public testing::TestWithParam<BadInputCase>
{
};

TEST_P(FemChainBadInput, BridgeEndsWithMessageAndKestrolinStops)
{
  const BadInputCase& c = GetParam();
  // There is no BridgeRig here to do it, and the bridge may close FEMData while the test is still
  // writing.
  signal(SIGPIPE, SIG_IGN);
  Server server;
  ASSERT_TRUE(server.WaitForPipes()) << server.Run().Stdout();
  Process bridge(Program("fem_bridge"), {}, server.ClientEnvironment(), server.PipeDirectory());
  std::string femData = server.PipeDirectory() + "/FEMData";
  std::string femResult = server.PipeDirectory() + "/FEMResult";
  // Waits for both FIFOs, since the test opens them itself instead of leaving that to fem_client.
  ASSERT_TRUE(WaitForFifo(femData) && WaitForFifo(femResult)) << bridge.Stderr();
  {
    FifoEnd data, result;
    ASSERT_TRUE(result.OpenRead(femResult));
    ASSERT_TRUE(data.OpenWrite(femData));
    data.Write(c.stream.data(), c.stream.size());
    data.Close();
    EXPECT_TRUE(result.AtEnd());
  }
  EXPECT_EQ(bridge.Wait(10), 1);
  EXPECT_NE(bridge.Stderr().find(c.message), std::string::npos) << bridge.Stderr();
  // Status 0 shows that the bridge passed on a Stop even though it failed itself.
  EXPECT_EQ(server.Run().Wait(10), 0) << "Kestrolin ends normally on Stop";
  EXPECT_EQ(server.Trace().find("Catch fatal exception"), std::string::npos) << server.Trace();
  EXPECT_FALSE(Exists(femData));
  EXPECT_FALSE(Exists(femResult));
  EXPECT_FALSE(Exists(server.DataPipe()));
}

INSTANTIATE_TEST_SUITE_P(Cases, FemChainBadInput, testing::ValuesIn(BadInputCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FemChainFailure, KestrolinEndedByAnErrorEndsTheChainWithMessagesAndNoPipesLeft)
{
  // A memory limit the FEM system does not fit in ends the server mid-session.
  Server server(std::map<std::string, std::string>{{"KESTROLIN_MEMORY_LIMIT", "8K"}});
  ASSERT_TRUE(server.WaitForPipes()) << server.Run().Stdout();
  Process bridge(Program("fem_bridge"), {}, server.ClientEnvironment(), server.PipeDirectory());
  ASSERT_TRUE(WaitForFifo(server.PipeDirectory() + "/FEMData")) << bridge.Stderr();
  ProgramOutput client = RunProgram(Program("fem_client"), {}, server.ClientEnvironment(),
                                    server.PipeDirectory(), 60);
  EXPECT_EQ(client.status, 1);
  // The failure travels back along the chain: the server ends, the bridge finds its answer cut
  // short and ends, and the client then finds the same on its own pipe.
  EXPECT_NE(client.err.find("short answer"), std::string::npos) << client.err;
  EXPECT_EQ(client.out, "");
  EXPECT_EQ(bridge.Wait(10), 1);
  EXPECT_NE(bridge.Stderr().find("short answer from Kestrolin"), std::string::npos)
    << bridge.Stderr();
  // Differs from the 0 of a server ended by Stop, so a session that went through normally would
  // not pass for this one. The 8K limit appears in its message as 8192 bytes.
  EXPECT_EQ(server.Run().Wait(10), 2) << "the server ends through its error path";
  EXPECT_NE(server.Run().Stdout().find(": out of memory (the memory limit is 8192 bytes)"),
            std::string::npos)
    << server.Run().Stdout();
  EXPECT_FALSE(Exists(server.PipeDirectory() + "/FEMData"));
  EXPECT_FALSE(Exists(server.PipeDirectory() + "/FEMResult"));
  EXPECT_FALSE(Exists(server.DataPipe()));
}

TEST(FemChainFailure, SigtermOfAWaitingBridgeStopsKestrolin)
{
  Server server;
  ASSERT_TRUE(server.WaitForPipes()) << server.Run().Stdout();
  Process bridge(Program("fem_bridge"), {}, server.ClientEnvironment(), server.PipeDirectory());
  ASSERT_TRUE(WaitForFifo(server.PipeDirectory() + "/FEMData")) << bridge.Stderr();
  // No FEM client has connected, so the bridge has nothing in progress except the open session
  // with the server.
  bridge.Signal(SIGTERM);
  EXPECT_EQ(bridge.Wait(10), 128 + SIGTERM);
  // The server has no other reason to end, so its normal exit proves that the bridge sent Stop
  // before leaving.
  EXPECT_EQ(server.Run().Wait(10), 0) << "Kestrolin received Stop";
  EXPECT_FALSE(Exists(server.PipeDirectory() + "/FEMData"));
  EXPECT_FALSE(Exists(server.PipeDirectory() + "/FEMResult"));
  EXPECT_FALSE(Exists(server.DataPipe()));
}
