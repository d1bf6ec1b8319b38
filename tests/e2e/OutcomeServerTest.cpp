// What the server calls a solution, over its FIFOs: "Solution: valid" only for an answer that
// can be trusted. Krylov runs that break down, meet a NaN or stop at the step limit are invalid;
// direct solves are judged by their backward error; Cholesky and LDLᵀ refuse an unsymmetric
// matrix and the session goes on. Every solve logs its true residual.

#include <gtest/gtest.h>

#include <math.h>

#include <map>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "Solver/SolverCatalogue.h"
#include "TextChecks.h"

using namespace kestrolin;

namespace
{
using Environment = std::map<std::string, std::string>;

const std::string kNotSymmetric =
  ": the matrix is not symmetric after elimination of the fixed equations: ";
const std::string kUseAnother = "; use LU (SOLVER_TYPE 5) or biconjugate gradient (SOLVER_TYPE 4)";

// A system to send: the matrix, b (empty: b = A·1) and the fixed equations (empty: none; a fixed
// equation keeps the value 1, which b = A·1 is consistent with).
struct Input
{
  SparseSystem system;
  std::vector<double> b;
  std::vector<bool> fixed;
};

// A(row, column) of s, which must be stored.
double& Entry(SparseSystem& s, int row, int column)
{
  std::vector<int>& columns = s.columns[row - 1];
  for (size_t k = 0; k < columns.size(); ++k)
    if (columns[k] == column)
      return s.values[row - 1][k];
  static double none = 0.0;
  ADD_FAILURE() << "no entry (" << row << ", " << column << ")";
  return none;
}

Input Spd() { return {Tridiagonal(12), {}, {}}; }
Input SpdWithZeroRightHandSide() { return {Tridiagonal(12), std::vector<double>(12, 0.0), {}}; }

Input NaNInARow()
{
  Input input{Tridiagonal(12), {}, {}};
  Entry(input.system, 5, 6) = NAN;
  input.b = std::vector<double>(12, 1.0);
  return input;
}

Input NaNInTheRightHandSide()
{
  Input input{Tridiagonal(12), std::vector<double>(12, 1.0), {}};
  input.b[6] = NAN;
  return input;
}

// Tridiagonal(12) scaled by 1e-8: b = A·1 is already within the absolute tolerance of x = 0.
Input TinyScale()
{
  Input input{Tridiagonal(12), {}, {}};
  for (std::vector<double>& row : input.system.values)
    for (double& value : row)
      value *= 1e-8;
  return input;
}

Input Cryg2500() { return {ReadMatrixMarket(SharedMatrix("cryg2500.mtx")), {}, {}}; }
Input Fs1831() { return {ReadMatrixMarket(SharedMatrix("fs_183_1.mtx")), {}, {}}; }
Input UpperCoupling() { return {FromDense({{4, 1}, {0, 4}}), {5, 4}, {}}; }
Input TinyPivot() { return {FromDense({{1e-20, 1}, {1, 1}}), {1, 2}, {}}; }
Input NaNAboveTheDiagonal() { return {FromDense({{4, NAN}, {1, 4}}), {5, 5}, {}}; }

// Unsymmetric only in the coupling to a fixed equation, which the elimination removes.
Input UnsymmetricInAFixedColumn()
{
  return {FromDense({{4, 1, 0}, {0, 4, -1}, {0, -1, 4}}), {}, {true, false, false}};
}

// One unsymmetric pair inside a larger system, to see the client's numbering in the message.
Input OneUnsymmetricPair()
{
  Input input{Tridiagonal(40), {}, {}};
  Entry(input.system, 17, 18) = -0.5;
  return input;
}

struct OutcomeCase
{
  std::string name;
  Environment parameters;
  Input (*make)();
  std::string solution;              // "valid" or "INVALID"
  std::vector<std::string> expected; // parts of the log that must appear
};

// Test listings name the case instead of dumping its bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// Serves one connection with one system and one Solve; returns the server's log.
std::string SolveOnce(const OutcomeCase& c, std::vector<double>& x)
{
  Environment env = c.parameters;
  env["SOLVER_THREADS"] = "2";
  Server server(env);
  EXPECT_TRUE(server.WaitForPipes());
  const Input input = c.make();
  const int n = input.system.n;
  {
    WireClient client(server.DataPipe(), server.ResultPipe());
    input.system.Send(client);
    std::vector<double> guess(n, 0.0);
    std::vector<bool> fixed = input.fixed.empty() ? std::vector<bool>(n, false) : input.fixed;
    for (int i = 0; i < n; ++i)
      if (fixed[i])
        guess[i] = 1.0;
    client.SetSolution(guess);
    client.SetRightHandSide(input.b.empty() ? input.system.Multiply(std::vector<double>(n, 1.0))
                                            : input.b);
    client.SetFixedEquations(fixed);
    client.BuildSolver();
    x = client.Solve(n);
    client.Stop();
  }
  EXPECT_EQ(server.Run().Wait(120), 0);
  EXPECT_EQ(Count(server.Trace(), "Catch fatal exception"), 0) << server.Trace();
  EXPECT_EQ(x.size(), static_cast<size_t>(n));
  return server.Run().Stdout();
}

// The Krylov variants of the catalogue: solver type and preconditioner.
std::vector<std::pair<std::string, std::string>> KrylovVariants()
{
  std::vector<std::pair<std::string, std::string>> variants;
  for (const SolverEntry& entry : SolverCatalogue())
    if (!entry.IsDirect())
      variants.push_back({std::to_string(static_cast<int>(entry.solver)),
                          std::to_string(static_cast<int>(*entry.preconditioner))});
  return variants;
}

std::vector<OutcomeCase> Cases()
{
  const std::string residual = "] -Residual:    ||b-A*x|| = ";
  std::vector<OutcomeCase> cases;
  for (const auto& v : KrylovVariants())
  {
    const Environment env{{"SOLVER_TYPE", v.first}, {"PRECONDITIONER_TYPE", v.second}};
    const std::string id = "Type" + v.first + "Preconditioner" + v.second;
    cases.push_back({"NaNInARow" + id, env, NaNInARow, "INVALID", {" got NaN.\n", residual}});
    cases.push_back(
      {"NaNInB" + id, env, NaNInTheRightHandSide, "INVALID", {" got NaN.\n", residual}});
    cases.push_back({"Converges" + id, env, Spd, "valid", {"-Total steps: ", residual}});
  }
  cases.push_back({"Cryg2500StepLimit",
                   {{"SOLVER_MAX_STEPS", "50"}, {"PRECONDITIONER_TYPE", "0"}},
                   Cryg2500,
                   "INVALID",
                   {"-[Warning] ConjugateGradient did not converge in 50 steps\n", residual}});
  cases.push_back({"Fs1831Jacobi",
                   {{"PRECONDITIONER_TYPE", "1"}},
                   Fs1831,
                   "INVALID",
                   {"-[Warning] ConjugateGradientJacobi stopped at step ",
                    "the run diverges"}});
  cases.push_back({"TinyScaleStopsBeforeTheFirstStep",
                   {},
                   TinyScale,
                   "valid",
                   {"-Total steps: 0\n", "||b-A*x||/||b|| = 1.00000e+00\n"}});
  cases.push_back({"ConjugateGradientZeroRightHandSide",
                   {},
                   SpdWithZeroRightHandSide,
                   "valid",
                   {"] -Residual:    ||b-A*x|| = 0.00000e+00 (b = 0)\n"}});
  for (const char* type : {"2", "3"})
  {
    const std::string name = type[0] == '2' ? "Cholesky" : "Cholesky2";
    cases.push_back({"UpperCouplingRefusedByType" + std::string(type),
                     {{"SOLVER_TYPE", type}},
                     UpperCoupling,
                     "INVALID",
                     {"] [Error] " + name + kNotSymmetric, kUseAnother + "\n",
                      "] -[Warning] " + name + " refused this matrix at BuildSolver: the "
                                               "solution is left as it was\n"}});
    cases.push_back({"NaNAboveTheDiagonalRefusedByType" + std::string(type),
                     {{"SOLVER_TYPE", type}},
                     NaNAboveTheDiagonal,
                     "INVALID",
                     {"] [Error] " + name +
                      ": the matrix holds a NaN after elimination of the fixed equations: "}});
    cases.push_back({"UnsymmetricOnlyInAFixedColumnType" + std::string(type),
                     {{"SOLVER_TYPE", type}},
                     UnsymmetricInAFixedColumn,
                     "valid",
                     {"] -Backward error: "}});
    cases.push_back({"ZeroRightHandSideType" + std::string(type),
                     {{"SOLVER_TYPE", type}},
                     SpdWithZeroRightHandSide,
                     "valid",
                     {"] -Backward error: 0.00000e+00\n", "(b = 0)\n"}});
  }
  cases.push_back(
    {"UpperCouplingSolvedByLU", {{"SOLVER_TYPE", "5"}}, UpperCoupling, "valid", {residual}});
  for (const char* type : {"3", "5"})
    cases.push_back({"TinyPivotType" + std::string(type),
                     {{"SOLVER_TYPE", type}},
                     TinyPivot,
                     "INVALID",
                     {"] -[Warning] The backward error exceeds 1e-08: the answer is not "
                      "accurate\n"}});
  for (const char* type : {"2", "3", "5"})
    cases.push_back({"ConvergesType" + std::string(type),
                     {{"SOLVER_TYPE", type}},
                     Spd,
                     "valid",
                     {residual, "] -Backward error: "}});
  return cases;
}

class SolveOutcome : public ::testing::TestWithParam<OutcomeCase>
{
};
}

