/*
 * Feeds tables of setting text to the integer and real readers and compares both the returned
 * verdict and the value left in the output argument. A reading either takes the text whole or says
 * why not: no number at all, a number that is not an integer, or one beyond the range. The real
 * table also holds IsNumber to the verdict of ReadReal.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "Solver/SettingText.h"

using namespace kestrolin;

// The forms the environment (base 10) and the parameters file (base 0) have always accepted still
// read to the same values; anything with other text in it does not read.
TEST(SettingText, IntegersInBothBasesAndWhatIsNotOne)
{
  // The zeros beside failed readings are fillers that the loop does not compare. The smallest int
  // is written -2147483647 - 1 because 2147483648 does not fit an int before the sign is applied.
  struct Case
  {
    const char* text;
    int base;
    TextValue reading;
    int value;
  } cases[] = {
    {"17", 10, TextValue::Read, 17},          {"17", 0, TextValue::Read, 17},
    {"010", 10, TextValue::Read, 10},         {"010", 0, TextValue::Read, 8},
    {"0x10", 0, TextValue::Read, 16},         {"-0x10", 0, TextValue::Read, -16},
    {"+3", 0, TextValue::Read, 3},            {" \t-3 \n", 10, TextValue::Read, -3},
    {"-2147483648", 0, TextValue::Read, -2147483647 - 1},
    {"0x7fffffff", 0, TextValue::Read, 2147483647},
    {"0x80000000", 0, TextValue::OutOfRange, 0},
    {"2147483648", 10, TextValue::OutOfRange, 0},
    {"99999999999999999999", 10, TextValue::OutOfRange, 0},
    {"0x10", 10, TextValue::NotAnInteger, 0}, // a hexadecimal real to strtod
    {"08", 0, TextValue::NotAnInteger, 0},
    {"2.5", 0, TextValue::NotAnInteger, 0},   {"1e9", 10, TextValue::NotAnInteger, 0},
    {"nan", 10, TextValue::NotAnInteger, 0},  {"", 10, TextValue::NotANumber, 0},
    {"   ", 0, TextValue::NotANumber, 0},     {"x1", 10, TextValue::NotANumber, 0},
    {"1x", 0, TextValue::NotANumber, 0},      {"1 2", 10, TextValue::NotANumber, 0},
    {"--1", 10, TextValue::NotANumber, 0},    {"0x", 0, TextValue::NotANumber, 0},
  };
  for (const Case& c : cases)
  {
    // The marker -99 shows that a failed reading leaves the caller's value alone: after "08" in
    // base 0 it must still be -99.
    int value = -99;
    EXPECT_EQ(ReadInteger(c.text, c.base, value), c.reading) << c.text << " base " << c.base;
    EXPECT_EQ(value, c.reading == TextValue::Read ? c.value : -99) << c.text;
  }
}

TEST(SettingText, RealsAsStrtodReadsThemWhole)
{
  // Underflow and overflow part ways: 1e-400 reads as 0.0, 1e999 is out of range, yet a written
  // INF is a valid infinity.
  struct Case
  {
    const char* text;
    TextValue reading;
    double value;
  } cases[] = {
    {"1e-8", TextValue::Read, 1e-8},     {" 2.5e-3 ", TextValue::Read, 2.5e-3},
    {"-0.5", TextValue::Read, -0.5},     {".5", TextValue::Read, 0.5},
    {"5.", TextValue::Read, 5.0},        {"0x1p-3", TextValue::Read, 0.125},
    {"1e-400", TextValue::Read, 0.0},    {"INF", TextValue::Read, HUGE_VAL},
    {"-infinity", TextValue::Read, -HUGE_VAL},
    {"1e999", TextValue::OutOfRange, 0}, {"-1e999", TextValue::OutOfRange, 0},
    {"1e-8x", TextValue::NotANumber, 0}, {"1,5", TextValue::NotANumber, 0},
    {"e5", TextValue::NotANumber, 0},    {"", TextValue::NotANumber, 0},
    {"information", TextValue::NotANumber, 0},
  };
  for (const Case& c : cases)
  {
    double value = -99;
    EXPECT_EQ(ReadReal(c.text, value), c.reading) << c.text;
    EXPECT_EQ(value, c.reading == TextValue::Read ? c.value : -99) << c.text;
    // Out of range still counts as a number: 1e999 satisfies IsNumber.
    EXPECT_EQ(IsNumber(c.text), c.reading != TextValue::NotANumber) << c.text;
  }
  double value = 0;
  // NaN equals nothing, itself included, so it cannot stand in the table and needs isnan.
  EXPECT_EQ(ReadReal("nan", value), TextValue::Read);
  EXPECT_TRUE(isnan(value));
}
