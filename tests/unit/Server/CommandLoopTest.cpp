#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Basic/Log.h"
#include "Basic/Memory.h"
#include "CommandStream.h"
#include "LogCapture.h"
#include "TextChecks.h"
#include "File/File.h"
#include "Solver/SolverParameters.h"
#include "Server/CommandLoop.h"
#include "Server/ProtocolError.h"

using namespace kestrolin;

namespace
{
// What one run of the command loop over an in-memory stream produced.
struct Outcome
{
  std::string log;
  std::vector<double> result; // every double written to the result stream
  std::string failure;        // the exception that ended the run, or "" for a normal end
  bool streamsClosed = false;
};

std::string ReadAll(FILE* stream)
{
  std::string text;
  rewind(stream);
  int c;
  while ((c = fgetc(stream)) != EOF)
    text += static_cast<char>(c);
  return text;
}

SolverParameters<double> Defaults()
{
  return SolverParameters<double>(1, 1, 1e-12, 10000, 1, 1, 0.0);
}

// Runs the loop on `bytes` and checks that it released every byte it took.
Outcome Drive(const std::string& bytes, const SolverParameters<double>& parameters = Defaults(),
              std::function<void(CommandLoop&)> inspect = {})
{
  Outcome outcome;
  FILE* dataStream = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), dataStream);
  rewind(dataStream);
  FILE* resultStream = tmpfile();
  LogCapture capture(logLevel);
  const uint64_t before = Memory::allocated;
  {
    File data, result;
    data.Attach(dataStream);
    result.Attach(resultStream);
    CommandLoop loop(parameters, data, result);
    try
    {
      loop.Run();
    }
    catch (ProtocolError&)
    {
      outcome.failure = "protocol";
    }
    catch (File::ExceptionFormat&)
    {
      outcome.failure = "format";
    }
    catch (File::ExceptionRead&)
    {
      outcome.failure = "read";
    }
    catch (File::ExceptionEOF&)
    {
      outcome.failure = "eof";
    }
    catch (Memory::Exception&)
    {
      outcome.failure = "memory";
    }
    catch (Exception&)
    {
      outcome.failure = "other";
    }
    if (inspect)
      inspect(loop);
    loop.DeleteSolver();
    outcome.streamsClosed = !data.IsOpen() && !result.IsOpen();
    if (result.IsOpen())
    {
      std::string answer = ReadAll(resultStream);
      outcome.result.resize(answer.size() / sizeof(double));
      if (!outcome.result.empty())
        memcpy(outcome.result.data(), answer.data(), outcome.result.size() * sizeof(double));
    }
    data.Close();
    result.Close();
  }
  EXPECT_EQ(Memory::allocated, before) << "the loop kept memory";
  outcome.log = capture.Raw();
  return outcome;
}

// Runs the loop without Stop at the end, so the result stream stays open to be read.
Outcome DriveUntilEnd(const CommandStream& stream,
                      const SolverParameters<double>& parameters = Defaults(),
                      std::function<void(CommandLoop&)> inspect = {})
{
  return Drive(stream.Bytes(), parameters, inspect);
}

// 3 equations, the third fixed at 2; the exact answer is (1, 1, 2).
CommandStream FixedSystem()
{
  CommandStream stream;
  stream.SetSize(3)
    .SetRow(1, {1, 2}, {4, 1})
    .SetRow(2, {1, 2, 3}, {1, 4, 1})
    .SetRow(3, {2, 3}, {1, 4})
    .SetSolution({0, 0, 2})
    .SetRightHandSide({5, 7, 0})
    .SetFixedEquations({false, false, true});
  return stream;
}

void ExpectNear(const std::vector<double>& actual, const std::vector<double>& expected)
{
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k)
    EXPECT_NEAR(actual[k], expected[k], 1e-9) << "element " << k + 1;
}
}

