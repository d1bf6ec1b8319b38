/*
 * Pins the wire format from several sides: the command codes and names, the bytes of each kind of
 * field, the size of encoded commands and the layout of one row. Bytes come from the encoder or
 * from CommandStream and are checked against literals, the size functions or the decoders. The
 * Python seed script is read as text and its two tables are compared with the C++ definition, so a
 * change to either side alone fails here. The tests share only the stateless helpers at the top
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CommandStream.h"
#include "Wire/Protocol.h"

using namespace kestrolin;

namespace
{
std::string Hex(const std::string& bytes)
{
  // Bytes go through unsigned char, since a negative char would be widened and 0xfe would print as
  // fffffffe. The buffer of 4 holds two digits, a space and the terminator.
  std::string text;
  char digits[4];
  for (unsigned char byte : bytes)
  {
    snprintf(digits, sizeof digits, "%02x ", byte);
    text += digits;
  }
  return text;
}

// The entries `"name": number,` of the Python dictionary assigned to `table` in `source`.
std::map<std::string, int> PythonTable(const std::string& source, const std::string& table)
{
  std::map<std::string, int> entries;
  // The leading newline ties the match to the start of a line, so a longer name that merely ends
  // in the table's name is not taken.
  const size_t start = source.find("\n" + table + " = {");
  if (start == std::string::npos)
    return entries;
  // The table ends at the first closing brace, so its text must hold no nested braces. A missing
  // brace leaves npos, and substr then takes the rest of the source.
  const size_t end = source.find('}', start);
  // The match iterators point into this string and the regex below, so both must be named locals
  // that outlive the loop.
  const std::string body = source.substr(start, end - start);
  const std::regex entry("\"(\\w+)\"\\s*:\\s*(-?\\d+)");
  for (std::sregex_iterator match(body.begin(), body.end(), entry), last; match != last; ++match)
    entries[(*match)[1]] = std::stoi((*match)[2]);
  return entries;
}

std::string ReadText(const std::string& path)
{
  // A file that cannot be opened gives an empty string, not an error; the caller has to check for
  // it.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
}

// The fuzz seed generator cannot include the header: its tables must match the C++ definition.
TEST(WireProtocol, SeedGeneratorTablesMatchTheDefinition)
{
  const std::string script =
    ReadText(std::string(KESTROLIN_TEST_DATA_DIR) + "/../fuzz/make_seeds.py");
  ASSERT_FALSE(script.empty()) << "tests/fuzz/make_seeds.py not found";

  // Map equality fails on a missing entry, an extra one or a different number, so the script can
  // neither lag behind nor run ahead.
  std::map<std::string, int> expected;
  for (int code = 0; code < Wire::commandCount; ++code)
    expected[Wire::CommandName(code)] = code;
  EXPECT_EQ(PythonTable(script, "COMMANDS"), expected);

  const std::map<std::string, int> sizes = {{"code", int(Wire::codeBytes)},
                                            {"integer", int(Wire::integerBytes)},
                                            {"real", int(Wire::realBytes)},
                                            {"flag", int(Wire::flagBytes)}};
  EXPECT_EQ(PythonTable(script, "FIELD_BYTES"), sizes);
}

TEST(WireProtocol, CommandCodesAndNames)
{
  // The codes are written out as literals, not derived from the enum, so renumbering a command
  // fails the test.
  const struct
  {
    Wire::Command command;
    int code;
    const char* name;
  } table[] = {{Wire::Command::Stop, 0, "Stop"},
               {Wire::Command::SetSize, 1, "SetSize"},
               {Wire::Command::SetRow, 2, "SetRow"},
               {Wire::Command::SetSolution, 3, "SetSolution"},
               {Wire::Command::SetRightHandSide, 4, "SetRightHandSide"},
               {Wire::Command::SetFixedEquations, 5, "SetFixedEquations"},
               {Wire::Command::BuildSolver, 6, "BuildSolver"},
               {Wire::Command::Solve, 7, "Solve"},
               {Wire::Command::Status, 8, "Status"},
               {Wire::Command::Configure, 9, "Configure"},
               {Wire::Command::Reason, 10, "Reason"},
               {Wire::Command::Messages, 11, "Messages"},
               {Wire::Command::Progress, 12, "Progress"}};
  // The loop below sees only the rows listed here; this count is what fails when a command is
  // added without a row.
  ASSERT_EQ(Wire::commandCount, 13);
  for (const auto& c : table)
  {
    EXPECT_EQ(static_cast<int>(c.command), c.code);
    EXPECT_STREQ(Wire::CommandName(c.code), c.name);
  }
  // Just outside both ends of the range 0 to 12, then the two extremes of a signed byte.
  for (int code : {-1, 13, 127, -128})
  {
    EXPECT_FALSE(Wire::IsCommand(code)) << code;
    EXPECT_EQ(Wire::CommandName(code), nullptr) << code;
  }
}

// The fields are little-endian whatever the host: the exact bytes of known values.
TEST(WireProtocol, FieldsAreLittleEndian)
{
  // Offsets of the fields: integers at 0 and 4, a real at 8, two columns at 16, a real at 24 and
  // two flags at 32, 34 bytes in all.
  std::string bytes;
  auto wire = Wire::BufferEncoder(bytes);
  wire.Int32(0x01020304);
  wire.Int32(-2);
  wire.Float64(1.0);
  const int32_t columns[] = {1, 256};
  wire.Int32s(columns, 2);
  const double values[] = {-2.5};
  wire.Float64s(values, 1);
  const bool flags[] = {false, true};
  wire.Flags(flags, 2);
  // The explicit length is needed because the literal contains zero bytes; without it the string
  // would end after the first 8.
  const std::string expected("\x04\x03\x02\x01"
                             "\xfe\xff\xff\xff"
                             "\x00\x00\x00\x00\x00\x00\xf0\x3f"
                             "\x01\x00\x00\x00\x00\x01\x00\x00"
                             "\x00\x00\x00\x00\x00\x00\x04\xc0"
                             "\x00\x01",
                             34);
  EXPECT_EQ(Hex(bytes), Hex(expected));

  const unsigned char* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  EXPECT_EQ(Wire::DecodeInt32(raw), 0x01020304);
  EXPECT_EQ(Wire::DecodeInt32(raw + 4), -2);
  EXPECT_EQ(Wire::DecodeFloat64(raw + 8), 1.0);
  int32_t decoded[2];
  // FromWire converts in place, so it works on a copy. The value 256 shows a wrong byte order, as
  // it would read as 65536.
  memcpy(decoded, raw + 16, sizeof decoded);
  Wire::FromWire(decoded, Wire::integerBytes, 2);
  EXPECT_EQ(decoded[0], 1);
  EXPECT_EQ(decoded[1], 256);
}

TEST(WireProtocol, SwapBytesReversesEachValue)
{
  // Two values of 4 bytes: each is reversed within itself, but their order stays. Reversing the
  // whole buffer would put 8 first.
  unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  Wire::SwapBytes(bytes, 4, 2);
  const unsigned char expected[] = {4, 3, 2, 1, 8, 7, 6, 5};
  EXPECT_EQ(memcmp(bytes, expected, sizeof bytes), 0);
}

// Every command comes out as many bytes as the protocol gives it, an empty row and empty vectors
// included.
TEST(WireProtocol, CommandSizes)
{
  const std::vector<int> columns = {1, 3, 4};
  const std::vector<double> values = {1.0, 2.0, 3.0};
  const std::vector<double> vector5(5, 0.5);
  const struct
  {
    const char* what;
    // Held by value, so the row keeps its bytes after the temporary that built them is gone.
    CommandStream stream;
    size_t bytes;
  } table[] = {
    {"SetSize", CommandStream().SetSize(9), Wire::SetSizeBytes()},
    {"SetRow", CommandStream().SetRow(2, columns, values), Wire::SetRowBytes(3)},
    {"empty SetRow", CommandStream().SetRow(2, {}, {}), Wire::SetRowBytes(0)},
    {"SetSolution", CommandStream().SetSolution(vector5), Wire::VectorCommandBytes(5)},
    {"SetRightHandSide", CommandStream().SetRightHandSide(vector5), Wire::VectorCommandBytes(5)},
    {"empty SetRightHandSide", CommandStream().SetRightHandSide({}), Wire::VectorCommandBytes(0)},
    {"SetFixedEquations", CommandStream().SetFixedEquations({true, false, true}),
     Wire::SetFixedEquationsBytes(3)},
    {"BuildSolver", CommandStream().BuildSolver(), Wire::BareCommandBytes()},
    {"Solve", CommandStream().Solve(), Wire::BareCommandBytes()},
    {"Status", CommandStream().Command(Wire::Command::Status), Wire::BareCommandBytes()},
    {"Stop", CommandStream().Stop(), Wire::BareCommandBytes()},
  };
  for (const auto& c : table)
    EXPECT_EQ(c.stream.Bytes().size(), c.bytes) << c.what;
  // The table compares the encoder with the size functions; these literals tie the functions to
  // real numbers, here 45 bytes. A solution is 5 reals of 8 bytes with no code byte in front.
  EXPECT_EQ(Wire::SetRowBytes(3), 1u + 4 + 4 + 3 * 4 + 3 * 8);
  EXPECT_EQ(Wire::SolutionBytes(5), 40u);
}

// A row as the server reads it: code, row, length, the columns and then the values.
TEST(WireProtocol, SetRowLayout)
{
  const std::string bytes = CommandStream().SetRow(7, {2, 5}, {0.5, -1.0}).Bytes();
  // Stops the test before the reads below, which reach the last of 1 + 4 + 4 + 2 * 4 + 2 * 8 = 33
  // bytes.
  ASSERT_EQ(bytes.size(), Wire::SetRowBytes(2));
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  EXPECT_EQ(raw[0], static_cast<unsigned char>(Wire::Command::SetRow));
  // The one-byte code leaves the later fields at odd offsets, so they are decoded from byte
  // pointers, not read through an int or double pointer.
  EXPECT_EQ(Wire::DecodeInt32(raw + 1), 7);
  EXPECT_EQ(Wire::DecodeInt32(raw + 5), 2);
  EXPECT_EQ(Wire::DecodeInt32(raw + 9), 2);
  EXPECT_EQ(Wire::DecodeInt32(raw + 13), 5);
  EXPECT_EQ(Wire::DecodeFloat64(raw + 17), 0.5);
  EXPECT_EQ(Wire::DecodeFloat64(raw + 25), -1.0);
}
