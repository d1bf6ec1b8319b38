// fem_client against a recording fake FEM server over real FIFOs, and without any server.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FemTestProblem.h"
#include "FifoEnd.h"
#include "RunProgram.h"
#include "ServerProcess.h"

namespace
{
// Plays the FEM server: creates FEMData and FEMResult in a private directory and starts
// fem_client against them.
class FakeFemServer
{
public:
  // With `startLate` the client starts first and the pipes appear once it waits for them.
  explicit FakeFemServer(bool startLate = false)
  {
    // Writing to a FIFO whose reader has exited raises SIGPIPE, which would kill the whole test
    // program. With the signal ignored the write fails with an error instead, so a client that
    // dies early shows up as a failed check.
    signal(SIGPIPE, SIG_IGN);
    if (startLate)
    {
      StartClient();
      // The pipes appear once the client has looked for them and is waiting.
      EXPECT_TRUE(client->AwaitPause("fem_client")) << client->Stderr();
    }
    EXPECT_EQ(mkfifo(DataPath().c_str(), 0600), 0);
    EXPECT_EQ(mkfifo(ResultPath().c_str(), 0600), 0);
    // The read end must be open before a client that finds the pipes at once: a FEMData FIFO
    // without a reader makes it give up with "no FEM server is reading" (the NobodyReadsTheFifo
    // case below).
    EXPECT_TRUE(data.OpenRead(DataPath()));
    if (!startLate)
      StartClient();
    // Opening a FIFO for writing needs a reader at the other end, and here that reader is the
    // client, so this comes after the client has started in both orders.
    EXPECT_TRUE(result.OpenWrite(ResultPath()));
  }
  void StartClient()
  {
    client = new Process(Program("fem_client"), {}, {{"KESTROLIN_PIPE_DIR", directory.Path()}},
                         directory.Path());
  }
  // The destructor body runs before the members are destroyed, so the client object goes first,
  // then the pipe ends, and the directory holding the FIFOs last.
  ~FakeFemServer() { delete client; }

  std::string DataPath() const { return directory / "FEMData"; }
  std::string ResultPath() const { return directory / "FEMResult"; }

  TemporaryDirectory directory;
  FifoEnd data, result;
  Process* client;
};

// Builds the text the client must print for `values`: one value per line with six decimals, so
// 250.125 becomes "250.125000".
std::string FormatLines(const std::vector<double>& values)
{
  std::string text;
  char line[64];
  for (double value : values)
  {
    snprintf(line, sizeof line, "%f\n", value);
    text += line;
  }
  return text;
}

// Copies the bytes out instead of casting a pointer, because the ints follow a single byte and lie
// at unaligned offsets such as 1 and 5. The value is read in this machine's byte order, and
// `offset` + 4 must not pass the end of `bytes`.
int ReadInt(const std::string& bytes, size_t offset)
{
  int value;
  bytes.copy(reinterpret_cast<char*>(&value), sizeof value, offset);
  return value;
}
}

TEST(FemClient, WritesTheProblemByteForByteAndStopsOnlyAfterPrinting)
{
  FakeFemServer server;
  const int n = FemTestProblem::nodeCount;
  // FemMesh, 21 element matrices, two node vectors, the flags, FemBuildSolver and FemSolve.
  const size_t fieldSum = (1 + 5 * 4 + 21 * 3 * 4) + 21 * (1 + 4 + 9 * 8) + 2 * (1 + n * 8) +
                          (1 + n) + 1 + 1;
  // With 17 nodes a node vector takes 1 + 17 * 8 = 137 bytes and the flags 1 + 17 = 18; the whole
  // stream is 273 + 1617 + 274 + 18 + 2 = 2184 bytes.
  ASSERT_EQ(fieldSum, 273u + 21 * 77 + 2 * 137 + 18 + 2);

  std::string stream(fieldSum, '\0');
  ASSERT_EQ(server.data.Read(&stream[0], fieldSum), fieldSum);
  // Nothing follows FemSolve until the answer is there.
  EXPECT_TRUE(server.data.Quiet(0.3));

  // One byte, then five 4-byte ints at offsets 1 to 17. They are compared with literals, so a
  // mistake in the header that FemStream shared would still be caught.
  EXPECT_EQ(stream[0], 1);
  EXPECT_EQ(ReadInt(stream, 1), 17);
  EXPECT_EQ(ReadInt(stream, 5), 21);
  EXPECT_EQ(ReadInt(stream, 9), 2);
  EXPECT_EQ(ReadInt(stream, 13), 3);
  EXPECT_EQ(ReadInt(stream, 17), 1);
  const std::string expected = FemStream::Client().Bytes();
  // std::mismatch below walks the full length of `stream` in both strings, so the sizes must agree
  // first. Equal streams give the end position, which is `fieldSum`; otherwise the result is the
  // offset of the first wrong byte.
  ASSERT_EQ(expected.size(), fieldSum);
  size_t firstDifference = std::mismatch(stream.begin(), stream.end(), expected.begin()).first -
                           stream.begin();
  EXPECT_EQ(firstDifference, fieldSum) << "the stream differs from the problem at byte "
                                       << firstDifference;
  EXPECT_EQ(server.client->Stdout(), "");

  std::vector<double> answer(n);
  // The values run from 250.125 to 266.125. Each is different, so a swapped or repeated line
  // shows, and .125 is exact in binary, so six decimals print it without rounding.
  for (int i = 0; i < n; ++i)
    answer[i] = 250.0 + i + 0.125;
  ASSERT_TRUE(server.result.Write(answer.data(), answer.size() * sizeof(double)));

  // Starts as something other than 0, so the check cannot pass on a byte that was not read.
  char stop = 'x';
  ASSERT_EQ(server.data.Read(&stop, 1), 1u);
  EXPECT_EQ(stop, 0) << "FemStop";
  // FemStop arrived: the 17 lines are already out.
  std::string printed = server.client->Stdout();
  EXPECT_EQ(LineCount(printed), n);
  EXPECT_EQ(printed, FormatLines(answer));
  EXPECT_TRUE(server.data.AtEnd()) << "nothing after FemStop";
  EXPECT_EQ(server.client->Wait(10), 0);
  EXPECT_EQ(server.client->Stderr(), "");
}

