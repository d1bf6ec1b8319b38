// Settings as lines NAME=VALUE: written from a map, and read as the server reads Configure.

#include <gtest/gtest.h>

#include "Client/ClientError.h"
#include "Client/Settings.h"

using namespace kestrolin;

TEST(SettingLines, AreReadAsTheServerReadsThem)
{
  struct Case
  {
    const char* lines;
    Settings settings;
  } cases[] = {
    {"", {}},
    {"SOLVER_TYPE=lu", {{"SOLVER_TYPE", "lu"}}},
    {"# a comment\n\n  SOLVER_TYPE =  lu \r\nSOLVER_TOLERANCE=1e-8\n",
     {{"SOLVER_TYPE", "lu"}, {"SOLVER_TOLERANCE", "1e-8"}}},
    {"PETSC_OPTIONS=-ksp_type cg -pc_type=gamg", {{"PETSC_OPTIONS", "-ksp_type cg -pc_type=gamg"}}},
    {"SOLVER_TYPE=cg\nSOLVER_TYPE=lu\n", {{"SOLVER_TYPE", "lu"}}},
    {"SOLVER_THREADS=", {{"SOLVER_THREADS", ""}}},
  };
  // Blanks round a name or value, a carriage return and comment lines are dropped, and only the
  // first '=' splits a line, so -pc_type=gamg stays inside its value. The last line wins for a
  // repeated name, and an empty value is kept.
  for (const Case& c : cases)
  {
    EXPECT_EQ(ParseSettingLines(c.lines), c.settings) << c.lines;
    EXPECT_EQ(ParseSettingLines(SettingLines(c.settings)), c.settings) << c.lines;
  }
  // A line needs '=' and a name before it. In the third text the blank line is passed over and the
  // bare lu is refused.
  for (const char* refused : {"SOLVER_TYPE", "# fine\n=lu\n", "SOLVER_TYPE=lu\n  \nlu"})
    EXPECT_THROW(ParseSettingLines(refused), ClientError) << refused;
  EXPECT_EQ(SettingLines({{"SOLVER_TYPE", "lu"}, {"LOG_LEVEL", "1"}}),
            "LOG_LEVEL=1\nSOLVER_TYPE=lu\n");
}