TEST(CommandLoop, SingleEquationExampleAnswersTwo)
{
  CommandStream stream;
  stream.SetSize(1).SetRow(1, {1}, {2.0}).SetSolution({0.0}).SetRightHandSide({4.0});
  stream.SetFixedEquations({false}).BuildSolver().Solve();
  Outcome outcome = DriveUntilEnd(stream);
  EXPECT_EQ(outcome.failure, "eof"); // the stream ends without Stop
  ASSERT_EQ(outcome.result.size(), 1u);
  EXPECT_EQ(outcome.result[0], 2.0);
  EXPECT_NE(outcome.log.find("] Solution: valid\n"), std::string::npos) << outcome.log;
}

TEST(CommandLoop, StopAndInvalidCodesCloseBothStreams)
{
  for (signed char code : {0, 13, -1, 127, -128})
  {
    CommandStream stream;
    stream.SetSize(1).Command(code).SetSize(2); // nothing after the code is read
    Outcome outcome = Drive(stream.Bytes());
    EXPECT_EQ(outcome.failure, "") << int(code);
    EXPECT_TRUE(outcome.streamsClosed);
    if (code != 0)
    {
      EXPECT_NE(outcome.log.find("] Invalid command " + std::to_string(code) + "\n"),
                std::string::npos)
        << outcome.log;
    }
  }
}

TEST(CommandLoop, ClientSystemIsNotChangedBySolving)
{
  CommandStream stream = FixedSystem();
  stream.BuildSolver().Solve().Solve(); // b is not sent again
  stream.BuildSolver().Solve();         // nor are the rows
  stream.SetSolution({0, 0, 3}).Solve(); // a new prescribed value counts at the next Solve
  Outcome outcome = DriveUntilEnd(stream, Defaults(), [](CommandLoop& loop) {
    const CSRMatrix<double>& matrix = loop.Matrix();
    ASSERT_EQ(matrix.Length(3), 2);
    EXPECT_EQ(matrix.Values(3)[1], 1.0);
    EXPECT_EQ(matrix.Values(3)[2], 4.0);
    ASSERT_EQ(matrix.Length(2), 3);
    EXPECT_EQ(matrix.Values(2)[3], 1.0);
    EXPECT_EQ(loop.RightHandSide()[1], 5.0);
    EXPECT_EQ(loop.RightHandSide()[2], 7.0);
    EXPECT_EQ(loop.RightHandSide()[3], 0.0);
  });
  EXPECT_EQ(outcome.failure, "eof");
  ASSERT_EQ(outcome.result.size(), 12u);
  for (int solve = 0; solve < 3; ++solve)
    ExpectNear({outcome.result.begin() + 3 * solve, outcome.result.begin() + 3 * solve + 3},
               {1, 1, 2});
  // x3 = 3: 4·x1 + x2 = 5 and x1 + 4·x2 = 4, so x1 = 16/15 and x2 = 11/15.
  ExpectNear({outcome.result.begin() + 9, outcome.result.end()}, {16.0 / 15, 11.0 / 15, 3});
}

