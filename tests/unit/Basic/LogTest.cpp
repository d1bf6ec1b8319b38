#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "Basic/Log.h"
#include "LogCapture.h"
#include "Server/Environment.h"

using namespace kestrolin;

namespace
{
// Runs `write` with the log captured and the given threshold; returns what was written.
template <class Write>
std::string Captured(int level, Write write)
{
  LogCapture capture(level);
  ResetLogClock();
  write();
  return capture.Raw();
}
}

TEST(Log, PrefixAndIndentationByLevel)
{
  std::string text = Captured(2, [] {
    Log(1, "first %i", 1);
    Log(2, "detail %s", "x");
  });
  EXPECT_TRUE(std::regex_match(text, std::regex("\\[       0\\.00[0-9]\\] first 1\n"
                                                "\\[       0\\.00[0-9]\\]  detail x\n")))
    << text;
}

TEST(Log, ElapsedTimeCountsFromTheFirstCallWhateverItsLevel)
{
  std::string text = Captured(1, [] {
    Log(2, "not written, but starts the clock");
    usleep(500000);
    Log(1, "later");
  });
  EXPECT_TRUE(std::regex_match(text, std::regex("\\[       0\\.(5[0-9][0-9]|6[0-9][0-9])\\] later\n")))
    << text;
}

TEST(Log, ThresholdSelectsTheLevels)
{
  auto write = [] {
    Log(1, "one");
    Log(2, "two");
  };
  EXPECT_EQ(Captured(0, write), "");
  std::string levelOne = Captured(1, write);
  EXPECT_NE(levelOne.find("] one\n"), std::string::npos);
  EXPECT_EQ(levelOne.find("two"), std::string::npos);
  std::string levelTwo = Captured(2, write);
  EXPECT_NE(levelTwo.find("]  two\n"), std::string::npos);
}

TEST(Log, LevelFromTheEnvironment)
{
  struct Case
  {
    const char* text;
    int level;
  } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"abc", 2}, {"010", 10}}; // "abc": refused at start
  for (const Case& c : cases)
  {
    setenv("LOG_LEVEL", c.text, 1);
    EXPECT_EQ(LogLevelFromEnvironment(), c.level) << c.text;
  }
  unsetenv("LOG_LEVEL");
  EXPECT_EQ(LogLevelFromEnvironment(), 2);
}

TEST(Log, ErrorLinesAreCountedByTheirTextAtAnyThreshold)
{
  const long before = LoggedErrors();
  Captured(0, [] {
    Log(1, "[Error] Hidden by the threshold, still counted");
    Log(1, "%s", "[Error] Pipe x cannot be created: formatted");
    Log(1, "-[Warning] Not an error");
    Log(1, "[Err");
    Log(2, "[Error] Level 2 lines are not error lines");
  });
  EXPECT_EQ(LoggedErrors(), before + 2);
}
