// docs/protocol.md's worked example is the byte stream the protocol gives that system, and its
// answer decodes to that system's solution and a valid status record.

#include <gtest/gtest.h>

#include <math.h>

#include <fstream>
#include <sstream>
#include <string>

#include "CommandStream.h"
#include "Wire/Status.h"

using namespace kestrolin;

namespace
{
// A file that cannot be opened gives an empty string, which the caller checks for.
std::string ReadText(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bytes of the `index`-th fenced block after `marker`: hex pairs, '#' to the line's end a
// comment.
std::string HexBlock(const std::string& document, const std::string& marker, int index)
{
  // Gives an empty string when the marker or a block is not found, so that the comparison in the
  // test fails instead of reading elsewhere.
  size_t at = document.find(marker);
  if (at == std::string::npos)
    return "";
  for (int k = 0; k <= index; ++k)
  {
    at = document.find("```text\n", at);
    if (at == std::string::npos)
      return "";
    // Steps over the eight characters of the opening fence, its line break included. Blocks before
    // the wanted one are then skipped past their closing fence.
    at += 8;
    if (k < index)
      at = document.find("```", at) + 3;
  }
  const size_t end = document.find("```", at);
  std::istringstream lines(document.substr(at, end - at));
  std::string line, bytes;
  while (std::getline(lines, line))
  {
    // Without a '#', find gives npos and substr keeps the whole line.
    std::istringstream words(line.substr(0, line.find('#')));
    std::string word;
    // Each word is one byte in base 16: "ff" becomes 255 and is stored as a single char.
    while (words >> word)
      bytes += static_cast<char>(std::stoi(word, nullptr, 16));
  }
  return bytes;
}

// Two blocks follow this marker: index 0 is the command stream, index 1 the server's answer.
const char* const kMarker = "<!-- worked example: command stream -->";
}

TEST(ProtocolDocument, WorkedExampleIsTheEncodedStream)
{
  const std::string document =
    ReadText(std::string(KESTROLIN_TEST_DATA_DIR) + "/../../docs/protocol.md");
  ASSERT_FALSE(document.empty()) << "docs/protocol.md not found";
  const std::string stream = CommandStream()
                               .SetSize(2)
                               .SetRow(1, {1, 2}, {4.0, 1.0})
                               .SetRow(2, {1, 2}, {1.0, 3.0})
                               .SetSolution({0.0, 0.0})
                               .SetRightHandSide({1.0, 2.0})
                               .SetFixedEquations({false, false})
                               .BuildSolver()
                               .Solve()
                               .Command(Wire::Command::Status)
                               .Stop()
                               .Bytes();
  EXPECT_EQ(HexBlock(document, kMarker, 0), stream);
  // The byte count quoted in the document's prose must follow the stream as well.
  EXPECT_NE(document.find("writes these " + std::to_string(stream.size()) + " bytes"),
            std::string::npos);

  const std::string answer = HexBlock(document, kMarker, 1);
  // Stops the test on a wrong length, because the decoding below reads at fixed offsets: two
  // 8-byte solution values, then the status record from byte 16.
  ASSERT_EQ(answer.size(), Wire::SolutionBytes(2) + Wire::statusRecordBytes);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(answer.data());
  // The system 4x + y = 1, x + 3y = 2 has determinant 11, so x = (3 − 2)/11 and y = (8 − 1)/11.
  EXPECT_EQ(Wire::DecodeFloat64(raw), 1.0 / 11.0);
  EXPECT_EQ(Wire::DecodeFloat64(raw + 8), 7.0 / 11.0);
  Wire::Status status;
  ASSERT_TRUE(Wire::DecodeStatus(raw + 16, status));
  EXPECT_EQ(status.outcome, Wire::Outcome::Valid);
  EXPECT_EQ(status.steps, 0);
  EXPECT_EQ(status.residualNorm, 0.0);
  // The norm of the right-hand side (1, 2).
  EXPECT_EQ(status.rightHandSideNorm, sqrt(5.0));
  EXPECT_EQ(status.backwardError, 0.0);
  EXPECT_EQ(status.peakMemory, 18072u);
}
