/*
 * Checks how settings reach the server through environment variables: plain numbers with a
 * default, a memory limit with a size suffix, and solver parameters built in raw storage. Each
 * test sets a variable, calls the reader and compares the result, then unsets it, because the
 * environment belongs to the whole process and a leftover value would reach later tests.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include "Server/Environment.h"

using namespace kestrolin;

TEST(ParametersEnvironment, DecimalConversionsWithDefaults)
{
  unsetenv("KESTROLIN_TEST_VALUE");
  EXPECT_EQ(EnvironmentInteger("KESTROLIN_TEST_VALUE", 17), 17);
  EXPECT_EQ(EnvironmentReal("KESTROLIN_TEST_VALUE", 2.5), 2.5);
  // The default serves only an unset variable; "abc" gives 0, not 17. The integer reader stops at
  // the first character that is no decimal digit, so "1e-3" is 1 there but 0.001 as a real, and
  // values out of int's range clamp to its ends.
  struct Case
  {
    const char* text;
    int integer;
    double real;
  } cases[] = {{"010", 10, 10.0},          {"abc", 0, 0.0},   {"-3", -3, -3.0},
               {"1e-3", 1, 1e-3},          {"", 0, 0.0},      {"99999999999", 2147483647, 99999999999.0},
               {"-99999999999", -2147483647 - 1, -99999999999.0}};
  for (const Case& c : cases)
  {
    setenv("KESTROLIN_TEST_VALUE", c.text, 1);
    EXPECT_EQ(EnvironmentInteger("KESTROLIN_TEST_VALUE", 17), c.integer) << c.text;
    EXPECT_EQ(EnvironmentReal("KESTROLIN_TEST_VALUE", 2.5), c.real) << c.text;
  }
  unsetenv("KESTROLIN_TEST_VALUE");
}

TEST(ParametersEnvironment, MemoryLimitInBytesWithAnOptionalSuffix)
{
  // The two G rows straddle the 64-bit limit: 17179869183 is 2^34 - 1 and still fits after the
  // shift by 30, while 17179869184 would be 2^64.
  struct Case
  {
    const char* text;
    bool valid;
    uint64_t bytes;
  } cases[] = {
    {"1", true, 1},
    {"4096", true, 4096},
    {"64K", true, 64u << 10},
    {"64k", true, 64u << 10},
    {"300M", true, 300ull << 20},
    {"2G", true, 2ull << 30},
    {"18446744073709551615", true, 18446744073709551615ull},
    {"17179869183G", true, 17179869183ull << 30},
    {"17179869184G", false, 0},
    {"18446744073709551616", false, 0},
    {"0", false, 0},
    {"0K", false, 0},
    {"", false, 0},
    {"-1", false, 0},
    {"+5", false, 0},
    {" 5", false, 0},
    {"5 ", false, 0},
    {"5KB", false, 0},
    {"5T", false, 0},
    {"1.5G", false, 0},
    {"G", false, 0},
    {"lots", false, 0},
  };
  for (const Case& c : cases)
  {
    // The odd start value shows that a rejected text leaves the output untouched.
    uint64_t bytes = 12345;
    EXPECT_EQ(ParseMemoryLimit(c.text, bytes), c.valid) << c.text;
    EXPECT_EQ(bytes, c.valid ? c.bytes : 12345u) << c.text;
  }
  // Starts at 1 so that the 0 expected for an unset variable must have been written by the call.
  uint64_t bytes = 1;
  unsetenv("KESTROLIN_MEMORY_LIMIT");
  EXPECT_TRUE(MemoryLimitFromEnvironment(bytes));
  EXPECT_EQ(bytes, 0u);
  setenv("KESTROLIN_MEMORY_LIMIT", "", 1);
  EXPECT_TRUE(MemoryLimitFromEnvironment(bytes));
  EXPECT_EQ(bytes, 0u);
  setenv("KESTROLIN_MEMORY_LIMIT", "8M", 1);
  EXPECT_TRUE(MemoryLimitFromEnvironment(bytes));
  EXPECT_EQ(bytes, 8u << 20);
  setenv("KESTROLIN_MEMORY_LIMIT", "8MB", 1);
  EXPECT_FALSE(MemoryLimitFromEnvironment(bytes));
  unsetenv("KESTROLIN_MEMORY_LIMIT");
}

TEST(ParametersEnvironment, RestartLengthFromSolverRestartWithDefault30)
{
  // The parameters are constructed in these bytes, so each object is destroyed by hand before the
  // storage is used again, and nothing is deleted.
  alignas(SolverParameters<double>) unsigned char storage[sizeof(SolverParameters<double>)];
  unsetenv("SOLVER_RESTART");
  SolverParameters<double>* parameters = ParametersFromEnvironment(storage);
  EXPECT_EQ(parameters->restart, 30);
  parameters->~SolverParameters<double>();
  setenv("SOLVER_RESTART", "45", 1);
  parameters = ParametersFromEnvironment(storage);
  EXPECT_EQ(parameters->restart, 45);
  parameters->~SolverParameters<double>();
  unsetenv("SOLVER_RESTART");
}
