/*
 * Each test puts text into the process environment, calls the reader under test and compares
 * either the value it returns or the exact refusal it logs. The environment and the global log
 * stream are shared by all of them, so a variable has to be set before its reader is called and is
 * unset again afterwards. Refusals are caught with a LogCapture that is alive during the call,
 * whose Text() drops the time stamp and so lets whole lines be compared. Tests of the solver
 * settings mostly go through WithEnvironment, while the single-value, log level and memory limit
 * tests set their variables themselves.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Basic/AffinityCpus.h"
#include "File/File.h"
#include "LogCapture.h"
#include "Server/Environment.h"
#include "Solver/SolverCatalogue.h"

using namespace kestrolin;

namespace
{
// The variables ParametersFromEnvironment reads, unset for a test's own settings.
const char* const settingVariables[] = {
  "SOLVER_TYPE",          "SOLVER_THREADS",           "SOLVER_TOLERANCE",
  "SOLVER_MAX_STEPS",     "PRECONDITIONER_TYPE",      "PRECONDITIONER_LEVEL",
  "PRECONDITIONER_THRESHOLD", "SOLVER_RESTART",       "PRECONDITIONER_BLOCK_SIZE",
  "SOLVER_RELATIVE_TOLERANCE", "SOLVER_STAGNATION_STEPS", "SOLVER_DIVERGENCE_FACTOR",
  "PETSC_OPTIONS_FILE"};

// Sets exactly the given variables, reads the record and hands it to `check`; a refusal is
// returned as its log line (empty when the record was built).
template <class Check>
std::string WithEnvironment(const std::vector<std::pair<const char*, const char*>>& settings,
                            Check check)
{
  // Clearing comes first, so that a setting inherited from the shell or left by another test
  // cannot reach the record.
  for (const char* name : settingVariables)
    unsetenv(name);
  for (const auto& [name, value] : settings)
    setenv(name, value, 1);
  // The record is built in this raw storage, which must have the type's size and alignment. An
  // unsigned char array runs no destructor for it, hence the explicit destructor call after the
  // check.
  alignas(SolverParameters<double>) unsigned char storage[sizeof(SolverParameters<double>)];
  // Declared outside the try block, because the handler still needs the captured text after the
  // exception has left that block.
  LogCapture log;
  std::string refusal;
  try
  {
    // A refusal throws here, so neither the check nor the destructor call runs. A caller that
    // relies on its check having run therefore compares the returned string with "".
    SolverParameters<double>* parameters = ParametersFromEnvironment(storage);
    check(*parameters);
    parameters->~SolverParameters<double>();
  }
  catch (File::ExceptionFormat&)
  {
    refusal = log.Text();
  }
  // Reached after a refusal as well, since the handler above has ended the exception.
  for (const char* name : settingVariables)
    unsetenv(name);
  return refusal;
}
}

// Decimal only, blank space around the value allowed; an absent, empty or blank variable gives
// the fallback; anything else that is not a whole value of the kind is refused with its line.
TEST(ParametersEnvironment, StrictDecimalConversionsWithDefaults)
{
  struct Case
  {
    // An unset variable and an empty one are separate rows, although both must give the fallback.
    const char* text; // nullptr: unset
    // One column serves both outcomes: "010" expects the value "10", not octal 8, while "2.5"
    // expects the words that follow the quoted text in the refusal.
    const char* integer; // the value read, or the refusal's problem
    // Values are written with %g, thus with six significant digits: 2147483647 appears as
    // 2.14748e+09. The real reader also takes texts the integer reader refuses, such as "0x10" as
    // 16 and "inf". Underflow is accepted, 1e-400 giving 0, but the overflow of 1e999 is refused.
    const char* real;
  } cases[] = {
    {nullptr, "17", "2.5"},
    {"", "17", "2.5"},
    {"  ", "17", "2.5"},
    {"010", "10", "10"},
    {"-3", "-3", "-3"},
    {"+4", "4", "4"},
    {" 12\t", "12", "12"},
    {"2147483647", "2147483647", "2.14748e+09"},
    {"-2147483648", "-2147483648", "-2.14748e+09"},
    {"1e-3", "which is not an integer", "0.001"},
    {"2.5", "which is not an integer", "2.5"},
    {"1e9", "which is not an integer", "1e+09"},
    {"0x10", "which is not an integer", "16"},
    {"inf", "which is not an integer", "inf"},
    {"1e-400", "which is not an integer", "0"},
    {"abc", "which is not a number", "which is not a number"},
    {"1e-8x", "which is not a number", "which is not a number"},
    {"12 34", "which is not a number", "which is not a number"},
    {"3,5", "which is not a number", "which is not a number"},
    {"2147483648", "which is beyond the integer range (-2147483648 to 2147483647)",
     "2.14748e+09"},
    {"-99999999999", "which is beyond the integer range (-2147483648 to 2147483647)",
     "-1e+11"},
    {"1e999", "which is not an integer", "which is beyond the range of a double"},
  };
  for (const Case& c : cases)
  {
    if (c.text == nullptr)
      unsetenv("KESTROLIN_TEST_VALUE");
    else
      setenv("KESTROLIN_TEST_VALUE", c.text, 1);
    // A std::string must not be built from nullptr, so the unset case is shown as empty text.
    const std::string shown = c.text == nullptr ? "" : c.text;
    {
      // This block ends the first capture before the second begins, so each conversion is checked
      // against a log of its own.
      LogCapture log;
      try
      {
        // No flag tells which outcome is due. A value returned where a refusal is expected differs
        // from the "which is ..." text, and a refusal where a value is expected fails the
        // comparison in the handler. The argument "30" appears only as the example in the refusal;
        // the fallback is 17.
        EXPECT_EQ(std::to_string(EnvironmentInteger("KESTROLIN_TEST_VALUE", 17, "30")), c.integer)
          << shown;
        EXPECT_EQ(log.Text(), "") << shown;
      }
      catch (File::ExceptionFormat&)
      {
        EXPECT_EQ(log.Text(), "[Error] Parameters: KESTROLIN_TEST_VALUE is \"" + shown + "\", " +
                                c.integer + "; give an integer such as 30\n");
      }
    }
    LogCapture log;
    try
    {
      char value[32];
      snprintf(value, sizeof value, "%g", EnvironmentReal("KESTROLIN_TEST_VALUE", 2.5, "1e-8"));
      EXPECT_EQ(std::string(value), c.real) << shown;
      EXPECT_EQ(log.Text(), "") << shown;
    }
    catch (File::ExceptionFormat&)
    {
      EXPECT_EQ(log.Text(), "[Error] Parameters: KESTROLIN_TEST_VALUE is \"" + shown + "\", " +
                              c.real + "; give a decimal number such as 1e-8\n");
    }
  }
  unsetenv("KESTROLIN_TEST_VALUE");
}

// Every setting is read strictly, each refusal naming its variable and what it accepts.
TEST(ParametersEnvironment, EverySettingRefusesTextThatIsNotItsValue)
{
  // The list of types in a refusal depends on whether the build has PETSc, so the expected text is
  // chosen at run time.
  const bool withPetsc = PetscSolverEntry() != nullptr;
  const std::string types = withPetsc ? "1 cg, 2 cholesky, 3 ldlt, 4 bicg, 5 lu, 6 pivoting-lu, "
                                        "7 pivoting-ldlt, 8 gmres, 9 petsc, 10 auto"
                                      : "1 cg, 2 cholesky, 3 ldlt, 4 bicg, 5 lu, 6 pivoting-lu, "
                                        "7 pivoting-ldlt, 8 gmres, 10 auto";
  const std::string preconditioners =
    "0 none, 1 jacobi, 2 ic, 3 ildlt, 4 ilu, 5 sai, 6 amg";
  struct Case
  {
    const char* name;
    const char* text;
    // The text between "[Error] Parameters: " and the line end; empty means the setting is
    // accepted, as for "3 " with its trailing blank.
    std::string line;
  } cases[] = {
    {"SOLVER_TYPE", "cholesy",
     "SOLVER_TYPE is \"cholesy\", which is not a solver type; give a number or a name: " + types},
    {"SOLVER_TYPE", "2x",
     "SOLVER_TYPE is \"2x\", which is not a solver type; give a number or a name: " + types},
    {"SOLVER_TYPE", "99999999999",
     "SOLVER_TYPE is \"99999999999\", which is beyond the integer range; give a number or a "
     "name: " + types},
    {"SOLVER_THREADS", "abc",
     "SOLVER_THREADS is \"abc\", which is not a number; give an integer such as 2, or auto (the "
     "CPUs this process may use)"},
    {"SOLVER_THREADS", "2.5",
     "SOLVER_THREADS is \"2.5\", which is not an integer; give an integer such as 2, or auto "
     "(the CPUs this process may use)"},
    {"SOLVER_THREADS", "automatic",
     "SOLVER_THREADS is \"automatic\", which is not a number; give an integer such as 2, or auto "
     "(the CPUs this process may use)"},
    {"SOLVER_TOLERANCE", "1e-8x",
     "SOLVER_TOLERANCE is \"1e-8x\", which is not a number; give a decimal number such as 1e-8"},
    {"SOLVER_MAX_STEPS", "1e4",
     "SOLVER_MAX_STEPS is \"1e4\", which is not an integer; give an integer such as 10000"},
    {"PRECONDITIONER_TYPE", "jacobii",
     "PRECONDITIONER_TYPE is \"jacobii\", which is not a preconditioner; give a number or a "
     "name: " + preconditioners},
    {"PRECONDITIONER_LEVEL", "one",
     "PRECONDITIONER_LEVEL is \"one\", which is not a number; give an integer such as 1"},
    {"PRECONDITIONER_THRESHOLD", "0.1.2",
     "PRECONDITIONER_THRESHOLD is \"0.1.2\", which is not a number; give a decimal number such "
     "as 0.01"},
    {"SOLVER_RESTART", "abc",
     "SOLVER_RESTART is \"abc\", which is not a number; give an integer such as 30"},
    {"SOLVER_RESTART", "1e9",
     "SOLVER_RESTART is \"1e9\", which is not an integer; give an integer such as 30"},
    {"PRECONDITIONER_BLOCK_SIZE", "3 ",
     ""},
    {"PRECONDITIONER_BLOCK_SIZE", "3/2",
     "PRECONDITIONER_BLOCK_SIZE is \"3/2\", which is not a number; give an integer such as 3"},
    {"SOLVER_RELATIVE_TOLERANCE", "1e-6%",
     "SOLVER_RELATIVE_TOLERANCE is \"1e-6%\", which is not a number; give a decimal number such "
     "as 1e-6"},
    {"SOLVER_STAGNATION_STEPS", "5e2",
     "SOLVER_STAGNATION_STEPS is \"5e2\", which is not an integer; give an integer such as 1000"},
    {"SOLVER_DIVERGENCE_FACTOR", "1e999",
     "SOLVER_DIVERGENCE_FACTOR is \"1e999\", which is beyond the range of a double; give a "
     "decimal number such as 1e5"},
  };
  // Without PETSc its name is still recognised and gets a refusal of its own, different from the
  // one for an unknown name. With PETSc the name is valid, so there is no refusal to compare.
  if (!withPetsc)
  {
    EXPECT_EQ(WithEnvironment({{"SOLVER_TYPE", "PETSc"}}, [](auto&) {}),
              "[Error] Parameters: SOLVER_TYPE is \"PETSc\", but this build has no PETSc; give a "
              "number or a name: " + types + "\n");
  }
  // All other settings are unset during each case, so the refusal can come only from the variable
  // named.
  for (const Case& c : cases)
    EXPECT_EQ(WithEnvironment({{c.name, c.text}}, [](auto&) {}),
              c.line.empty() ? "" : "[Error] Parameters: " + c.line + "\n")
      << c.name << "=" << c.text;
}

// Names in any case stand for their codes; auto takes the affinity mask's CPUs; the new
// iterative settings have their defaults when absent.
TEST(ParametersEnvironment, NamesAutoThreadsAndTheIterativeSettings)
{
  // Each row tests a type and a preconditioner together, which covers type codes 1 to 8 and
  // preconditioner codes 0 to 6. The blanks around " pivoting-LDLT " show that names are trimmed
  // like numbers.
  struct Case
  {
    const char* type;
    const char* preconditioner;
    int typeCode, preconditionerCode;
  } names[] = {{"cg", "none", 1, 0},          {"Cholesky", "JACOBI", 2, 1},
               {"ldlt", "ic", 3, 2},          {"BiCG", "ildlt", 4, 3},
               {"lu", "ilu", 5, 4},           {"pivoting-lu", "sai", 6, 5},
               {" pivoting-LDLT ", "amg", 7, 6}, {"gmres", "Ilu", 8, 4}};
  // Comparing with "" matters here: after a refusal the lambda would not run and its expectations
  // would pass unnoticed.
  for (const Case& c : names)
    EXPECT_EQ(WithEnvironment({{"SOLVER_TYPE", c.type}, {"PRECONDITIONER_TYPE", c.preconditioner}},
                              [&](const SolverParameters<double>& p) {
                                EXPECT_EQ(p.type, c.typeCode) << c.type;
                                EXPECT_EQ(p.preconditionerType, c.preconditionerCode)
                                  << c.preconditioner;
                              }),
              "");
  if (PetscSolverEntry() != nullptr)
    WithEnvironment({{"SOLVER_TYPE", "petsc"}},
                    [](const SolverParameters<double>& p) { EXPECT_EQ(p.type, 9); });

  WithEnvironment({}, [](const SolverParameters<double>& p) {
    EXPECT_EQ(p.threads, 1);
    EXPECT_FALSE(p.threadsFromAffinity);
    EXPECT_EQ(p.relativeTolerance, 0.0);
    EXPECT_EQ(p.stagnationSteps, SolverParameters<double>::defaultStagnationSteps);
    EXPECT_EQ(p.divergenceFactor, SolverParameters<double>::defaultDivergenceFactor);
    EXPECT_EQ(p.restart, 30);
  });
  // The CPU count is capped: a mask with more CPUs than maximumThreads gives maximumThreads.
  WithEnvironment({{"SOLVER_THREADS", "Auto"}}, [](const SolverParameters<double>& p) {
    EXPECT_TRUE(p.threadsFromAffinity);
    EXPECT_EQ(p.threads, std::min(AffinityCpuCount(), SolverParameters<double>::maximumThreads));
  });
  // The values differ from the defaults tested above, so a setting that was ignored would show.
  // The 0 for the stagnation steps must be kept as given and not be taken for an absent setting.
  WithEnvironment({{"SOLVER_RELATIVE_TOLERANCE", "1e-6"},
                   {"SOLVER_STAGNATION_STEPS", "0"},
                   {"SOLVER_DIVERGENCE_FACTOR", " 1e3 "},
                   {"SOLVER_RESTART", "45"}},
                  [](const SolverParameters<double>& p) {
                    EXPECT_EQ(p.relativeTolerance, 1e-6);
                    EXPECT_EQ(p.stagnationSteps, 0);
                    EXPECT_EQ(p.divergenceFactor, 1e3);
                    EXPECT_EQ(p.restart, 45);
                  });
}

// LOG_LEVEL is read before the log can say anything: a malformed value gives the default 2 so
// that CheckLogLevel's refusal is seen.
TEST(ParametersEnvironment, MalformedLogLevelIsRefusedAtTheDefaultLevel)
{
  struct Case
  {
    const char* text;
    // For refused texts this is the default 2, the level the reader falls back to.
    int level;
    bool refused;
  } cases[] = {{"0", 0, false}, {"1", 1, false}, {" 2 ", 2, false}, {"010", 10, false},
               {"", 2, false},  {"abc", 2, true}, {"1.5", 2, true},  {"2x", 2, true}};
  for (const Case& c : cases)
  {
    setenv("LOG_LEVEL", c.text, 1);
    // Reading the level does not throw even for malformed text; the refusal comes only from
    // CheckLogLevel.
    EXPECT_EQ(LogLevelFromEnvironment(), c.level) << c.text;
    LogCapture log;
    if (c.refused)
    {
      EXPECT_THROW(CheckLogLevel(), File::ExceptionFormat) << c.text;
      // Searching backwards from position 0 can match only at the start, so this tests a prefix.
      // The text stops at "which is not " because the rest depends on the input: "abc" is no
      // number, "1.5" no integer.
      EXPECT_EQ(log.Text().rfind("[Error] Parameters: LOG_LEVEL is \"" + std::string(c.text) +
                                   "\", which is not ",
                                 0),
                0u)
        << log.Text();
      EXPECT_NE(log.Text().find("; give an integer such as 0, 1 or 2\n"), std::string::npos);
    }
    else
    {
      EXPECT_NO_THROW(CheckLogLevel()) << c.text;
      EXPECT_EQ(log.Text(), "");
    }
  }
  unsetenv("LOG_LEVEL");
  EXPECT_EQ(LogLevelFromEnvironment(), 2);
}

// Suffixes are powers of 1024 in either case, and the rules are stricter than for the settings: no
// sign, no blanks, no fraction and no zero.
TEST(ParametersEnvironment, MemoryLimitInBytesWithAnOptionalSuffix)
{
  struct Case
  {
    const char* text;
    bool valid;
    // The largest accepted G value is 17179869183, because (2^34 - 1) * 2^30 is 2^64 - 2^30; one
    // more would be 2^64, which does not fit in 64 bits. In refused rows this field is not
    // compared.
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
    // A marker no row expects as its result: finding it again after a refusal proves that the
    // output was left untouched.
    uint64_t bytes = 12345;
    EXPECT_EQ(ParseMemoryLimit(c.text, bytes), c.valid) << c.text;
    EXPECT_EQ(bytes, c.valid ? c.bytes : 12345u) << c.text;
  }
  // Starts at 1 so that the 0 expected for an absent variable must have been written by the call.
  uint64_t bytes = 1;
  unsetenv("KESTROLIN_MEMORY_LIMIT");
  EXPECT_TRUE(MemoryLimitFromEnvironment(bytes));
  EXPECT_EQ(bytes, 0u);
  // ParseMemoryLimit refuses empty text, but an empty variable counts as absent and gives 0, a
  // number that no written limit can produce.
  setenv("KESTROLIN_MEMORY_LIMIT", "", 1);
  EXPECT_TRUE(MemoryLimitFromEnvironment(bytes));
  EXPECT_EQ(bytes, 0u);
  setenv("KESTROLIN_MEMORY_LIMIT", "8M", 1);
  EXPECT_TRUE(MemoryLimitFromEnvironment(bytes));
  EXPECT_EQ(bytes, 8u << 20);
  // Malformed text is reported through the return value here, not by an exception as for the
  // solver settings.
  setenv("KESTROLIN_MEMORY_LIMIT", "8MB", 1);
  EXPECT_FALSE(MemoryLimitFromEnvironment(bytes));
  unsetenv("KESTROLIN_MEMORY_LIMIT");
}

TEST(ParametersEnvironment, RestartLengthFromSolverRestartWithDefault30)
{
  // Both records use this storage in turn, so the first must be destroyed before the second is
  // built over it.
  alignas(SolverParameters<double>) unsigned char storage[sizeof(SolverParameters<double>)];
  unsetenv("SOLVER_RESTART");
  SolverParameters<double>* parameters = ParametersFromEnvironment(storage);
  EXPECT_EQ(parameters->restart, 30);
  parameters->~SolverParameters<double>();
  // The second call must see the new value, which shows that the environment is read at each call
  // and not remembered from the first.
  setenv("SOLVER_RESTART", "45", 1);
  parameters = ParametersFromEnvironment(storage);
  EXPECT_EQ(parameters->restart, 45);
  parameters->~SolverParameters<double>();
  unsetenv("SOLVER_RESTART");
}
