// equation_client on its own, against a stand-in server made of two FIFOs that this test serves:
// the exact byte stream it sends, how it prints an answer, and how it fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ServerProcess.h"

namespace
{
// Order of the system the client sends. One answer is therefore 22 * 8 = 176 bytes, the count that
// the write checks and the "80 of 176" message below rely on.
const int n = 22;

// Reads a little-endian wire stream field by field.
class StreamReader
{
public:
  // Keeps a reference, not a copy, so the string passed in must outlive the reader; a temporary
  // would dangle.
  explicit StreamReader(const std::string& bytes) : bytes(bytes) {}
  bool AtEnd() const { return at == bytes.size(); }
  size_t Offset() const { return at; }
  int8_t Byte() { return static_cast<int8_t>(Take(1)[0]); }
  // Builds the number from the last byte down, so the host's byte order doesn't matter: 16 00 00
  // 00 (hex) gives 22. The cast to unsigned char stops a byte of 0x80 or more from being
  // sign-extended over the bits already gathered.
  int32_t Int32()
  {
    const std::string field = Take(4);
    uint32_t bits = 0;
    for (int k = 3; k >= 0; --k)
      bits = (bits << 8) | static_cast<unsigned char>(field[k]);
    return static_cast<int32_t>(bits);
  }
  double Float64()
  {
    const std::string field = Take(8);
    uint64_t bits = 0;
    for (int k = 7; k >= 0; --k)
      bits = (bits << 8) | static_cast<unsigned char>(field[k]);
    double value;
    // The bits are copied, not converted, so the later EXPECT_EQ checks on doubles compare exactly
    // what was on the wire.
    memcpy(&value, &bits, sizeof value);
    return value;
  }

private:
  // All field readers go through here. A stream that is too short throws, which fails the running
  // test at that offset rather than yielding a made-up value.
  std::string Take(size_t count)
  {
    if (at + count > bytes.size())
      throw std::runtime_error("stream ends early at byte " + std::to_string(at));
    std::string field = bytes.substr(at, count);
    at += count;
    return field;
  }
  const std::string& bytes;
  size_t at = 0;
};

// Repeats read because a FIFO hands over whatever is available. It never asks for more than is
// still due, so a following Stop byte stays in the pipe for ReadToEnd. On end of stream or an
// error the result is shorter, which is why callers compare its size.
std::string ReadExactly(int descriptor, size_t count)
{
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < count)
  {
    ssize_t got = read(descriptor, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got <= 0)
      break;
    bytes.append(buffer, got);
  }
  return bytes;
}

