/*
 * Runs short sequences of Log calls with the output captured and compares the text, or the count
 * of error lines, with what is expected. Captured sets the threshold and resets the log's clock
 * before it runs the calls, so elapsed time starts at the first Log among them. Tests that need
 * exact times first create a StoppedClock, whose static time the calls then move by hand. The
 * clock, the error count and LOG_LEVEL belong to the whole process, so the tests put them back or
 * measure a difference.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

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

// The log's clock for the life of the object: the time it reads is `now`, which the test moves.
class StoppedClock
{
public:
  // The time is set before Read is installed, so the log can't read the time a previous test left
  // behind.
  explicit StoppedClock(LogTime start) { now = start; SetLogClock(Read); }
  ~StoppedClock() { SetLogClock(nullptr); }
  StoppedClock(const StoppedClock&) = delete;
  StoppedClock& operator=(const StoppedClock&) = delete;

  // Static because Read is handed over as a plain function with no object; two StoppedClocks alive
  // at once would share this time.
  static LogTime now;

private:
  static LogTime Read() { return now; }
};
LogTime StoppedClock::now = {0, 0};
}

TEST(Log, PrefixAndIndentationByLevel)
{
  StoppedClock clock({1000, 0});
  std::string text = Captured(2, [] {
    Log(1, "first %i", 1);
    StoppedClock::now = {1000, 7};
    Log(2, "detail %s", "x");
  });
  EXPECT_EQ(text, "[       0.000] first 1\n"
                  "[       0.007]  detail x\n");
}

TEST(Log, ElapsedTimeCountsFromTheFirstCallWhateverItsLevel)
{
  StoppedClock clock({1000, 250});
  std::string text = Captured(1, [] {
    // This line is below the threshold yet fixes the start at 1000.250, so the line at 1000.750
    // shows 0.500 and not 0.000.
    Log(2, "not written, but starts the clock");
    StoppedClock::now = {1000, 750};
    Log(1, "later");
  });
  EXPECT_EQ(text, "[       0.500] later\n");
}

// The time column: seconds right-aligned in 8 places and milliseconds in 3, across a second's
// end, over many hours, and across the wrap of the 32-bit epoch seconds it counts from.
TEST(Log, TimeColumnIsTheTimeSinceTheStart)
{
  struct Case
  {
    // Both times are {seconds, milliseconds}. From {1000, 250} to {1002, 249} the milliseconds
    // borrow a second: 2 s - 1 ms = 1.999. In the last case 0 - 4294967295 wraps to 1 s, plus 600
    // - 500 ms, which gives 1.100.
    LogTime start, now;
    const char* column;
  } cases[] = {
    {{1000, 0}, {1000, 0}, "[       0.000] "},
    {{1000, 999}, {1001, 0}, "[       0.001] "},
    {{1000, 250}, {1002, 249}, "[       1.999] "},
    {{1000, 500}, {13345, 178}, "[   12344.678] "},
    {{0, 0}, {4294967, 295}, "[ 4294967.295] "},
    {{4294967295u, 500}, {0, 600}, "[       1.100] "},
  };
  for (const Case& c : cases)
  {
    StoppedClock clock(c.start);
    const std::string text = Captured(1, [&] {
      Log(1, "start");
      StoppedClock::now = c.now;
      Log(1, "now");
    });
    EXPECT_EQ(text.substr(text.find('\n') + 1), std::string(c.column) + "now\n") << c.column;
  }
}

TEST(Log, ResetStartsTheClockAgainAtTheNextCall)
{
  StoppedClock clock({50, 0});
  std::string text = Captured(1, [] {
    Log(1, "first");
    StoppedClock::now = {60, 0};
    Log(1, "ten seconds on");
    ResetLogClock();
    // The reset itself takes no time: the start becomes 61.500, when the next line is logged, so
    // the line at 62.000 shows 0.500.
    StoppedClock::now = {61, 500};
    Log(1, "after the reset");
    StoppedClock::now = {62, 0};
    Log(1, "half a second on");
  });
  EXPECT_EQ(text, "[       0.000] first\n"
                  "[      10.000] ten seconds on\n"
                  "[       0.000] after the reset\n"
                  "[       0.500] half a second on\n");
}

TEST(Log, WallClockStampsEveryLine)
{
  std::string text = Captured(2, [] {
    Log(1, "one");
    Log(3, "hidden");
    Log(2, "two");
  });
  EXPECT_TRUE(std::regex_match(text, std::regex("\\[ *[0-9]+\\.[0-9]{3}\\] one\n"
                                                "\\[ *[0-9]+\\.[0-9]{3}\\]  two\n")))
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
    // "010" is read as decimal 10, not as octal 8, and "abc" gives the same 2 as an unset
    // variable.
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
  // The count runs on over the whole process, so the test takes the difference. The first two
  // lines add to it; the second has the tag in its argument, so the formatted text is what counts.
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