TEST(CommandLoop, BadInputEndsTheRunWithANamedError)
{
  struct Case
  {
    const char* name;
    CommandStream stream;
    const char* failure;
    const char* message;
  } cases[] = {
    {"negative size", CommandStream().SetSize(-1), "protocol",
     "[Error] SetSize: the equation count -1 is negative"},
    {"row 0", CommandStream().SetSize(2).SetRow(0, {1}, {1}), "protocol",
     "[Error] SetRow: the row index 0 is outside 1..2"},
    {"row past n", CommandStream().SetSize(2).SetRow(3, {1}, {1}), "protocol",
     "[Error] SetRow: the row index 3 is outside 1..2"},
    {"row before any size", CommandStream().SetRow(1, {1}, {1}), "protocol",
     "[Error] SetRow: the row index 1 is outside 1..0"},
    {"negative length", CommandStream().SetSize(2).Command(2).Integer(1).Integer(-1), "protocol",
     "[Error] SetRow: row 1 has the length -1, outside 0..2"},
    {"length past n", CommandStream().SetSize(2).Command(2).Integer(1).Integer(3), "protocol",
     "[Error] SetRow: row 1 has the length 3, outside 0..2"},
    {"column 0", CommandStream().SetSize(2).SetRow(1, {1, 0}, {1, 1}), "protocol",
     "[Error] SetRow: row 1 has the column index 0, outside 1..2"},
    {"column past n", CommandStream().SetSize(2).SetRow(2, {3}, {1}), "protocol",
     "[Error] SetRow: row 2 has the column index 3, outside 1..2"},
    {"column twice", CommandStream().SetSize(3).SetRow(2, {2, 1, 2}, {1, 1, 1}), "protocol",
     "[Error] SetRow: row 2 has the column 2 twice"},
    {"solve without solver", CommandStream().SetSize(1).Solve(), "protocol",
     "[Error] Solve: there is no solver"},
    {"solver of an earlier system", FixedSystem().BuildSolver().SetSize(3).Solve(), "protocol",
     "[Error] Solve: the solver was built before the last SetSize"},
    {"length 0 is a valid row", CommandStream().SetSize(2).SetRow(1, {}, {}), "eof",
     "[Error] The data stream ended without Stop"},
    {"empty vector while n is 0", CommandStream().SetSize(0).SetSolution({}), "eof",
     "[Error] The data stream ended without Stop"},
    {"empty flags before any size", CommandStream().SetFixedEquations({}), "eof",
     "[Error] The data stream ended without Stop"},
    {"short payload", CommandStream().SetSize(2).SetRightHandSide({1}), "eof",
     "[Error] SetRightHandSide: the data stream ended before the command was complete"},
    {"huge size", CommandStream().SetSize(2147483647), "memory",
     "[Error] SetSize: out of memory"},
  };
  for (const Case& c : cases)
  {
    Outcome outcome = Drive(c.stream.Bytes());
    EXPECT_EQ(outcome.failure, c.failure) << c.name;
    if (c.message != nullptr)
    {
      EXPECT_NE(outcome.log.find(std::string("] ") + c.message), std::string::npos)
        << c.name << "\n"
        << outcome.log;
    }
    EXPECT_TRUE(outcome.result.empty()) << c.name;
  }
}

TEST(CommandLoop, FactoryWithoutSolverIsReportedAndTheRunGoesOn)
{
  CommandStream stream = FixedSystem();
  stream.BuildSolver().Stop();
  Outcome outcome = Drive(stream.Bytes(), SolverParameters<double>(1, 1, 1e-5, 10, 4, 1, 0.0));
  EXPECT_EQ(outcome.failure, "");
  EXPECT_NE(outcome.log.find("] [Error] No solver for type 1 with preconditioner 4\n"),
            std::string::npos)
    << outcome.log;
}

TEST(CommandLoop, UnsortedRowIsSortedOnArrivalWithItsValues)
{
  CommandStream stream;
  stream.SetSize(3).SetRow(2, {3, 1, 2}, {30, 10, 20});
  stream.SetRow(3, {1}, {7}).SetRow(3, {3}, {4}); // a row sent again replaces the first one
  Outcome outcome = Drive(stream.Bytes(), Defaults(), [](CommandLoop& loop) {
    const CSRMatrix<double>& matrix = loop.Matrix();
    ASSERT_EQ(matrix.Length(2), 3);
    for (int k = 1; k <= 3; ++k)
    {
      EXPECT_EQ(matrix.Indices(2)[k], k);
      EXPECT_EQ(matrix.Values(2)[k], 10.0 * k);
    }
    ASSERT_EQ(matrix.Length(3), 1);
    EXPECT_EQ(matrix.Indices(3)[1], 3);
    EXPECT_EQ(matrix.Values(3)[1], 4.0);
  });
  EXPECT_EQ(outcome.failure, "eof");
}

TEST(CommandLoop, UnsortedRowsGiveTheSameAnswer)
{
  CommandStream stream;
  stream.SetSize(2).SetRow(1, {2, 1}, {1, 3}).SetRow(2, {2, 1}, {2, 1});
  stream.SetSolution({0, 0}).SetRightHandSide({5, 5}).SetFixedEquations({false, false});
  stream.BuildSolver().Solve();
  Outcome outcome = DriveUntilEnd(stream);
  ExpectNear(outcome.result, {1, 2}); // 3·1 + 2 = 5, 1 + 2·2 = 5
}