// Returns once read gives 0, that is, when no process holds the write end any more; until then it
// blocks.
std::string ReadToEnd(int descriptor)
{
  std::string bytes;
  char buffer[4096];
  ssize_t got;
  while ((got = read(descriptor, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, got);
  return bytes;
}

// Inverse of StreamReader::Float64: the lowest byte goes first, by shifts of 0, 8, ... 56 bits.
std::string Float64Bytes(const std::vector<double>& values)
{
  std::string bytes;
  for (double value : values)
  {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    for (int k = 0; k < 8; ++k)
      bytes.push_back(static_cast<char>(bits >> (8 * k)));
  }
  return bytes;
}

// Both FIFOs in a private directory, served by the test itself.
struct StandIn
{
  // Pass false to get the directory without pipes and call MakePipes later, as the test of a
  // starting server does.
  explicit StandIn(bool makePipes = true)
  {
    if (makePipes)
      MakePipes();
  }
  void MakePipes()
  {
    EXPECT_EQ(mkfifo(Data().c_str(), 0600), 0);
    EXPECT_EQ(mkfifo(Result().c_str(), 0600), 0);
  }
  std::string Data() const { return directory / "KestrolinData"; }
  std::string Result() const { return directory / "KestrolinResult"; }
  Process Client()
  {
    // The variable points the client at the private directory, so a real server on the same
    // machine is not touched.
    return Process(Program("equation_client"), {}, {{"KESTROLIN_PIPE_DIR", directory.Path()}},
                   directory.Path());
  }
  TemporaryDirectory directory;
};

// Bytes up to and including Solve: SetSize 5, rows 9 + 12 per entry (120 entries), two vectors
// of 177, flags 23, BuildSolver and Solve 1 each.
const size_t bytesBeforeAnswer = 5 + 22 * 9 + 12 * 120 + 2 * 177 + 23 + 2;
}

TEST(EquationClient, SendsTheSystemByteForByteAndPrintsTheAnswer)
{
  StandIn server;
  Process client = server.Client();
  // These opens block until the client opens the other end of the same FIFO, so the client has to
  // be started first and the order here has to suit the order in which it opens them.
  int data = open(server.Data().c_str(), O_RDONLY);
  int result = open(server.Result().c_str(), O_WRONLY);
  ASSERT_GE(data, 0);
  ASSERT_GE(result, 0);
  std::string stream = ReadExactly(data, bytesBeforeAnswer);
  ASSERT_EQ(stream.size(), bytesBeforeAnswer);

  std::vector<double> answer;
  for (int i = 1; i <= n; ++i)
    answer.push_back(i * 1.5 - 0.25);
  std::string answerBytes = Float64Bytes(answer);
  ASSERT_EQ(write(result, answerBytes.data(), answerBytes.size()), 176);
  std::string rest = ReadToEnd(data); // Stop, then the client closes the pipe
  close(result);
  close(data);
  EXPECT_EQ(client.Wait(), 0) << client.Stderr();
  // Built with a length because the literal "\0" would convert to an empty string.
  EXPECT_EQ(rest, std::string(1, '\0'));

  StreamReader in(stream);
  EXPECT_EQ(in.Byte(), 1);
  EXPECT_EQ(in.Int32(), n);
  // One row and column more than needed, so the 1-based numbers of the wire index it directly.
  std::vector<std::vector<double>> dense(n + 1, std::vector<double>(n + 1, 0.0));
  int entries = 0;
  for (int i = 1; i <= n; ++i)
  {
    EXPECT_EQ(in.Byte(), 2);
    EXPECT_EQ(in.Int32(), i);
    int length = in.Int32();
    std::vector<int> columns;
    for (int k = 0; k < length; ++k)
      columns.push_back(in.Int32());
    bool diagonal = false;
    double rowSum = 0;
    for (int k = 0; k < length; ++k)
    {
      double value = in.Float64();
      dense[i][columns[k]] = value;
      rowSum += value;
      if (k > 0)
      {
        // Strictly ascending also rules out a column sent twice, which would overwrite its first
        // value in dense.
        EXPECT_LT(columns[k - 1], columns[k]) << "row " << i;
      }
      diagonal |= columns[k] == i;
      // Ties sign to position: the diagonal entry must be positive and no other entry may be.
      EXPECT_EQ(columns[k] == i, value > 0) << "row " << i << " column " << columns[k];
    }
    EXPECT_TRUE(diagonal) << "row " << i;
    // Entries are near 1e-4, where a double has steps of about 1e-20, so 1e-18 leaves room for the
    // rounding of the sum but not for a wrong digit in an entry.
    EXPECT_NEAR(rowSum, 0.0, 1e-18) << "row " << i;
    entries += length;
  }
  EXPECT_EQ(entries, 120);
  // Compares exactly, and missing entries are 0 in dense, so this checks the symmetry of the
  // pattern as well as of the values.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      EXPECT_EQ(dense[i][j], dense[j][i]) << i << "," << j;
  EXPECT_EQ(dense[1][1], 0.000123262649322419);
  EXPECT_EQ(dense[14][22], -6.09780966885886e-05);
  EXPECT_EQ(dense[20][21], -2.48620285243623e-05);

  EXPECT_EQ(in.Byte(), 3);
  // The nonzero values sit at 1, 2, 7 and 21, the same equations whose flags are 1 further down.
  for (int i = 1; i <= n; ++i)
    EXPECT_EQ(in.Float64(), (i == 1 || i == 2 || i == 7) ? 273.0 : i == 21 ? 293.0 : 0.0);
  EXPECT_EQ(in.Byte(), 4);
  std::vector<double> b(n + 1, 0.0);
  for (int i = 1; i <= n; ++i)
    b[i] = in.Float64();
  EXPECT_EQ(b[8], -0.000433883773336144);
  EXPECT_EQ(b[10], -0.000867767546672287);
  EXPECT_EQ(b[16], -0.000433883773336144);
  EXPECT_EQ(b[17], -0.000216941883549719);
  EXPECT_EQ(b[19], -0.000433883718353043);
  EXPECT_EQ(b[22], -0.000216941834803323);
  int nonZero = 0;
  for (int i = 1; i <= n; ++i)
    nonZero += b[i] != 0.0;
  // Together with the six values above, this proves that the other 16 loads are zero.
  EXPECT_EQ(nonZero, 6);
  EXPECT_EQ(in.Byte(), 5);
  for (int i = 1; i <= n; ++i)
    EXPECT_EQ(in.Byte(), (i == 1 || i == 2 || i == 7 || i == 21) ? 1 : 0) << i;
  EXPECT_EQ(in.Byte(), 6);
  EXPECT_EQ(in.Byte(), 7);
  // Nothing may follow the Solve code before the answer has been given.
  EXPECT_TRUE(in.AtEnd());

  std::string printed;
  char line[64];
  for (double value : answer)
  {
    snprintf(line, sizeof line, "%f\n", value);
    printed += line;
  }
  EXPECT_EQ(client.Stdout(), printed);
}

// A server started just before the client may not have made its pipes yet.
TEST(EquationClient, WaitsBrieflyForAServerThatIsStarting)
{
  StandIn server(false);
  Process client = server.Client();
  // The pipes appear once the client has looked for them and is waiting.
  ASSERT_TRUE(client.AwaitPause("equation_client")) << client.Stderr();
  server.MakePipes();
  int data = open(server.Data().c_str(), O_RDONLY);
  int result = open(server.Result().c_str(), O_WRONLY);
  ASSERT_EQ(ReadExactly(data, bytesBeforeAnswer).size(), bytesBeforeAnswer);
  std::string answer = Float64Bytes(std::vector<double>(n, 2.5));
  ASSERT_EQ(write(result, answer.data(), answer.size()), 176);
  EXPECT_EQ(ReadToEnd(data), std::string(1, '\0'));
  close(result);
  close(data);
  EXPECT_EQ(client.Wait(), 0) << client.Stderr();
  // The first line is enough here, 8 characters and the newline; the full output is compared in
  // the test above.
  EXPECT_EQ(client.Stdout().substr(0, 9), "2.500000\n");
}

TEST(EquationClient, ShortAnswerIsAnErrorWithStatusOne)
{
  StandIn server;
  Process client = server.Client();
  int data = open(server.Data().c_str(), O_RDONLY);
  int result = open(server.Result().c_str(), O_WRONLY);
  ASSERT_EQ(ReadExactly(data, bytesBeforeAnswer).size(), bytesBeforeAnswer);
  // Ten of the 22 values make 80 bytes. Closing the result pipe then gives the client an end of
  // stream in place of the rest.
  std::string partial = Float64Bytes(std::vector<double>(10, 1.0));
  ASSERT_EQ(write(result, partial.data(), partial.size()), 80);
  close(result);
  EXPECT_EQ(client.Wait(), 1);
  // The data pipe stays open until the client has exited, so whatever it still writes there has a
  // reader and cannot change how it fails.
  close(data);
  EXPECT_NE(client.Stderr().find("short answer"), std::string::npos) << client.Stderr();
  EXPECT_NE(client.Stderr().find("80 of 176"), std::string::npos) << client.Stderr();
  // The ten values that did arrive must not be printed as if they were an answer.
  EXPECT_EQ(client.Stdout(), "");
}

TEST(EquationClient, NoServerMeansAMessageAndNoFileCreated)
{
  TemporaryDirectory directory;
  // This path does not exist yet; the first run must neither create it nor put anything in its
  // place.
  std::string pipes = directory / "pipes";
  Process client(Program("equation_client"), {}, {{"KESTROLIN_PIPE_DIR", pipes}},
                 directory.Path());
  EXPECT_EQ(client.Wait(), 1);
  EXPECT_NE(client.Stderr().find("not running"), std::string::npos) << client.Stderr();
  EXPECT_NE(client.Stderr().find(pipes + "/KestrolinData"), std::string::npos) << client.Stderr();
  EXPECT_FALSE(Exists(pipes));

  // The same with the directory present but empty.
  ASSERT_EQ(mkdir(pipes.c_str(), 0700), 0);
  Process again(Program("equation_client"), {}, {{"KESTROLIN_PIPE_DIR", pipes}},
                directory.Path());
  EXPECT_EQ(again.Wait(), 1);
  EXPECT_FALSE(Exists(pipes + "/KestrolinData"));
  EXPECT_FALSE(Exists(pipes + "/KestrolinResult"));
}

TEST(EquationClient, RegularFileInPlaceOfAPipeIsLeftAlone)
{
  TemporaryDirectory directory;
  WriteFile(directory / "KestrolinData", "not a pipe");
  Process client(Program("equation_client"), {}, {{"KESTROLIN_PIPE_DIR", directory.Path()}},
                 directory.Path());
  EXPECT_EQ(client.Wait(), 1);
  EXPECT_NE(client.Stderr().find("is not a named pipe"), std::string::npos) << client.Stderr();
  // The content must survive too: opening the file for writing with truncation would already have
  // emptied it.
  EXPECT_EQ(ReadFile(directory / "KestrolinData"), "not a pipe");
  EXPECT_FALSE(Exists(directory / "KestrolinResult"));
}

// A pipe left behind by a server that has gone: nobody reads it, the client gives up.
TEST(EquationClient, LeftoverPipeWithoutServerIsReportedNotWaitedOnForever)
{
  StandIn leftover;
  Process client = leftover.Client();
  // No process ever opens the read end, so a plain blocking open for writing would hang; the
  // client has to end by its own limit.
  EXPECT_EQ(client.Wait(20), 1);
  EXPECT_NE(client.Stderr().find("not running"), std::string::npos) << client.Stderr();
}
