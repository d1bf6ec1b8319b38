/*
 * Pins the binary form of the solver's status record and the numbers and names of its outcomes.
 * One test encodes known figures, compares the result byte by byte with a written-out table,
 * decodes it again and then changes the version to see it rejected. The other ties each listed
 * outcome to its code and text, so a changed value shows up here before it reaches a reader of the
 * record.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "Wire/Status.h"

using namespace kestrolin;

// The record's exact bytes for known figures: little-endian fields at their offsets (the converged
// reason signed), and the same figures back from DecodeStatus.
TEST(StatusRecordBytes, BytesOfKnownFigures)
{
  Wire::Status status;
  status.outcome = Wire::Outcome::NotConverged;
  // Four different bytes, so any wrong byte order shows; the peak memory below does the same with
  // eight.
  status.steps = 0x01020304;
  status.reason = -3;
  status.residualNorm = 1.0;
  status.rightHandSideNorm = -2.5;
  status.backwardError = 0.0;
  status.buildSeconds = 2.0;
  status.solveSeconds = 0.5;
  status.peakMemory = 0x0102030405060708ULL;
  unsigned char bytes[Wire::statusRecordBytes];
  // No expected byte is 0xAA, so a byte that the encoder leaves unwritten fails the comparison.
  memset(bytes, 0xAA, sizeof bytes);
  Wire::EncodeStatus(status, bytes);
  // Four 4-byte fields and six 8-byte fields make 16 + 48 = 64 bytes. In −2.5 the sign and
  // exponent come last, as 0x04 0xc0.
  const unsigned char expected[64] = {
    1, 0, 0, 0,                                        // version
    1, 0, 0, 0,                                        // outcome: not converged
    4, 3, 2, 1,                                        // steps
    0xfd, 0xff, 0xff, 0xff,                            // reason -3
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f,    // 1.0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xc0,    // -2.5
    0, 0, 0, 0, 0, 0, 0, 0,                            // 0.0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,    // 2.0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x3f,    // 0.5
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};   // peak
  for (size_t k = 0; k < sizeof bytes; ++k)
    EXPECT_EQ(bytes[k], expected[k]) << "offset " << k;

  Wire::Status decoded;
  ASSERT_TRUE(Wire::DecodeStatus(bytes, decoded));
  EXPECT_EQ(decoded.outcome, status.outcome);
  EXPECT_EQ(decoded.steps, status.steps);
  EXPECT_EQ(decoded.reason, status.reason);
  EXPECT_EQ(decoded.residualNorm, status.residualNorm);
  EXPECT_EQ(decoded.rightHandSideNorm, status.rightHandSideNorm);
  EXPECT_EQ(decoded.buildSeconds, status.buildSeconds);
  EXPECT_EQ(decoded.solveSeconds, status.solveSeconds);
  EXPECT_EQ(decoded.peakMemory, status.peakMemory);

  bytes[0] = 2; // another version is not read
  EXPECT_FALSE(Wire::DecodeStatus(bytes, decoded));
}

TEST(StatusRecordBytes, OutcomeCodesAndNames)
{
  // Codes are written as plain numbers, so reordering the enumerators fails here even though code
  // using their names would still compile.
  const struct
  {
    Wire::Outcome outcome;
    int code;
    const char* name;
  } table[] = {{Wire::Outcome::Valid, 0, "valid"},
               {Wire::Outcome::NotConverged, 1, "not converged"},
               {Wire::Outcome::Breakdown, 2, "breakdown"},
               {Wire::Outcome::Inaccurate, 3, "inaccurate"},
               {Wire::Outcome::Refused, 4, "refused"},
               {Wire::Outcome::NoSolve, 5, "no solve"}};
  for (const auto& c : table)
  {
    EXPECT_EQ(static_cast<int>(c.outcome), c.code);
    EXPECT_STREQ(Wire::OutcomeName(c.outcome), c.name);
  }
}