// With a direct method the solver works on reordered copies; the answer comes back in the
// client's order and the client's system stays as sent.
TEST(CommandLoop, ReorderedSystemAnswersInTheClientsOrder)
{
  // Arrow matrix: equation 1 couples to all others, which the ordering moves last.
  CommandStream stream;
  stream.SetSize(4)
    .SetRow(1, {1, 2, 3, 4}, {10, 1, 2, 3})
    .SetRow(2, {1, 2}, {1, 5})
    .SetRow(3, {1, 3}, {2, 6})
    .SetRow(4, {1, 4}, {3, 7})
    .SetSolution({0, 0, 0, 4})
    .SetRightHandSide({30, 11, 20, 0})
    .SetFixedEquations({false, false, false, true});
  stream.BuildSolver().Solve().Solve();
  for (int type : {2, 3, 5})
  {
    Outcome outcome = DriveUntilEnd(stream, SolverParameters<double>(type, 2, 1e-12, 100, 0, 1, 0),
                                    [](CommandLoop& loop) {
                                      EXPECT_EQ(loop.RightHandSide()[4], 0.0);
                                      EXPECT_EQ(loop.Matrix().Length(4), 2);
                                    });
    EXPECT_EQ(outcome.failure, "eof");
    // x = (1, 2, 3, 4): b1 = 10 + 2 + 6 + 12, b2 = 1 + 10, b3 = 2 + 18; x4 is prescribed.
    ASSERT_EQ(outcome.result.size(), 8u) << outcome.log;
    ExpectNear({outcome.result.begin(), outcome.result.begin() + 4}, {1, 2, 3, 4});
    ExpectNear({outcome.result.begin() + 4, outcome.result.end()}, {1, 2, 3, 4});
  }
}

TEST(CommandLoop, EmptySystemsAnswerWithNothing)
{
  for (int type : {1, 2, 4, 5})
  {
    for (bool sized : {false, true})
    {
      CommandStream stream;
      if (sized)
        stream.SetSize(0);
      stream.BuildSolver().Solve().Solve().Stop();
      Outcome outcome = Drive(stream.Bytes(), SolverParameters<double>(type, 2, 1e-8, 10, 1, 1, 0));
      EXPECT_EQ(outcome.failure, "") << type << (sized ? " after SetSize 0" : "") << "\n"
                                     << outcome.log;
      EXPECT_NE(outcome.log.find("] Solution: valid\n"), std::string::npos) << outcome.log;
    }
  }
}

TEST(CommandLoop, VectorsNeverSentReadAsZerosAndFlagsAsFree)
{
  // No SetSolution, no SetFixedEquations (and once no SetRightHandSide either): the system is
  // solved from a zero guess with no fixed equation, for every kind of solver.
  for (int type : {1, 2, 5})
  {
    SolverParameters<double> parameters(type, 1, 1e-12, 10000, 1, 1, 0.0);
    CommandStream stream;
    stream.SetSize(2).SetRow(1, {1, 2}, {2, -1}).SetRow(2, {1, 2}, {-1, 2});
    stream.SetRightHandSide({1, 1}).BuildSolver().Solve();
    ExpectNear(DriveUntilEnd(stream, parameters).result, {1, 1});
    CommandStream bare;
    bare.SetSize(2).SetRow(1, {1, 2}, {2, -1}).SetRow(2, {1, 2}, {-1, 2}).BuildSolver().Solve();
    ExpectNear(DriveUntilEnd(bare, parameters).result, {0, 0});
  }
}

namespace
{
const char* const reuseLine = "] Reusing the ordering and symbolic factorization of the last system\n";

// A side×side grid with the 5-point pattern, values varied by `seed` and diagonally dominant
// (symmetric values for Cholesky and LDLᵀ), some equations fixed.
struct GridSystem
{
  int side = 6;
  int seed = 1;
  bool symmetricValues = true;
  std::vector<int> fixed = {3, 20};
  bool rewired = false;       // couplings 1–2 and s+1–s+2 become 1–s+2 and s+1–2: same row lengths
  bool extraCoupling = false; // couples the first and the last equation
  bool unsorted = false;      // every row sent in descending column order