TEST(FemClient, ShortAnswerIsReportedWithStatus1)
{
  FakeFemServer server;
  std::string stream(FemStream::Client().Bytes().size(), '\0');
  ASSERT_EQ(server.data.Read(&stream[0], stream.size()), stream.size());
  // Five of the 17 values: 40 of the 136 bytes the client expects.
  std::vector<double> part(5, 1.0);
  ASSERT_TRUE(server.result.Write(part.data(), part.size() * sizeof(double)));
  // Closing the write end gives the client end of file after those bytes; with the pipe still open
  // it could not tell a short answer from a slow one.
  server.result.Close();
  EXPECT_EQ(server.client->Wait(10), 1);
  EXPECT_NE(server.client->Stderr().find("short answer"), std::string::npos)
    << server.client->Stderr();
  EXPECT_EQ(server.client->Stdout(), "") << "no partial solution is printed";
}

TEST(FemClient, WaitsBrieflyForAServerThatIsStarting)
{
  FakeFemServer server(true);
  std::string stream(FemStream::Client().Bytes().size(), '\0');
  ASSERT_EQ(server.data.Read(&stream[0], stream.size()), stream.size());
  std::vector<double> answer(FemTestProblem::nodeCount, 1.5);
  ASSERT_TRUE(server.result.Write(answer.data(), answer.size() * sizeof(double)));
  // FemStop is not read here. The data end stays open until `server` is destroyed, so the client
  // still has a reader for its last byte.
  EXPECT_EQ(server.client->Wait(10), 0) << server.client->Stderr();
  EXPECT_EQ(server.client->Stdout(), FormatLines(answer));
}

// What lies at the pipe paths when fem_client starts without a server.
struct MissingServerCase
{
  const char* name;
  bool dataIsFile;  // a regular file at FEMData
  bool dataIsFifo;  // a FIFO at FEMData that nobody reads
  bool resultIsFifo;
  // A fragment that must occur in the client's error output, not the whole text.
  const char* message;
};

// Test listings name the case instead of dumping its bytes.
void PrintTo(const MissingServerCase& c, std::ostream* os) { *os << c.name; }

class FemClientWithoutServer : public testing::TestWithParam<MissingServerCase>
{
};

TEST_P(FemClientWithoutServer, ReportsAndCreatesNothing)
{
  const MissingServerCase& c = GetParam();
  TemporaryDirectory directory;
  std::string data = directory / "FEMData";
  std::string result = directory / "FEMResult";
  // The content is compared again after the run, which shows that the client neither truncated the
  // file nor wrote to it.
  if (c.dataIsFile)
    WriteFile(data, "keep");
  if (c.dataIsFifo)
  {
    ASSERT_EQ(mkfifo(data.c_str(), 0600), 0);
  }
  if (c.resultIsFifo)
  {
    ASSERT_EQ(mkfifo(result.c_str(), 0600), 0);
  }

  ProgramOutput output = RunProgram(Program("fem_client"), {},
                                    {{"KESTROLIN_PIPE_DIR", directory.Path()}}, directory.Path(),
                                    20);
  EXPECT_EQ(output.status, 1);
  EXPECT_EQ(output.out, "");
  EXPECT_NE(output.err.find(c.message), std::string::npos) << output.err;
  // Each path must exist afterwards exactly if the case put something there, so both a created and
  // a removed entry fail.
  EXPECT_EQ(Exists(data), c.dataIsFile || c.dataIsFifo);
  EXPECT_EQ(Exists(result), c.resultIsFifo);
  if (c.dataIsFile)
  {
    EXPECT_EQ(ReadFile(data), "keep");
  }
  if (c.dataIsFifo)
  {
    EXPECT_TRUE(IsFifo(data));
  }
}

// NoResultPipe also has nobody reading FEMData, yet expects the message to name FEMResult.
// RegularFileAtDataPath supplies a proper result FIFO, so that the data path is the one thing
// wrong. The names become part of the test names, so they must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
  Cases, FemClientWithoutServer,
  testing::Values(MissingServerCase{"NoPipes", false, false, false, "no FEM server pipe at"},
                  MissingServerCase{"NoResultPipe", false, true, false, "FEMResult"},
                  MissingServerCase{"RegularFileAtDataPath", true, false, true,
                                    "is not a named pipe"},
                  MissingServerCase{"NobodyReadsTheFifo", false, true, true,
                                    "no FEM server is reading"}),
  [](const auto& info) { return std::string(info.param.name); });

TEST(FemClient, MissingPipeDirectoryIsReported)
{
  TemporaryDirectory parent;
  // This path is never created, so the pipe directory itself is missing, not just the pipes in it;
  // the client runs in the existing parent.
  std::string directory = parent / "absent";
  ProgramOutput output = RunProgram(Program("fem_client"), {}, {{"KESTROLIN_PIPE_DIR", directory}},
                                    parent.Path(), 20);
  EXPECT_EQ(output.status, 1);
  EXPECT_NE(output.err.find(directory + "/FEMData"), std::string::npos) << output.err;
  EXPECT_FALSE(Exists(directory));
}