TEST_P(SolveOutcome, IsLoggedAsTheAnswerDeserves)
{
  const OutcomeCase& c = GetParam();
  std::vector<double> x;
  const std::string log = SolveOnce(c, x);
  EXPECT_EQ(Count(log, "] Solution: "), 1) << log;
  EXPECT_EQ(Count(log, "] Solution: " + c.solution + "\n"), 1) << log;
  for (const std::string& part : c.expected)
    EXPECT_TRUE(Contains(log, part)) << part << "\n" << log;
  if (c.solution == "valid")
  {
    for (double value : x)
      EXPECT_TRUE(isfinite(value)) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SolveOutcome, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) {
                           return info.param.name;
                         });

// A refused build ends neither the session nor the next build: the unsymmetric system is
// refused with its pair in the client's numbering, every Solve on it is invalid and returns the
// guess, and a symmetric system of the same pattern sent next in the same session solves valid
// (the refused build left no ordering or factor pattern to reuse).
TEST(RefusedBuild, SessionGoesOnAndTheNextSymmetricSystemSolves)
{
  for (const char* type : {"2", "3"})
  {
    const std::string name = type[0] == '2' ? "Cholesky" : "Cholesky2";
    Server server(Environment{{"SOLVER_TYPE", type}, {"SOLVER_THREADS", "2"}});
    ASSERT_TRUE(server.WaitForPipes());
    const Input bad = OneUnsymmetricPair();
    const Input good{Tridiagonal(40), {}, {}};
    std::vector<std::vector<double>> answers;
    {
      WireClient client(server.DataPipe(), server.ResultPipe());
      for (const Input* input : {&bad, &bad, &good})
      {
        const int n = input->system.n;
        if (input != &bad || answers.empty())
        {
          input->system.Send(client);
          client.SetSolution(std::vector<double>(n, 0.5));
          client.SetFixedEquations(std::vector<bool>(n, false));
          client.BuildSolver();
        }
        client.SetRightHandSide(input->system.Multiply(std::vector<double>(n, 1.0)));
        answers.push_back(client.Solve(n));
      }
      client.Stop();
    }
    EXPECT_EQ(server.Run().Wait(120), 0);
    const std::string log = server.Run().Stdout();
    EXPECT_FALSE(Contains(log, "Reusing the ordering")) << log;
    EXPECT_EQ(Count(server.Trace(), "Catch fatal exception"), 0) << server.Trace();
    const bool upper = Contains(log, "A(17,18) = -0.5 but A(18,17) = -1" + kUseAnother + "\n");
    const bool lower = Contains(log, "A(18,17) = -1 but A(17,18) = -0.5" + kUseAnother + "\n");
    EXPECT_TRUE(upper != lower) << log;
    EXPECT_EQ(Count(log, "] [Error] " + name + kNotSymmetric), 1) << log;
    EXPECT_EQ(Count(log, "] Solution: INVALID\n"), 2) << log;
    EXPECT_EQ(Count(log, "] Solution: valid\n"), 1) << log;
    EXPECT_GT(log.rfind("] Solution: valid\n"), log.rfind("] Solution: INVALID\n")) << log;
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], std::vector<double>(40, 0.5));
    EXPECT_EQ(answers[1], std::vector<double>(40, 0.5));
    ASSERT_EQ(answers[2].size(), 40u);
    for (double value : answers[2])
      EXPECT_NEAR(value, 1.0, 1e-12);
  }
}