  int Count() const { return side * side; }

  std::vector<std::vector<int>> Neighbours() const
  {
    const int n = Count();
    std::vector<std::vector<int>> next(n + 1);
    auto couple = [&](int i, int j) {
      next[i].push_back(j);
      next[j].push_back(i);
    };
    auto coupled = [&](int i, int j) {
      if (!rewired)
        return true;
      return !((i == 1 && j == 2) || (i == side + 1 && j == side + 2));
    };
    for (int r = 0; r < side; ++r)
      for (int c = 0; c < side; ++c)
      {
        const int i = r * side + c + 1;
        if (c + 1 < side && coupled(i, i + 1))
          couple(i, i + 1);
        if (r + 1 < side)
          couple(i, i + side);
      }
    if (rewired)
    {
      couple(1, side + 2);
      couple(side + 1, 2);
    }
    if (extraCoupling)
      couple(1, n);
    return next;
  }

  double Coupling(int i, int j) const
  {
    const int a = symmetricValues ? std::min(i, j) : i;
    const int b = symmetricValues ? std::max(i, j) : j;
    return -(1.0 + 0.1 * ((a * 7 + b * 3 + seed * 11) % 13));
  }

  void AppendTo(CommandStream& stream, bool setSize) const
  {
    const int n = Count();
    if (setSize)
      stream.SetSize(n);
    std::vector<std::vector<int>> next = Neighbours();
    for (int i = 1; i <= n; ++i)
    {
      std::vector<int> columns = next[i];
      columns.push_back(i);
      std::sort(columns.begin(), columns.end());
      if (unsorted)
        std::reverse(columns.begin(), columns.end());
      std::vector<double> values;
      double diagonal = 1.0 + 0.01 * seed;
      for (int j : columns)
        diagonal += j == i ? 0.0 : std::fabs(Coupling(i, j)) + std::fabs(Coupling(j, i));
      for (int j : columns)
        values.push_back(j == i ? diagonal : Coupling(i, j));
      stream.SetRow(i, columns, values);
    }
    std::vector<double> x(n, 0.0), b(n);
    std::vector<bool> flags(n, false);
    for (int i = 1; i <= n; ++i)
      b[i - 1] = 1.0 + (i * seed) % 7;
    for (int i : fixed)
    {
      flags[i - 1] = true;
      x[i - 1] = 0.5 * i + seed;
    }
    stream.SetSolution(x).SetRightHandSide(b).SetFixedEquations(flags);
  }
};

SolverParameters<double> Direct(int type, int threads)
{
  return SolverParameters<double>(type, threads, 1e-12, 100, 0, 1, 0.0);
}

// The solution a fresh loop gives for `system` alone.
std::vector<double> FreshSolution(const GridSystem& system, const SolverParameters<double>& p)
{
  CommandStream stream;
  system.AppendTo(stream, true);
  stream.BuildSolver().Solve();
  Outcome outcome = DriveUntilEnd(stream, p);
  EXPECT_EQ(Count(outcome.log, reuseLine), 0) << outcome.log;
  return outcome.result;
}

// The last n doubles of `result`, the answer of the last Solve.
std::vector<double> LastSolution(const std::vector<double>& result, int n)
{
  if (result.size() < static_cast<size_t>(n))
    return {};
  return {result.end() - n, result.end()};
}

// Bitwise equality, so that -0.0 and NaN count as well.
void ExpectBitwiseEqual(const std::vector<double>& actual, const std::vector<double>& expected,
                        const std::string& label)
{
  ASSERT_EQ(actual.size(), expected.size()) << label;
  EXPECT_EQ(memcmp(actual.data(), expected.data(), sizeof(double) * actual.size()), 0) << label;
}
}

// A rebuild with the last pattern and flags reuses the ordering and the symbolic factor, with or
// without SetSize in between; the answer is bit for bit the one of a fresh server.
TEST(CommandLoop, RepeatedPatternIsReusedWithTheFreshAnswer)
{
  for (int type : {2, 3, 5})
    for (int threads : {1, 2})
      for (bool setSize : {true, false})
      {
        const std::string label = "type " + std::to_string(type) + ", " +
                                  std::to_string(threads) + " threads" +
                                  (setSize ? ", SetSize between" : ", rows sent again");
        GridSystem first, second;
        first.symmetricValues = second.symmetricValues = type != 5;
        second.seed = 2;
        CommandStream stream;
        first.AppendTo(stream, true);
        stream.BuildSolver().Solve();
        second.AppendTo(stream, setSize);
        stream.BuildSolver().Solve().Solve();
        Outcome outcome = DriveUntilEnd(stream, Direct(type, threads));
        EXPECT_EQ(outcome.failure, "eof") << label;
        EXPECT_EQ(Count(outcome.log, reuseLine), 1) << label << "\n" << outcome.log;
        const std::vector<double> fresh = FreshSolution(second, Direct(type, threads));
        ASSERT_EQ(outcome.result.size(), 3 * fresh.size()) << label;
        ExpectBitwiseEqual(LastSolution(outcome.result, second.Count()), fresh, label);
        ExpectBitwiseEqual({outcome.result.end() - 2 * fresh.size(), outcome.result.end() - fresh.size()},
                           fresh, label + ", first solve after the rebuild");
      }
}

// Anything that changes the pattern the solver sees is built afresh; a row sent unsorted has the
// same pattern once sorted on arrival.
TEST(CommandLoop, ChangedPatternIsBuiltAfresh)
{
  struct Case
  {
    const char* name;
    std::function<void(GridSystem&)> change;
    bool reused;
  } cases[] = {
    {"one coupling more", [](GridSystem& s) { s.extraCoupling = true; }, false},
    {"couplings rewired, row lengths unchanged", [](GridSystem& s) { s.rewired = true; }, false},
    {"another equation fixed", [](GridSystem& s) { s.fixed = {3, 21}; }, false},
    {"one fixed equation less", [](GridSystem& s) { s.fixed = {3}; }, false},
    {"more equations", [](GridSystem& s) { s.side = 7; }, false},
    {"rows sent unsorted", [](GridSystem& s) { s.unsorted = true; }, true},
  };
  for (int type : {2, 5})
    for (const Case& c : cases)
    {
      const std::string label = std::string(c.name) + ", type " + std::to_string(type);
      GridSystem first, second;
      first.symmetricValues = second.symmetricValues = type != 5;
      second.seed = 3;
      c.change(second);
      CommandStream stream;
      first.AppendTo(stream, true);
      stream.BuildSolver().Solve();
      second.AppendTo(stream, true);
      stream.BuildSolver().Solve();
      Outcome outcome = DriveUntilEnd(stream, Direct(type, 2));
      EXPECT_EQ(outcome.failure, "eof") << label;
      EXPECT_EQ(Count(outcome.log, reuseLine), c.reused ? 1 : 0) << label << "\n" << outcome.log;
      ExpectBitwiseEqual(LastSolution(outcome.result, second.Count()),
                         FreshSolution(second, Direct(type, 2)), label);
    }
}

// The record follows the last build: A, B, B, A reuses only for the second B, and each answer is
// the fresh one.
TEST(CommandLoop, ReuseComparesWithTheLastBuildOnly)
{
  GridSystem a, b;
  b.rewired = true;
  b.seed = 4;
  CommandStream stream;
  for (const GridSystem* system : {&a, &b, &b, &a})
  {
    system->AppendTo(stream, true);
    stream.BuildSolver().Solve();
  }
  Outcome outcome = DriveUntilEnd(stream, Direct(3, 2));
  EXPECT_EQ(Count(outcome.log, reuseLine), 1) << outcome.log;
  const int n = a.Count();
  ASSERT_EQ(outcome.result.size(), 4u * n);
  const std::vector<double> freshA = FreshSolution(a, Direct(3, 2));
  const std::vector<double> freshB = FreshSolution(b, Direct(3, 2));
  const std::vector<const std::vector<double>*> expected = {&freshA, &freshB, &freshB, &freshA};
  for (int k = 0; k < 4; ++k)
    ExpectBitwiseEqual({outcome.result.begin() + k * n, outcome.result.begin() + (k + 1) * n},
                       *expected[k], "build " + std::to_string(k + 1));
}

// Running out of memory anywhere in a build, fresh or reusing, ends the run and leaves nothing
// held once the loop is gone (Drive checks the counters).
TEST(CommandLoop, MemoryFailureDuringARebuildLeaksNothing)
{
  GridSystem first, second;
  first.side = second.side = 3;
  first.fixed = second.fixed = {5};
  second.seed = 2;
  CommandStream stream;
  first.AppendTo(stream, true);
  stream.BuildSolver().Solve();
  second.AppendTo(stream, true);
  stream.BuildSolver().Solve().Stop();
  int failures = 0;
  for (long successes = 0;; ++successes)
  {
    Memory::FailAfter(successes);
    Outcome outcome = Drive(stream.Bytes(), Direct(2, 2));
    Memory::FailNever();
    if (outcome.failure.empty())
    {
      EXPECT_EQ(Count(outcome.log, reuseLine), 1) << outcome.log;
      break;
    }
    // Every failed allocation, the solver object's included, ends the run as out of memory.
    EXPECT_EQ(outcome.failure, "memory") << " after " << successes;
    ++failures;
  }
  EXPECT_GT(failures, 50);
}

// A failure that no site has named gets one "[Error]" line naming the command and the cause; a
// site's own line is not doubled.
TEST(CommandLoop, EveryFailureIsNamedInOneErrorLine)
{
  struct Case
  {
    CommandStream stream;
    uint64_t limit; // bytes above what is held at the start; 0: none
    const char* message;
  } cases[] = {
    {FixedSystem().BuildSolver(), 0, "[Error] The data stream ended without Stop"},
    {CommandStream().SetSize(3).Command(2).Integer(1), 0,
     "[Error] SetRow: the data stream ended before the command was complete"},
    {CommandStream().SetSize(3).Command(4).Real(1).Real(2), 0,
     "[Error] SetRightHandSide: the data stream ended before the command was complete"},
    {CommandStream().SetSize(2).SetRow(1, {1, 7}, {1, 1}), 0,
     "[Error] SetRow: row 1 has the column index 7, outside 1..2"},
    {CommandStream().SetSize(4000), 16 << 10, "[Error] SetSize: out of memory (the memory limit is "},
    {FixedSystem().BuildSolver().Solve(), 1 << 10, "[Error] SetRow: out of memory"},
  };
  for (const Case& c : cases)
  {
    if (c.limit != 0)
      Memory::SetLimit(Memory::allocated + c.limit);
    Outcome outcome = Drive(c.stream.Bytes());
    Memory::SetLimit(0);
    EXPECT_NE(outcome.failure, "") << c.message;
    EXPECT_EQ(Count(outcome.log, "[Error]"), 1) << c.message << "\n" << outcome.log;
    EXPECT_TRUE(Contains(outcome.log, std::string("] ") + c.message)) << outcome.log;
  }
}

// On the fatal path the owner does not call DeleteSolver: the loop releases the solver itself.
TEST(CommandLoop, LoopReleasesItsSolverWhenItGoes)
{
  for (int type : {1, 2, 5})
  {
    CommandStream stream = FixedSystem();
    stream.BuildSolver().Solve();
    FILE* dataStream = tmpfile();
    fwrite(stream.Bytes().data(), 1, stream.Bytes().size(), dataStream);
    rewind(dataStream);
    FILE* resultStream = tmpfile();
    LogCapture log;
    const uint64_t before = Memory::allocated;
    {
      File data, result;
      data.Attach(dataStream);
      result.Attach(resultStream);
      SolverParameters<double> parameters(type, 2, 1e-10, 100, 1, 1, 0.0);
      CommandLoop loop(parameters, data, result);
      EXPECT_THROW(loop.Run(), File::ExceptionEOF);
    }
    EXPECT_EQ(Memory::allocated, before) << type;
    fclose(dataStream);
    fclose(resultStream);
  }
}
